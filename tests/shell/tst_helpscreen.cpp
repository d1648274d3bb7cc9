/*
 * Checks the help viewer: its table of contents, the links between pages, the loading state and
 * the two layouts. Pages are read off the window thread through a replaceable reader, so most
 * tests wait for loading to end before they look at the text, and some pass a reader that counts
 * or holds back reads. Links and contents tiles both change the current page inside one viewer,
 * and the tile of that page is the selected one. The last test enters from a hint button on
 * another page.
 */
#include "ui/uitest.h"

#include "app/ui/helphint.h"
#include "shell/ui/helpscreen.h"
#include "app/ui/widgets.h"

#include <QSemaphore>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>

#include <atomic>
#include <memory>

using namespace tz::app;
using namespace tz::shell;
using tz::test::findButton;
using tz::test::settle;

namespace {

// The pages the contents table can reach, in table order; links are checked against this list.
QStringList tocAssets() {
    QStringList assets;
    for (const HelpTocEntry &e : helpTableOfContents())
        assets << e.asset;
    return assets;
}

// Every link the rendered page carries.
QStringList renderedLinks(const QTextDocument *doc) {
    // Walks the text fragment by fragment, so a link whose text has mixed formatting is listed
    // more than once.
    QStringList links;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                links << it.fragment().charFormat().anchorHref();
    return links;
}

// A failed load is shown as an ordinary page with this heading, so the text is what gives it away.
bool showsError(const HelpScreen &s) { return s.content().startsWith(QStringLiteral("## Ошибка")); }

// Pages are read off the window thread.
bool loaded(const HelpScreen &s) { return tz::test::waitUntil([&] { return !s.isLoading(); }); }

// Null when the page has no tile. Callers use the result directly, so they have to ask for pages
// that are in the contents.
HelpTocTile *tileFor(const QList<HelpTocTile *> &tiles, const QString &asset) {
    for (HelpTocTile *t : tiles)
        if (t->entry().asset == asset)
            return t;
    return nullptr;
}

// Reads the bundle and counts the reads.
struct CountingReader {
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // viewer that reads through it.
    HelpScreen::AssetReader reader() {
        return [this](const QString &asset) {
            reads << asset;
            return HelpScreen::readBundledAsset(asset);
        };
    }
    QStringList reads;
};

} // namespace

class HelpScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init() { Motion::setScale(0); }
    void contentsTableAndIcons();
    void linkTargets_data();
    void linkTargets();
    void everyPageOpensAndEveryLinkResolves();
    void tappedLinkNavigatesInsideTheViewer();
    void missingPageShowsTheErrorAndContentsStillWork();
    void currentEntryIsNotReadAgain();
    void spinnerStandsWhileAPageIsRead();
    void layoutSwitchesAbove900();
    void hintOpensTheViewerAtItsPage();
};

void HelpScreenTest::contentsTableAndIcons() {
    const QStringList titles = [] {
        QStringList t;
        for (const HelpTocEntry &e : helpTableOfContents())
            t << e.title;
        return t;
    }();
    // Compares the order as well as the titles, so moving an entry in the table fails here.
    QCOMPARE(titles, (QStringList{"Оглавление", "Облако и Бэкап", "ИИ Ассистент", "Машина времени",
                                  "Электронная картотека", "Шахматка и AR-камера", "Сравнение и Динамика",
                                  "Экспресс-старт", "Финансы и Учет", "Супервизия и Отчеты"}));
    // The index has to be the first entry; the layout test relies on the first tile being the
    // index.
    QCOMPARE(tocAssets().first(), kHelpIndexAsset);
    QCOMPARE(helpIconFor(QStringLiteral("offline_bolt_rounded")), Icon::Bolt);
    QCOMPARE(helpIconFor(QStringLiteral("assignment_rounded")), Icon::Clipboard);
    // An unknown name falls back to the general help icon instead of failing.
    QCOMPARE(helpIconFor(QStringLiteral("no_such_icon")), Icon::HelpOutline);
}

