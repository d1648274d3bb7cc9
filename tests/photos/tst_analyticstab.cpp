/*
 * Checks the analytics tab of a client on top of a database fixture: tag lists are written through
 * the session repository, and the tab has to pick them up by itself before its charts and rows are
 * examined. The tab loads asynchronously and leaves Loading for Empty, Shown or Failed, so
 * waitUntil stands between a write and the checks that depend on it. Further tests send a mouse
 * move to the bars, break and repair the images table, compare an edited tab pixel by pixel with a
 * new one, and look up functions by module name.
 */
#include "ui/viewfixture.h"

#include "photos/ui/clientanalyticstab.h"
#include "photos/ui/radarplot.h"

#include "core/modules.h"

#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tz;
using namespace tz::photos;
using tz::test::waitUntil;

class AnalyticsTabTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheTagListsOfTheClient();
    void hoveringABarShowsItsSession();
    void failedReadIsShownWithARetry();
    void aRowMoreOrLessShowsAsAFreshTab();
    void modulesAreFoundByName();
};

void AnalyticsTabTest::followsTheTagListsOfTheClient() {
    test::ViewFixture f;
    const qint64 client = f.repo.client(QStringLiteral("Анна"));
    const qint64 photo = f.repo.image(f.repo.session(client));
    auto *tab = f.push(new ClientAnalyticsTab(f.photoViews(), client));
    QVERIFY(waitUntil([&] { return tab->state() != ClientAnalyticsTab::State::Loading; }));
    // A photograph whose tag list was never written counts as no analytics; a written but empty
    // list does not, as the next step shows.
    QCOMPARE(tab->state(), ClientAnalyticsTab::State::Empty);
    QVERIFY(tab->body()->findChild<QLabel *>(QStringLiteral("analyticsEmpty")));

    // An empty list already shows the charts: all radar values 0, one bar of height 0.
    test::await(f.sessions().updateImageTags(photo, QStringLiteral("[]")));
    QVERIFY(waitUntil([&] { return tab->state() == ClientAnalyticsTab::State::Shown; }));
    auto *radar = tab->body()->findChild<TagRadarChart *>();
    QVERIFY(radar);
    QVERIFY(radar->findChild<QGraphicsView *>()); // drawn by its module
    QCOMPARE(radar->values(), QList<double>(8, 0));
    QCOMPARE(tab->body()->findChild<SessionBarsChart *>()->bars().size(), 1);
    QVERIFY(tab->body()->findChildren<DominantObjectRow *>().isEmpty());

    // A tag edit reaches the tab.
    test::await(f.sessions().updateImageTags(
        photo, QStringLiteral(R"([{"tag":"Кот","cat":"Животные"},{"tag":"Кот","cat":"Животные"},{"tag":"Ключ"}])")));
    // Two rows for three tags, because the two equal ones are joined into one object.
    QVERIFY(waitUntil([&] { return tab->body()->findChildren<DominantObjectRow *>().size() == 2; }));
    radar = tab->body()->findChild<TagRadarChart *>();
    // The second value counts the two tags of "Животные"; the tag without a category adds to none
    // of the eight.
    QCOMPARE(radar->values(), (QList<double>{0, 2, 0, 0, 0, 0, 0, 0}));
    const QList<DominantObjectRow *> rows = tab->body()->findChildren<DominantObjectRow *>();
    // Fractions are relative to the most frequent object: 2 / 2 = 1 and 1 / 2 = 0.5.
    QCOMPARE(rows.at(0)->fraction(), 1.0);
    QCOMPARE(rows.at(1)->fraction(), 0.5);
}

void AnalyticsTabTest::hoveringABarShowsItsSession() {
    test::ViewFixture f;
    const qint64 client = f.repo.client(QStringLiteral("Анна"));
    const qint64 photo = f.repo.image(f.repo.session(client));
    test::await(f.sessions().updateImageTags(
        photo, QStringLiteral(R"([{"tag":"Кот","cat":"Животные"},{"tag":"Король","cat":"Люди"},{"tag":"Ключ"}])")));
    auto *tab = f.push(new ClientAnalyticsTab(f.photoViews(), client));
    QVERIFY(waitUntil([&] { return tab->state() == ClientAnalyticsTab::State::Shown; }));
    auto *bars = tab->body()->findChild<SessionBarsChart *>();
    // The bars are placed within the chart's size, so the layout must have given it a real width
    // before their geometry is read.
    QVERIFY(waitUntil([&] { return bars->width() > 100; }));
    const ai::SessionBarGeometry bar = bars->bars().first();
    QCOMPARE(bar.rect.width(), 22.0);
    // Sent straight to the chart: a move of the platform cursor arrives only later, against
    // whatever geometry the chart has by then (and not at all when the cursor stands there).
    const QPointF over = bar.rect.center();
    QMouseEvent move(QEvent::MouseMove, over, bars->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bars, &move);
    QCOMPARE(bars->hoveredBar(), 0);
    QCOMPARE(bars->tooltipTitle(), QStringLiteral("СЕССИЯ #1"));
    // Only tags with a category are counted here: the third tag of the list has none and gets no
    // line.
    QCOMPARE(bars->tooltipText(), QStringLiteral("Люди: 1\nЖивотные: 1"));
    const QRectF tip = bars->tooltipRect();
    // The tooltip ends at least 16 pixels above the bar or, where there is no room for that,
    // stands at the chart's top edge; 0.01 allows for rounding.
    QVERIFY(tip.bottom() <= bar.rect.top() - 16 + 0.01 || tip.top() == 0);
    QVERIFY(tip.width() <= 120.0 && QRectF(bars->rect()).contains(tip));
}

