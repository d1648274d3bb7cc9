#include "manualanimationtime.h"
#include "ui/uitest.h"

#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/pageswitcher.h"

#include "core/clock.h"
#include "core/errors.h"

#include <QLabel>
#include <QSignalSpy>

using namespace tz::app;
using tz::test::collect;
using tz::test::settle;

class RootWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { Motion::setScale(0); }
    void frameHasTitleAndFirstPage();
    void firstPageSwapSlidesAndFadesThenDiscardsTheOld();
    void firstPageSwapKeepsRoutesAbove();
    void crossFadeEndsWithOnlyTheNewPage();
    void messageBarOutlivesThePageThatShowedIt();
    void newBarReplacesAndBarsExpire();
    void pointerPressAndDragCountAsActivity();
};

void RootWindowTest::frameHasTitleAndFirstPage() {
    RootWindow root;
    QCOMPARE(root.windowTitle(), QStringLiteral("Tiderest Zizoz"));
    QCOMPARE(root.navigator()->depth(), 1);
    QCOMPARE(root.navigator()->firstPage(), root.firstPageHost());
    auto *page = new QWidget;
    root.setFirstPage(page);
    QCOMPARE(root.firstPage(), page);
}

void RootWindowTest::firstPageSwapSlidesAndFadesThenDiscardsTheOld() {
    tz::test::ManualAnimationTime time;
    tz::test::ShownRoot r;
    QPointer<QWidget> pin = r.root.firstPage();
    Motion::setScale(1);
    QPointer<QWidget> shell = new QWidget;
    r.root.setFirstPage(shell);
    PageSwitcher *host = r.root.firstPageHost();
    QSignalSpy finished(host, &PageSwitcher::transitionFinished);
    QVERIFY(host->isAnimating());
    QVERIFY(!ScreenGuard(pin)); // the old page is closed at once, so its pending work stops
    QVERIFY(!pin.isNull());     // but discarded only when the switch is over
    // No picture of a page and no opacity effect: a veil of the page colour fades the live pages.
    QVERIFY(!shell->graphicsEffect());
    auto *veil = tz::test::child<QWidget>(host, "pageVeil");
    const auto veiled = [veil] { return veil->property("opacity").toDouble(); };
    QCOMPARE(veiled(), 0.0);

    // A quarter through the old page is fading out, a little to the right, over the new one.
    time.advance(100);
    QVERIFY(veiled() > 0 && veiled() < 1);
    QVERIFY(pin->isVisible() && pin->x() > 0 && pin->x() <= 800 * 2 / 100);
    QVERIFY(shell->isVisible());
    // Three quarters through the new page is partly faded in and still a little to the right.
    time.advance(200);
    QVERIFY(pin->isHidden());
    QVERIFY(veiled() > 0 && veiled() < 1);
    QVERIFY(shell->x() > 0 && shell->x() <= 800 * 2 / 100);

    time.advance(99);
    QVERIFY(host->isAnimating());
    QCOMPARE(finished.count(), 0);
    time.advance(1); // 400 ms
    QCOMPARE(finished.count(), 1);
    QVERIFY(!host->isAnimating());
    settle();
    QVERIFY(pin.isNull());
    QCOMPARE(shell->x(), 0);
    QVERIFY(!host->findChild<QWidget *>(QStringLiteral("pageVeil")));
    QCOMPARE(r.root.firstPage(), shell.data());
}

void RootWindowTest::firstPageSwapKeepsRoutesAbove() {
    // Locking closes the routes itself; a swap alone (for instance an error notice while locked)
    // must not close a dialog opened over the PIN screen.
    tz::test::ShownRoot r;
    auto out = collect(r.nav()->showDialog(new QWidget));
    r.root.setFirstPage(new QWidget);
    settle();
    QCOMPARE(r.nav()->depth(), 2);
    QVERIFY(!out->done);
    r.nav()->closeAllAboveFirst();
    settle();
    QVERIFY(out->done);
    QVERIFY(r.root.firstPage());
}

