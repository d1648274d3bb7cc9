#pragma once

#include "app/ui/icons.h"

#include <QToolButton>

#include <functional>

namespace tz::app {

// The small help icon of a screen header: a press opens the hint in a bottom sheet, whose
// "ЧИТАТЬ ПОДРОБНЕЕ" closes it and opens the help page of the hint.
class HelpHintButton : public QToolButton {
    Q_OBJECT
public:
    HelpHintButton(const QString &asset, const QString &title, const QString &text, Icon icon = Icon::HelpOutline,
                   QWidget *parent = nullptr);

    QString asset() const { return m_asset; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }

    // What a press does.
    void showHelpHint();

    // Opens a help page through the help opener of context's window (RootWindow::setHelpOpener);
    // without one, a message bar says that help is not available yet.
    static void openHelp(QWidget *context, const QString &asset);

private:
    QString m_asset;
    QString m_title;
    QString m_text;
};

// The sheet content of a hint.
QWidget *buildHelpHintSheet(const QString &asset, const QString &title, const QString &text);

} // namespace tz::app