void HelpScreenTest::linkTargets_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    // A bare file name is looked up in the help folder, while a full path is kept as it is.
    QTest::newRow("file name") << "safe.md" << "assets/help/safe.md";
    QTest::newRow("file name and anchor") << "safe.md#pin" << "assets/help/safe.md";
    QTest::newRow("full path") << "assets/help/finance.md" << "assets/help/finance.md";
    // Everything from the first hash on is cut, so a second hash in the anchor does no harm.
    QTest::newRow("full path and anchor") << "assets/help/finance.md#a#b" << "assets/help/finance.md";
    // An empty target means that there is no other page to open, and the viewer stays where it is.
    QTest::newRow("anchor only") << "#top" << "";
    QTest::newRow("empty") << "" << "";
}

void HelpScreenTest::linkTargets() {
    QFETCH(QString, link);
    QFETCH(QString, target);
    QCOMPARE(helpLinkTarget(link), target);
}

void HelpScreenTest::everyPageOpensAndEveryLinkResolves() {
    const QStringList assets = tocAssets();
    // Counts the links followed, so the test cannot pass merely because no links were found.
    int linksSeen = 0;
    for (const QString &asset : assets) {
        HelpScreen screen(asset);
        QVERIFY(loaded(screen));
        QVERIFY2(!showsError(screen), qPrintable(asset));
        // Real pages open with a first-level heading; the error page has a second-level one.
        QVERIFY2(tz::test::child<QTextBrowser>(&screen, "markdownView")->document()->firstBlock().blockFormat().headingLevel() == 1, qPrintable(asset));

        for (const QString &href : renderedLinks(tz::test::child<QTextBrowser>(&screen, "markdownView")->document())) {
            const QString target = helpLinkTarget(href);
            if (target.isEmpty())
                continue; // an anchor inside the page
            ++linksSeen;
            QVERIFY2(assets.contains(target), qPrintable(asset + QStringLiteral(" -> ") + href));
            // A fresh viewer for each link, so a page reached through one link does not affect the
            // next.
            HelpScreen follower(asset);
            follower.openHelpLink(href);
            // Checked before waiting: the current page changes at once, and its text arrives
            // later.
            QCOMPARE(follower.currentAsset(), target);
            QVERIFY(loaded(follower));
            QVERIFY2(!showsError(follower), qPrintable(href));
        }
    }
    QVERIFY(linksSeen > 20);
}

void HelpScreenTest::tappedLinkNavigatesInsideTheViewer() {
    tz::test::ShownRoot r;
    auto *screen = new HelpScreen(kHelpIndexAsset);
    r.nav()->push(screen);
    QVERIFY(loaded(*screen));
    const QStringList links = renderedLinks(tz::test::child<QTextBrowser>(screen, "markdownView")->document());
    // Makes sure the link exists on the index page, since the signal below is sent by hand and
    // would work without it.
    QVERIFY(links.contains(QStringLiteral("safe.md")));
    // Stands in for a tap on the link and saves finding its place on the screen. The anchor must
    // not become part of the page name.
    emit tz::test::child<QTextBrowser>(screen, "markdownView")->anchorClicked(QUrl(QStringLiteral("safe.md#pin")));
    QCOMPARE(screen->currentAsset(), QStringLiteral("assets/help/safe.md"));
    QCOMPARE(r.nav()->depth(), 2); // still one viewer
    QVERIFY(tileFor(screen->tocTiles(), screen->currentAsset())->isSelected());
    QVERIFY(!tileFor(screen->tocTiles(), kHelpIndexAsset)->isSelected());
    emit tz::test::child<QTextBrowser>(screen, "markdownView")->anchorClicked(QUrl(QStringLiteral("#top")));
    // A link with an anchor alone leaves the current page as it was.
    QCOMPARE(screen->currentAsset(), QStringLiteral("assets/help/safe.md"));
}

