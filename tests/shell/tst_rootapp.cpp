/*
 * Drives the root window through locking, unlocking, inactivity, trips to the background and
 * notification taps, and checks which page it shows and what it starts. Most tests build a
 * Fixture, whose two fake clocks, lock service and counters are reached by the root through
 * callbacks, so a test moves time by hand and then reads what happened. The usual order is to
 * show, unlock, change a clock or send an event, let the event loop settle, then compare. The last
 * test builds its own root over a real repository, because it needs a stored master password and
 * running animations.
 */
#include "manualanimationtime.h"
#include "ui/uitest.h"

#include "repofixture.h"

#include "app/lockservice.h"
#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/pageswitcher.h"
#include "shell/ui/rootapp.h"
#include "app/ui/shellhooks.h"
#include "app/ui/widgets.h"

#include "security/credentials.h"
#include "taskwait.h"

#include <QApplication>
#include <QLineEdit>
#include <QStandardPaths>
#include <QWheelEvent>

using namespace tz::app;
using namespace tz::shell;
using tz::app::LockService;
using tz::test::runTask;
using tz::test::settle;

// Tapped notifications as the root sees them.
class FakeTaps : public QObject {
    Q_OBJECT
signals:
    // The Fixture connects this to the route the root hands over, so emitting it stands for a tap;
    // an empty optional is a tap without a payload.
    void tapped(const std::optional<QString> &payload);
};

namespace {

// A prompt that always confirms: the quickest way to unlock without a database.
class YesPrompt : public tz::app::PlatformAuthenticator {
public:
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<bool> authenticate(QString) override { co_return true; }
};

// The callbacks capture this and read the members when called, so a changed clock or flag takes
// effect without rebuilding the root. The members they use are declared before root and so outlive
// it.
struct Fixture {
    Fixture() : lock(std::make_shared<YesPrompt>()) {
        registry.entries<ShellHooks>().openSessionBrief = [this](QWidget *, qint64 id) { briefs << id; };
        // The scale is a global setting, not one of this root's; the test that needs running
        // animations sets it to 1 after its services are built and puts 0 back.
        Motion::setScale(0);
        RootAppServices s(lock);
        s.now = [this] { return now; };
        s.steadyMs = [this] { return steady; };
        // There is no database behind this repository, so tests with this fixture unlock through
        // the prompt and not with a PIN.
        s.profiles = tz::app::ProfileRepositorySource::of(tz::db::ProfileRepository(nullptr));
        s.syncEnabled = [this] { return syncOn; };
        s.startSync = [this] { ++syncRuns; };
        // The root supplies the context object, and Qt drops the connection when that object is
        // destroyed, so a later tap can't reach a dead root.
        s.listenToNotificationTaps = [this](QObject *context,
                                            std::function<void(const std::optional<QString> &)> route) {
            QObject::connect(&taps, &FakeTaps::tapped, context, route);
        };
        // Answers at once with no payload, as when the program was not started from a
        // notification.
        s.checkLaunchNotification = [this](std::function<void(const std::optional<QString> &)> route) {
            ++launchChecks;
            route(std::nullopt);
        };
        // Serves as a count of shells: the tests expect one call for each shell built.
        s.shell.rescheduleReminders = [this](QWidget *) { ++shellsBuilt; };
        s.shell.hooks = tz::app::Hooks<ShellHooks>::fromRegistry(registry);
        root = std::make_unique<RootApp>(s);
        root->resize(900, 700);
    }
    // Destroys the root while the lock, the signal source and the counters still exist.
    ~Fixture() { root.reset(); }
    // A failing QVERIFY leaves only this helper: the failure is recorded, but the calling test
    // runs on.
    void show() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        settle();
    }
    // Runs the unlock task to its end, then lets the event loop work, so the page switch and
    // deferred deletions are done when this returns.
    void unlock() {
        QVERIFY(runTask(lock.authenticateWithBiometrics()));
        settle();
    }
    // Time passes while the program runs: both clocks move.
    void advance(qint64 ms) {
        now = now.addMSecs(ms);
        steady += ms;
    }
    // The computer sleeps: the steady clock stands still while the wall clock moves on.
    void sleep(qint64 ms) { now = now.addMSecs(ms); }

    tz::app::ServiceRegistry registry;
    QDateTime now = QDateTime(QDate(2024, 5, 15), QTime(10, 0));
    qint64 steady = 1000000;
    LockService lock;
    FakeTaps taps;
    bool syncOn = true;
    int syncRuns = 0;
    int launchChecks = 0;
    int shellsBuilt = 0;
    // Session ids in the order their briefs were opened; a repeated delivery would show as a
    // repeated id.
    QList<qint64> briefs;
    std::unique_ptr<RootApp> root;
};

} // namespace