void RootWindowTest::crossFadeEndsWithOnlyTheNewPage() {
    tz::test::ManualAnimationTime time;
    tz::test::ShownRoot r;
    auto *tabs = new PageSwitcher(PageSwitcher::Transition::CrossFade, Motion::kTabFadeMs);
    r.root.setFirstPage(tabs);
    QPointer<QWidget> first = new QLabel(QStringLiteral("Клиенты"));
    tabs->setPage(first);
    Motion::setScale(1);
    QPointer<QWidget> second = new QLabel(QStringLiteral("Шахматка"));
    QSignalSpy finished(tabs, &PageSwitcher::transitionFinished);
    tabs->setPage(second);
    QVERIFY(tabs->isAnimating());
    time.advance(Motion::kTabFadeMs);
    QCOMPARE(finished.count(), 1);
    settle();
    QVERIFY(first.isNull());
    QCOMPARE(tabs->page(), second.data());

    // A change during a running fade ends the running one first.
    QPointer<QWidget> third = new QWidget, fourth = new QWidget;
    tabs->setPage(third);
    time.advance(Motion::kTabFadeMs / 2);
    tabs->setPage(fourth);
    settle();
    QVERIFY(second.isNull());
    QVERIFY(tabs->isAnimating());
    QVERIFY(!ScreenGuard(third));
    QVERIFY(ScreenGuard(fourth));
    // The new fade runs its full length from the change.
    time.advance(Motion::kTabFadeMs - 1);
    QVERIFY(tabs->isAnimating());
    time.advance(1);
    QVERIFY(!tabs->isAnimating());
}

void RootWindowTest::messageBarOutlivesThePageThatShowedIt() {
    tz::test::ShownRoot r;
    auto *page = new QWidget;
    auto *inner = new QLabel(page);
    r.nav()->push(page);
    showErrorBar(inner, QStringLiteral("Ошибка при сохранении"), tz::AppException(QStringLiteral("disk full")));
    r.nav()->pop();
    settle();

    MessageBarHost *bars = r.root.messageBars();
    QVERIFY(bars->isShowing());
    QVERIFY(bars->currentBar()->isVisible());
    const auto last = bars->last();
    QVERIFY(last.has_value());
    QCOMPARE(last->text, QStringLiteral("Ошибка при сохранении: Exception: disk full"));
    QCOMPARE(last->color, QColor(Colors::red));
    QCOMPARE(last->durationMs, 4000);

    // It floats above a dialog opened afterwards.
    r.nav()->showDialog(new QWidget);
    QWidget *bar = bars->currentBar();
    QWidget *hit = r.root.childAt(bar->geometry().center());
    QVERIFY(hit && (hit == bar || bar->isAncestorOf(hit)));
}

void RootWindowTest::newBarReplacesAndBarsExpire() {
    tz::test::ShownRoot r;
    MessageBarHost *bars = r.root.messageBars();
    showMessageBar(r.nav(), QStringLiteral("Примечания сохранены"), BarColors::success, 60000);
    QPointer<QWidget> firstBar = bars->currentBar();
    showSuccessBar(r.nav(), QStringLiteral("Сеанс завершен"), 50);
    settle();
    QVERIFY(firstBar.isNull());
    QCOMPARE(bars->history().size(), 2);
    QCOMPARE(bars->last()->text, QStringLiteral("Сеанс завершен"));
    QCOMPARE(bars->last()->color, QColor(Colors::green));
    QCOMPARE(bars->last()->durationMs, 50);
    QVERIFY(tz::test::waitUntil([&] { return !bars->isShowing(); }));
    QCOMPARE(bars->last()->text, QStringLiteral("Сеанс завершен")); // still readable after it has gone
}

void RootWindowTest::pointerPressAndDragCountAsActivity() {
    tz::test::ShownRoot r;
    auto *page = new QWidget;
    auto *child = new QLabel(QStringLiteral("текст"), page);
    child->setGeometry(10, 10, 100, 30);
    r.nav()->push(page);
    QSignalSpy activity(&r.root, &RootWindow::pointerActivity);

    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(activity.count(), 1); // once, though the press travels on to the parents
    QTest::mouseMove(child, QPoint(20, 8));
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(20, 8));
    QTest::mouseMove(child, QPoint(30, 8)); // no button held: not activity
    const int afterHover = activity.count();
    QTest::mouseClick(child, Qt::LeftButton, {}, QPoint(40, 8));
    QCOMPARE(activity.count(), afterHover + 1);
}

QTEST_MAIN(RootWindowTest)
#include "tst_rootwindow.moc"
