/*
 * Checks what happens to coroutines that a screen starts and leaves running: after a wait, a guard
 * must keep them away from a screen that was popped or deleted, and an exception in a detached
 * task must end in the log. Short timers supply the waits, so the tests turn the event loop until
 * a result shows.
 */
#include "ui/uitest.h"

#include "app/ui/async.h"

#include "core/errors.h"

#include <QCoroTimer>
#include <QTimer>

using namespace tz::app;
using tz::test::settle;

namespace {

QCoro::Task<int> failLater() {
    QTimer t;
    t.start(1);
    co_await t;
    throw tz::AppException(QStringLiteral("нет связи"));
}

// The pattern every screen follows: take the guard, wait, check it, then touch the screen.
QCoro::Task<> renameAfterWait(QWidget *screen, int *touched) {
    ScreenGuard guard(screen);
    QTimer t;
    t.start(5);
    co_await t;
    if (!guard)
        co_return;
    screen->setObjectName(QStringLiteral("renamed"));
    ++*touched;
}

} // namespace

class AsyncTest : public QObject {
    Q_OBJECT
private slots:
    void guardDiesWithItsScreenOrItsRoute();
    void detachedFailureIsLoggedNotThrown();
};

void AsyncTest::guardDiesWithItsScreenOrItsRoute() {
    tz::test::ShownRoot r;
    int touched = 0;

    auto *kept = new QWidget;
    r.nav()->push(kept);
    renameAfterWait(kept, &touched);

    auto *closed = new QWidget;
    r.nav()->push(closed);
    renameAfterWait(closed, &touched);
    r.nav()->pop(); // closed, though not yet deleted

    auto *deleted = new QWidget;
    renameAfterWait(deleted, &touched);
    delete deleted;

    QVERIFY(tz::test::waitUntil([&] { return kept->objectName() == QLatin1String("renamed"); }, 2000));
    // Only the kept screen has surely finished by now. The extra 20 ms lets the other two 5 ms
    // timers fire, so a touch past the guard would be counted.
    QTest::qWait(20);
    settle();
    QCOMPARE(touched, 1);
}

void AsyncTest::detachedFailureIsLoggedNotThrown() {
    tz::test::LogCapture log;
    startDetached(tz::lcApp, failLater(), QStringLiteral("Ошибка фоновой задачи: "));
    QVERIFY(tz::test::waitUntil(
        [&] { return log.contains(QStringLiteral("Ошибка фоновой задачи: Exception: нет связи")); }, 2000));
}

QTEST_MAIN(AsyncTest)
#include "tst_async.moc"