using LifecycleSteps = QList<std::pair<AppLifecycle, int>>;
// Needed to carry the steps through the test table's QVariant columns. The alias also hides the
// comma inside std::pair, which a macro would read as an argument separator.
Q_DECLARE_METATYPE(LifecycleSteps)

class RootAppTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests and points the standard paths at test locations, so the user's
    // own settings and data stay untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void gateSwitchesAndEveryUnlockBuildsANewShell();
    void lockClosesEverythingAboveTheFirstPage();
    void inactivityTimer();
    void inputOfEveryKindRestartsTheTimer();
    void sleepOfTheComputerCounts();
    void backgroundLock();
    // Qt Test pairs the functions by the _data suffix: this one fills the table, and the next runs
    // once per row.
    void lifecycleSyncAndStates_data();
    void lifecycleSyncAndStates();
    void minimisedWindowCountsAsPaused();
    void payloadRoute();
    void successBarOfTheResetOutlivesTheSwitch();
};

void RootAppTest::gateSwitchesAndEveryUnlockBuildsANewShell() {
    Fixture fx;
    fx.show();
    QCOMPARE(fx.root->windowTitle(), QStringLiteral("Tiderest Zizoz"));
    QCOMPARE(fx.launchChecks, 1);
    QVERIFY(fx.root->pinScreen());
    // A QPointer turns null when its object is destroyed, which lets the test tell a deleted
    // screen from one that is merely hidden.
    QPointer<PinLockScreen> pin = fx.root->pinScreen();

    // A new error text keeps the same PIN screen.
    fx.lock.lock();
    settle();
    QCOMPARE(fx.root->pinScreen(), pin.data());

    fx.unlock();
    QPointer<MainShell> first = fx.root->shell();
    QVERIFY(first);
    QVERIFY(pin.isNull());
    QCOMPARE(fx.shellsBuilt, 1);
    // Leaves a mark on this shell: tab 0 after the second unlock shows that nothing was carried
    // over.
    first->selectTab(2);

    fx.lock.lock();
    settle();
    QVERIFY(first.isNull());
    QVERIFY(fx.root->pinScreen());
    fx.unlock();
    QVERIFY(fx.root->shell());
    QCOMPARE(fx.root->shell()->selectedTabIndex(), 0);
    QCOMPARE(fx.shellsBuilt, 2);
    // Closing a dialog gives the keyboard back to the shell itself, where its shortcuts work.
    fx.root->navigator()->showDialog(new QLineEdit);
    settle();
    fx.root->navigator()->pop();
    settle();
    QWidget *focus = QApplication::focusWidget();
    // With no focus widget at all both halves are false, so lost focus fails the check too.
    QVERIFY(focus == fx.root->shell() || fx.root->shell()->isAncestorOf(focus));
}

void RootAppTest::lockClosesEverythingAboveTheFirstPage() {
    Fixture fx;
    fx.show();
    // While locked a dialog over the PIN screen survives a failed check (a new error text).
    fx.root->pinScreen()->showPinResetDialog();
    settle();
    // Depth counts the first page as well: the PIN screen and the dialog make 2.
    QCOMPARE(fx.root->navigator()->depth(), 2);
    fx.lock.lock();
    settle();
    QCOMPARE(fx.root->navigator()->depth(), 2);
    fx.root->navigator()->pop();

    fx.unlock();
    Navigator *nav = fx.root->navigator();
    nav->push(new QWidget);
    nav->showDialog(new QWidget);
    fx.root->shell()->showQuickActions(); // below the dialog: still opens over it
    settle();
    // The shell, the pushed page, the dialog and the quick actions make 4; after the lock only the
    // first page is left.
    QCOMPARE(nav->depth(), 4);
    fx.lock.lock();
    settle();
    QCOMPARE(nav->depth(), 1);
    QVERIFY(fx.root->pinScreen());
}

