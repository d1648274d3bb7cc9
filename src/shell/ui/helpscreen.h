#pragma once

#include "app/ui/icons.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QTextBrowser;
class QTextDocument;
class QToolButton;
class QVBoxLayout;

namespace tz::app {
class Spinner;
}

namespace tz::shell {

// One entry of the help contents.
struct HelpTocEntry {
    QString title;
    QString asset; // "assets/help/<file>"
    QString icon;  // icon key, see helpIconFor
};

inline const QString kHelpAssetPrefix = QStringLiteral("assets/help/");
inline const QString kHelpIndexAsset = QStringLiteral("assets/help/index.md");

// The ten help pages, in the order of the contents.
const QList<HelpTocEntry> &helpTableOfContents();
// The icon of a contents key; a question mark in a circle for an unknown key.
app::Icon helpIconFor(const QString &key);
// The asset a link in a page (or a contents entry) names: the part before "#", with the help
// folder in front when missing. Empty when the link names no page (only an anchor, or nothing).
QString helpLinkTarget(const QString &link);
// Styles a rendered help page: headings, body text, inline code, quotes and rules.
void styleHelpDocument(QTextDocument *doc);

// One entry of the contents column or drawer.
class HelpTocTile : public QAbstractButton {
    Q_OBJECT
public:
    HelpTocTile(const HelpTocEntry &entry, bool wide, QWidget *parent = nullptr);
    const HelpTocEntry &entry() const { return m_entry; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    HelpTocEntry m_entry;
    bool m_wide;
    bool m_selected = false;
    bool m_hover = false;
};

// The therapist wiki: one help page at a time beside the contents (a window wider than 900
// logical pixels) or behind a contents drawer (900 and narrower). Links between pages open them
// inside the viewer.
class HelpScreen : public QWidget {
    Q_OBJECT
public:
    // How the pages are read (off the window's thread): the asset path in, its UTF-8 text out;
    // throws when it is missing. readBundledAsset reads the application's resource bundle
    // (":/" + asset).
    using AssetReader = std::function<QString(const QString &asset)>;
    static QString readBundledAsset(const QString &asset);

    explicit HelpScreen(const QString &initialAsset = kHelpIndexAsset, AssetReader reader = readBundledAsset,
                        QWidget *parent = nullptr);

    static constexpr int kWideAbove = 900;

    QString initialAsset() const { return m_initialAsset; }
    QString currentAsset() const { return m_currentAsset; }
    QString content() const { return m_content; }
    bool isLoading() const { return m_isLoading; }
    bool isWide() const { return m_wide; }

    // Shows the page a link or a contents entry names; the page shown already is not read again.
    void openHelpLink(const QString &link);
    // What a tap on a contents entry does: in the narrow layout the drawer closes first.
    void openTocEntry(const HelpTocEntry &entry);

    QList<HelpTocTile *> tocTiles() const { return m_columnTiles; }
    QList<HelpTocTile *> drawerTiles() const { return m_drawerTiles; }
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

signals:
    void pageShown(const QString &asset);

protected:
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *) override;

private:
    // Reads currentAsset off the window thread while the spinner stands in place of the page.
    QCoro::Task<> loadHelpPage();
    void applyLayout();
    void updateSelection();
    void buildHelpScreen();
    QWidget *buildHelpToc();
    QWidget *buildHelpDrawer();
    // The page view; its links open inside the viewer.
    QTextBrowser *buildHelpMarkdown();
    HelpTocTile *buildHelpTocTile(const HelpTocEntry &entry, bool wide, QWidget *parent);
    QWidget *buildTileList(bool wide, QList<HelpTocTile *> &tiles, QWidget *parent);

    QString m_initialAsset;
    AssetReader m_reader;
    QString m_currentAsset;
    QString m_content;
    bool m_isLoading = true;
    quint64 m_loadCount = 0; // the latest read wins
    bool m_wide = false;
    bool m_layoutApplied = false;

    QToolButton *m_menuButton = nullptr;
    QWidget *m_tocColumn = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    app::Spinner *m_spinner = nullptr;
    QTextBrowser *m_view = nullptr;
    QWidget *m_drawer = nullptr; // backdrop with the drawer panel, over the whole screen
    QWidget *m_drawerPanel = nullptr;
    QList<HelpTocTile *> m_columnTiles;
    QList<HelpTocTile *> m_drawerTiles;
};

// Pushes the help screen at the asset on the navigator of context.
void openHelpScreen(QWidget *context, const QString &asset);

} // namespace tz::shell