void HelpScreenTest::missingPageShowsTheErrorAndContentsStillWork() {
    // A page that is not in the bundle makes the read fail.
    HelpScreen screen(QStringLiteral("assets/help/missing.md"));
    QVERIFY(loaded(screen));
    QVERIFY(showsError(screen));
    QVERIFY(screen.content().contains(QStringLiteral("\nНе удалось загрузить раздел справки: Exception: ")));
    const QTextBlock heading = tz::test::child<QTextBrowser>(&screen, "markdownView")->document()->firstBlock();
    // The error text is rendered as Markdown like other pages, so its two hashes give a
    // second-level heading.
    QCOMPARE(heading.blockFormat().headingLevel(), 2);
    QCOMPARE(heading.text(), QStringLiteral("Ошибка"));
    // The contents must stay usable after a failure, or the user would be stuck on the error.
    QTest::mouseClick(tileFor(screen.tocTiles(), QStringLiteral("assets/help/clients.md")), Qt::LeftButton);
    QCOMPARE(screen.currentAsset(), QStringLiteral("assets/help/clients.md"));
    QVERIFY(loaded(screen));
    QVERIFY(!showsError(screen));
}

void HelpScreenTest::currentEntryIsNotReadAgain() {
    // Declared before the window, so it is destroyed after the viewer that reads through it.
    CountingReader reader;
    tz::test::ShownRoot r;
    // 900 is the widest size that still has the narrow layout, where the contents sit in a drawer.
    r.root.resize(900, 600);
    auto *screen = new HelpScreen(QStringLiteral("assets/help/finance.md"), reader.reader());
    r.nav()->push(screen);
    QVERIFY(loaded(*screen));
    QVERIFY(!screen->isWide());
    QCOMPARE(reader.reads, QStringList{"assets/help/finance.md"});

    QTest::mouseClick(tz::test::child<QToolButton>(screen, "menuButton"), Qt::LeftButton);
    QVERIFY(screen->isDrawerOpen());
    QTest::mouseClick(tileFor(screen->drawerTiles(), QStringLiteral("assets/help/finance.md")), Qt::LeftButton);
    QVERIFY(!screen->isDrawerOpen());
    // Choosing the page already shown closes the drawer and reads nothing, so the count stays at
    // 1.
    QCOMPARE(reader.reads.size(), 1);

    QTest::mouseClick(tz::test::child<QToolButton>(screen, "menuButton"), Qt::LeftButton);
    QTest::mouseClick(tileFor(screen->drawerTiles(), QStringLiteral("assets/help/express.md")), Qt::LeftButton);
    QVERIFY(!screen->isDrawerOpen());
    QVERIFY(loaded(*screen));
    // A different entry costs exactly one more read.
    QCOMPARE(reader.reads, (QStringList{"assets/help/finance.md", "assets/help/express.md"}));
    QVERIFY(tileFor(screen->drawerTiles(), QStringLiteral("assets/help/express.md"))->isSelected());
}

void HelpScreenTest::spinnerStandsWhileAPageIsRead() {
    // The index is read slowly, until the test lets it finish; other pages at once.
    struct Gate {
        // Starts with no permits, so a read of the index waits until the test releases one.
        QSemaphore indexMayFinish;
        // Atomic because the reading threads raise it while the test thread polls it.
        std::atomic<int> readsDone{0};
    };
    // Shared with the reader function, so a read that ends after its viewer is gone still finds
    // the gate.
    auto gate = std::make_shared<Gate>();
    const HelpScreen::AssetReader gated = [gate](const QString &asset) {
        // Gives up waiting after ten seconds, so a test that fails early does not leave the
        // reading thread blocked for good.
        if (asset == kHelpIndexAsset)
            gate->indexMayFinish.tryAcquire(1, 10000);
        const QString text = HelpScreen::readBundledAsset(asset);
        ++gate->readsDone;
        return text;
    };
    tz::test::ShownRoot r;
    auto *screen = new HelpScreen(kHelpIndexAsset, gated);
    r.nav()->push(screen);
    // Handles pending events but cannot finish the load, since the index read is still held at the
    // gate.
    settle();
    QVERIFY(screen->isLoading());
    QVERIFY(tz::test::child<Spinner>(screen, "spinner")->isVisible() && tz::test::child<Spinner>(screen, "spinner")->isSpinning());
    QVERIFY(!tz::test::child<QTextBrowser>(screen, "markdownView")->isVisible());

    // A page asked for meanwhile is not replaced when the slow read ends.
    screen->openHelpLink(QStringLiteral("safe.md"));
    // Passes while the index is still held, so the second read must not queue up behind the first.
    QVERIFY(loaded(*screen));
    QVERIFY(!tz::test::child<Spinner>(screen, "spinner")->isVisible());
    QVERIFY(tz::test::child<QTextBrowser>(screen, "markdownView")->isVisible());
    const QString safe = screen->content();
    gate->indexMayFinish.release();
    // Two reads have finished by now: first safe.md, then the released index.
    QVERIFY(tz::test::waitUntil([&] { return gate->readsDone == 2; }));
    settle();
    QCOMPARE(screen->currentAsset(), QStringLiteral("assets/help/safe.md"));
    // The index text came last but belongs to a page no longer current, so it must be dropped and
    // not shown.
    QCOMPARE(screen->content(), safe);
    QVERIFY(!screen->isLoading());

    // Closed while a page is read: the late read touches nothing.
    screen->openHelpLink(kHelpIndexAsset);
    // The index read begun just above is held at the gate again when the viewer closes. The screen
    // pointer must not be used from here on.
    r.nav()->pop();
    settle();
    gate->indexMayFinish.release();
    QVERIFY(tz::test::waitUntil([&] { return gate->readsDone == 3; }));
    // Gives a result still on its way the chance to arrive; a viewer that wrongly took it after
    // closing would show up here.
    settle();
}