void RootAppTest::inactivityTimer() {
    Fixture fx;
    fx.root->setLockAfterMs(300);
    QVERIFY(!fx.root->isInactivityTimerRunning()); // runs from the first showing of the window
    fx.unlock();
    fx.show();
    QVERIFY(fx.root->isInactivityTimerRunning());
    tz::test::LogCapture log;
    fx.advance(299);
    // Asks for the check directly instead of waiting for a tick: 299 ms of fake time is still
    // under the limit of 300.
    fx.root->checkInactivity();
    QVERIFY(fx.lock.isUnlocked());
    // Brings the total to exactly 300 ms, so reaching the limit is enough to lock.
    fx.advance(1);
    // The wait runs in real time, while the tick it waits for judges by the fake clocks.
    QVERIFY(tz::test::waitUntil([&] { return !fx.lock.isUnlocked(); })); // on the timer's own tick
    QVERIFY(log.contains(QStringLiteral("Security: Auto-locking due to inactivity")));
    QVERIFY(fx.root->pinScreen());
    QVERIFY(!fx.root->isInactivityTimerRunning()); // the next input starts it again

    // Expiry while locked changes nothing.
    QTest::mouseClick(fx.root->pinScreen(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(fx.root->isInactivityTimerRunning());
    // 450 ms is past the limit of 300, so the timer runs out and stops, but the PIN screen stays.
    fx.advance(450);
    QVERIFY(tz::test::waitUntil([&] { return !fx.root->isInactivityTimerRunning(); }));
    QVERIFY(!fx.lock.isUnlocked());
    QVERIFY(fx.root->pinScreen());
}

void RootAppTest::inputOfEveryKindRestartsTheTimer() {
    Fixture fx;
    fx.show();
    fx.unlock();
    fx.root->setLockAfterMs(1500);
    QWidget *shell = fx.root->shell();
    // The order matters: the press in the first entry keeps the button down for the drag in the
    // second, and the third releases it before pressing a key.
    const QList<std::function<void()>> inputs{
        [&] { QTest::mousePress(shell, Qt::LeftButton, {}, QPoint(300, 300)); },
        [&] { QTest::mouseMove(shell, QPoint(320, 310)); }, // still pressed: a drag
        [&] {
            QTest::mouseRelease(shell, Qt::LeftButton, {}, QPoint(320, 310));
            QTest::keyClick(shell, Qt::Key_Shift);
        },
        [&] {
            // Built by hand and sent straight to the shell; an angle delta of -120 is one ordinary
            // wheel notch down.
            QWheelEvent wheel(QPointF(300, 300), shell->mapToGlobal(QPointF(300, 300)), {}, QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(shell, &wheel);
        },
    };
    for (const auto &input : inputs) {
        fx.root->resetInactivityTimer();
        fx.advance(900);
        input();
        fx.advance(900); // 1800 ms since the previous restart, 900 since this input
        fx.root->checkInactivity();
        QVERIFY(fx.lock.isUnlocked());
    }
    // Moving without a button counts for nothing.
    QTest::mouseMove(shell, QPoint(100, 100));
    settle();
    // 900 ms had already passed since the wheel input, so this makes 1500, exactly the limit. Had
    // the plain move counted, only 600 would have passed and the lock would stay open.
    fx.advance(600);
    fx.root->checkInactivity();
    QVERIFY(!fx.lock.isUnlocked());
}

void RootAppTest::sleepOfTheComputerCounts() {
    Fixture fx;
    fx.show();
    fx.unlock();
    fx.root->setLockAfterMs(3000);
    fx.root->resetInactivityTimer();
    // Only the wall clock passes the 3000 ms limit here; a check by the steady clock alone would
    // see no time gone.
    fx.sleep(3001);
    QVERIFY(tz::test::waitUntil([&] { return !fx.lock.isUnlocked(); }));

    // The first press after waking locks rather than extending the time.
    fx.unlock();
    fx.root->resetInactivityTimer();
    fx.sleep(10 * 60 * 1000);
    QTest::mouseClick(fx.root->shell(), Qt::LeftButton, {}, QPoint(300, 300));
    QVERIFY(!fx.lock.isUnlocked());
    // Expiry on a tick leaves the timer stopped until the next input; here the input has already
    // come, so it runs.
    QVERIFY(fx.root->isInactivityTimerRunning());
}

void RootAppTest::backgroundLock() {
    Fixture fx;
    fx.show();
    fx.unlock();
    tz::test::LogCapture log;
    fx.root->onAppLifecycleChanged(AppLifecycle::inactive);
    QCOMPARE(fx.root->backgroundedAt(), std::optional<QDateTime>(fx.now));
    const QDateTime first = fx.now;
    fx.advance(100 * 1000);
    fx.root->onAppLifecycleChanged(AppLifecycle::paused); // keeps the first time
    QCOMPARE(fx.root->backgroundedAt(), std::optional<QDateTime>(first));
    // 100,000 + 199,900 = 299,900 ms, just under the 300 s at which the lock closes. The log drops
    // the fraction and reports 299.
    fx.advance(199 * 1000 + 900); // 299.9 s in all
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    QVERIFY(fx.lock.isUnlocked());
    QVERIFY(!fx.root->backgroundedAt());
    QVERIFY(log.contains(QStringLiteral("Lifecycle: App resumed after 299 seconds in background")));
    QVERIFY(fx.root->isInactivityTimerRunning());

    // Gives the background lock something to close: the depth must fall from 2 back to 1.
    fx.root->navigator()->showDialog(new QWidget);
    fx.root->onAppLifecycleChanged(AppLifecycle::inactive);
    // Exactly 300 s away locks, so this limit is inclusive too.
    fx.advance(300 * 1000);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    settle();
    QVERIFY(!fx.lock.isUnlocked());
    QVERIFY(log.contains(QStringLiteral("Security: Auto-locking due to background timeout")));
    QCOMPARE(fx.root->navigator()->depth(), 1);
    QVERIFY(fx.root->pinScreen());
}

// The rows separate two rules: losing only the focus needs at least 60 s away before a return
// syncs, while a trip through paused syncs however short it was.
void RootAppTest::lifecycleSyncAndStates_data() {
    QTest::addColumn<LifecycleSteps>("steps"); // a state, then seconds that pass
    QTest::addColumn<int>("runs");
    using L = AppLifecycle;
    QTest::newRow("focus to another window and back") << LifecycleSteps{{L::inactive, 5}, {L::resumed, 0}} << 0;
    QTest::newRow("59 s away") << LifecycleSteps{{L::inactive, 59}, {L::resumed, 0}} << 0;
    QTest::newRow("a minute away") << LifecycleSteps{{L::inactive, 60}, {L::resumed, 0}} << 1;
    QTest::newRow("minimised and back") << LifecycleSteps{{L::inactive, 0}, {L::paused, 2}, {L::resumed, 0}}
                                        << 1;
    // The first return follows a pause and syncs, the second has no trip before it, and the third
    // follows one second of lost focus, which is too short: one run in total.
    QTest::newRow("each trip counts once")
        << LifecycleSteps{{L::paused, 1}, {L::resumed, 0}, {L::resumed, 0}, {L::inactive, 1}, {L::resumed, 0}}
        << 1;
    QTest::newRow("hidden and detached") << LifecycleSteps{{L::hidden, 0}, {L::detached, 0}} << 0;
}

void RootAppTest::lifecycleSyncAndStates() {
    QFETCH(LifecycleSteps, steps);
    QFETCH(int, runs);
    QCOMPARE(lifecycleOf(Qt::ApplicationActive), AppLifecycle::resumed);
    QCOMPARE(lifecycleOf(Qt::ApplicationInactive), AppLifecycle::inactive);
    // A hidden application maps to paused, not to the separate hidden state, so coming back from
    // it counts as a full trip.
    QCOMPARE(lifecycleOf(Qt::ApplicationHidden), AppLifecycle::paused);
    QCOMPARE(lifecycleOf(Qt::ApplicationSuspended), AppLifecycle::paused);

    // Neither shown nor unlocked, so the runs counted below start while the lock is still closed.
    Fixture fx;
    tz::test::LogCapture log;
    for (const auto &[state, seconds] : steps) {
        fx.root->onAppLifecycleChanged(state);
        // Time moves after the state is reported, so the seconds in a step are the time spent in
        // that state.
        fx.advance(seconds * 1000);
    }
    QCOMPARE(fx.syncRuns, runs);
    QCOMPARE(log.contains(QStringLiteral("Lifecycle: Triggering auto-sync on resumed")), runs > 0);

    // With sync switched off a return starts none.
    fx.syncOn = false;
    fx.root->onAppLifecycleChanged(AppLifecycle::paused);
    // Two minutes in paused would meet both rules for a sync, so only the switched-off flag can
    // hold it back.
    fx.advance(120 * 1000);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    QCOMPARE(fx.syncRuns, runs);
}

// The window itself tells a minimised state; the application's state changes only with the focus.
void RootAppTest::minimisedWindowCountsAsPaused() {
    Fixture fx;
    fx.show();
    fx.root->showMinimized();
    QVERIFY(fx.root->backgroundedAt());
    fx.root->showNormal();
    fx.advance(1000);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed); // the window gets the focus back
    // One second away is far below the 60 s needed for lost focus alone, so this run shows that
    // minimising was taken as a pause.
    QCOMPARE(fx.syncRuns, 1);
}

void RootAppTest::payloadRoute() {
    QCOMPARE(RootApp::briefSessionId(QStringLiteral("brief:42")), std::optional<qint64>(42));
    // The id ends at the next colon and the rest is ignored; the prefix is case-sensitive, as the
    // rejected "Brief:42" below shows.
    QCOMPARE(RootApp::briefSessionId(QStringLiteral("brief:42:x")), std::optional<qint64>(42));
    for (const QString &bad : {QStringLiteral("brief:"), QStringLiteral("brief:abc"), QStringLiteral("session:42"),
                              QStringLiteral("Brief:42"), QString()})
        QVERIFY2(!RootApp::briefSessionId(bad), qPrintable(bad));

    Fixture fx;
    fx.show();
    fx.unlock();
    emit fx.taps.tapped(QStringLiteral("brief:42"));
    QVERIFY(fx.briefs.isEmpty()); // after the current frame
    settle();
    QCOMPARE(fx.briefs, QList<qint64>{42});
    // A payload without a valid id and a tap without a payload are both dropped, leaving the list
    // as it was.
    emit fx.taps.tapped(QStringLiteral("brief:x"));
    emit fx.taps.tapped(std::nullopt);
    settle();
    QCOMPARE(fx.briefs, QList<qint64>{42});

    fx.lock.lock();
    emit fx.taps.tapped(QStringLiteral("brief:7"));
    fx.root->routeNotificationPayload(QStringLiteral("brief:8")); // a later payload replaces it
    settle();
    // While locked the payload is kept instead of opened, and there is room for one: 8 has taken
    // the place of 7.
    QCOMPARE(fx.root->pendingPayload(), std::optional<QString>(QStringLiteral("brief:8")));
    QCOMPARE(fx.briefs, QList<qint64>{42});
    fx.unlock();
    settle();
    QCOMPARE(fx.briefs, (QList<qint64>{42, 8}));
    // Delivery clears the kept payload, which is why the next unlock opens nothing again.
    QVERIFY(!fx.root->pendingPayload());
    fx.lock.lock();
    fx.unlock();
    settle();
    QCOMPARE(fx.briefs, (QList<qint64>{42, 8})); // once
}

void RootAppTest::successBarOfTheResetOutlivesTheSwitch() {
    tz::test::RepoFixture db;
    // The reset dialog checks the master password against this repository, so it has to be stored
    // before the dialog is used.
    runTask(tz::security::setMasterPassword(tz::db::ProfileRepository(db.db), QStringLiteral("мастер-пароль")));
    LockService lock;
    RootAppServices s(lock);
    s.profiles = tz::app::ProfileRepositorySource::of(tz::db::ProfileRepository(db.db));
    // Animations now move only when the test advances this time, so the page switch can be caught
    // halfway.
    tz::test::ManualAnimationTime time;
    Motion::setScale(1);
    RootApp root(s);
    root.resize(800, 600);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    root.pinScreen()->showPinResetDialog();
    settle();
    auto *dialog = qobject_cast<PinResetDialog *>(root.navigator()->topContent());
    dialog->masterPasswordField()->setText(QStringLiteral("мастер-пароль"));
    tz::test::child<SecretField>(dialog, "newPinField")->setText(QStringLiteral("2468"));
    tz::test::child<BusyButton>(dialog, "resetPinButton")->click();
    // The reset finishes asynchronously, so the test waits up to 20 s for the shell to appear.
    QVERIFY(tz::test::waitUntil([&] { return root.shell() != nullptr; }, 20000));
    QVERIFY(root.firstPageHost()->isAnimating());
    // Advancing by exactly the length of the switch finishes it; the dialog must then be gone
    // while its success message still shows on the root's own bars.
    time.advance(Motion::kPageSwitchMs);
    QVERIFY(!root.firstPageHost()->isAnimating());
    QCOMPARE(root.navigator()->depth(), 1);
    QVERIFY(root.messageBars()->isShowing());
    QCOMPARE(root.messageBars()->last()->text, QStringLiteral("PIN-код успешно изменен"));
    // Puts the global scale back to the value the Fixture uses.
    Motion::setScale(0);
}

// Creates the application object and runs the private slots. The moc output is included below
// because the Q_OBJECT classes are defined in this source and not in a header.
QTEST_MAIN(RootAppTest)
#include "tst_rootapp.moc"