void AnalyticsTabTest::failedReadIsShownWithARetry() {
    test::ViewFixture f;
    const qint64 client = f.repo.client(QStringLiteral("Анна"));
    f.repo.image(f.repo.session(client));
    // Makes the tab's read fail with a real database error while the rows are kept, so renaming
    // the table back is all the retry needs.
    f.repo.sql(QStringLiteral("ALTER TABLE images RENAME TO images_away"));
    auto *tab = f.push(new ClientAnalyticsTab(f.photoViews(), client));
    QVERIFY(waitUntil([&] { return tab->state() == ClientAnalyticsTab::State::Failed; }));
    auto *error = tab->body()->findChild<QLabel *>(QStringLiteral("analyticsError"));
    QVERIFY(error && error->text().startsWith(QStringLiteral("Не удалось загрузить аналитику: ")));

    f.repo.sql(QStringLiteral("ALTER TABLE images_away RENAME TO images"));
    test::findButton(tab, QStringLiteral("Повторить"))->click();
    // Empty and not Shown, because the photograph has no tag list.
    QVERIFY(waitUntil([&] { return tab->state() == ClientAnalyticsTab::State::Empty; }));
}

// The dominant objects gain and lose rows in place; the page then shows exactly what a tab made
// for the new lists shows, also scrolled to its end.
void AnalyticsTabTest::aRowMoreOrLessShowsAsAFreshTab() {
    test::ViewFixture f;
    const qint64 client = f.repo.client(QStringLiteral("Анна"));
    const qint64 photo = f.repo.image(f.repo.session(client));
    // Builds a JSON list of n different tags, so n is also the number of rows to expect: names(2)
    // holds "Фигура 0" and "Фигура 1".
    const auto names = [](int n) {
        QStringList tags;
        for (int i = 0; i < n; ++i)
            tags << QStringLiteral(R"({"tag":"Фигура %1","cat":"Люди"})").arg(i);
        return QLatin1Char('[') + tags.join(QLatin1Char(',')) + QLatin1Char(']');
    };
    test::await(f.sessions().updateImageTags(photo, names(3)));
    auto *tab = f.push(new ClientAnalyticsTab(f.photoViews(), client));
    QVERIFY(waitUntil([&] { return tab->findChildren<DominantObjectRow *>().size() == 3; }));
    // Pending layout work is run first, so that the page is compared in its settled size.
    const auto page = [](ClientAnalyticsTab *t) {
        test::settle();
        return t->body()->findChild<QScrollArea *>()->widget();
    };
    // Starting from 3 rows, the same tab gains two, loses one, gains five and then drops to a
    // single row.
    for (const int rows : {5, 4, 9, 1}) {
        test::await(f.sessions().updateImageTags(photo, names(rows)));
        QVERIFY(waitUntil([&] { return tab->findChildren<DominantObjectRow *>().size() == rows; }));
        QWidget *edited = page(tab);
        // In the same window, for the same palette.
        std::unique_ptr<ClientAnalyticsTab> made(new ClientAnalyticsTab(f.photoViews(), client, &f.shown.root));
        // Laid over the edited tab at the same place and size, so both pages are laid out to the
        // same width. The owning pointer deletes this tab at the end of the pass, ahead of the
        // root widget that is its parent.
        made->setGeometry(QRect(tab->mapTo(&f.shown.root, QPoint(0, 0)), tab->size()));
        made->show();
        QVERIFY(waitUntil([&] { return made->findChildren<DominantObjectRow *>().size() == rows; }));
        QWidget *expected = page(made.get());
        // Compared before the pixels, so a wrong page height is reported as two sizes and not just
        // as differing images.
        QCOMPARE(edited->size(), expected->size());
        QCOMPARE(edited->grab().toImage(), expected->grab().toImage());
        // What the window shows, scrolled to the end where the rows are.
        for (ClientAnalyticsTab *t : {tab, made.get()}) {
            QScrollBar *bar = t->body()->findChild<QScrollArea *>()->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
        test::settle();
        QCOMPARE(tab->grab().toImage(), made->grab().toImage());
    }
}

QTEST_MAIN(AnalyticsTabTest)
// A missing module or function is a null, not a crash; the radar's module is found from the tree
// the program was built in.
void AnalyticsTabTest::modulesAreFoundByName() {
    QVERIFY(moduleFunction(photos::kRadarModule, photos::kMakeRadarPlot));
    QVERIFY(!moduleFunction(photos::kRadarModule, "noSuchFunction"));
    QVERIFY(!moduleFunction("tz-no-such-module", photos::kMakeRadarPlot));
}

#include "tst_analyticstab.moc"