void HelpScreenTest::layoutSwitchesAbove900() {
    tz::test::ShownRoot r;
    auto *screen = new HelpScreen(kHelpIndexAsset);
    r.nav()->push(screen);
    // The limit itself still counts as narrow; one pixel more, below, switches the layout.
    r.root.resize(900, 600);
    settle();
    QVERIFY(!screen->isWide());
    QVERIFY(tz::test::child<QToolButton>(screen, "menuButton")->isVisible());
    QVERIFY(!screen->tocTiles().first()->isVisible());

    r.root.resize(901, 600);
    settle();
    QVERIFY(screen->isWide());
    QVERIFY(!tz::test::child<QToolButton>(screen, "menuButton")->isVisible());
    QVERIFY(screen->tocTiles().first()->isVisible());
    // The selection is already right when the contents column first appears, with no tile clicked.
    QVERIFY(screen->tocTiles().first()->isSelected());
    // The request is ignored, since the contents are on screen already.
    screen->openDrawer(); // no drawer in the wide layout
    QVERIFY(!screen->isDrawerOpen());
}

void HelpScreenTest::hintOpensTheViewerAtItsPage() {
    tz::test::ShownRoot r;
    // The hint reaches the viewer through this hook on the root window, so it has to be set before
    // the hint is used.
    r.root.setHelpOpener(openHelpScreen);
    // Wider than 900, so the viewer opens with its contents column.
    r.root.resize(1000, 700);
    auto *page = new QWidget;
    auto *hint = new HelpHintButton(QStringLiteral("assets/help/schedule.md"), QStringLiteral("Шахматка"),
                                    QStringLiteral("Это ваш визуальный план."), Icon::HelpOutline, page);
    r.nav()->push(page);
    // The first click opens the short explanation; its button, clicked next, leads on to the full
    // page.
    QTest::mouseClick(hint, Qt::LeftButton);
    QTest::mouseClick(findButton(r.nav()->topContent(), QStringLiteral("ЧИТАТЬ ПОДРОБНЕЕ")), Qt::LeftButton);
    settle();
    auto *screen = qobject_cast<HelpScreen *>(r.nav()->topContent());
    QVERIFY(screen);
    QCOMPARE(screen->currentAsset(), QStringLiteral("assets/help/schedule.md"));
    HelpTocTile *selected = tileFor(screen->tocTiles(), screen->currentAsset());
    // The tile shows the title from the contents table, which is longer than the one given to the
    // hint.
    QCOMPARE(selected->text(), QStringLiteral("Шахматка и AR-камера"));
    QVERIFY(selected->isSelected());
}

QTEST_MAIN(HelpScreenTest)
#include "tst_helpscreen.moc"
