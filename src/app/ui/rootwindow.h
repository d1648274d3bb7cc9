#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace tz::app {

class MessageBarHost;
class Navigator;
class PageSwitcher;
class UrlLauncher;

// The frame of the one window: the title, the navigator with its page stack and overlays, and
// the message bars. The navigator's first page is a switcher, so the first page (the PIN screen
// or the main shell) can be swapped with a slide-and-fade while every route above it is kept or
// closed by the caller (closeAllAboveFirst on lock).
class RootWindow : public QWidget {
    Q_OBJECT
public:
    explicit RootWindow(QWidget *parent = nullptr);
    ~RootWindow() override;

    Navigator *navigator() const { return m_navigator; }
    MessageBarHost *messageBars() const { return m_messageBars; }
    PageSwitcher *firstPageHost() const { return m_firstPage; }

    // Shows the page as the first page (400 ms slide-and-fade when one is shown already).
    void setFirstPage(QWidget *page);
    QWidget *firstPage() const;

    // How this window opens a help page (a help hint's "ЧИТАТЬ ПОДРОБНЕЕ"); context is a widget
    // inside it. None: a message bar says that help is not available yet.
    using HelpOpener = std::function<void(QWidget *context, const QString &asset)>;
    void setHelpOpener(HelpOpener opener) { m_helpOpener = std::move(opener); }
    const HelpOpener &helpOpener() const { return m_helpOpener; }
    // What opens this window's links and files (urlLauncher); none: the system's handlers.
    void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher) { m_urlLauncher = std::move(launcher); }
    UrlLauncher *urlLauncher() const { return m_urlLauncher.get(); }

    // The root window of a widget: an ancestor, else its window, else the only root alive.
    static RootWindow *of(const QWidget *w);

signals:
    // A mouse press, or a move with a button held, anywhere in this window.
    void pointerActivity();

protected:
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Navigator *m_navigator;
    PageSwitcher *m_firstPage;
    MessageBarHost *m_messageBars;
    HelpOpener m_helpOpener;
    std::shared_ptr<UrlLauncher> m_urlLauncher;
    quint64 m_lastPointerTimestamp = 0;
    int m_lastPointerType = 0;
};

} // namespace tz::app
