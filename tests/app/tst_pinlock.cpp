/*
 * Drives the PIN lock screen and its reset dialog with key strokes and clicks over a real
 * database, then checks the status line, the message bars and whether the lock service is
 * unlocked. Most tests build a Fixture, act on its screen, and wait for the lock's changed signal,
 * for the entry to empty or for a new bar, because checks finish asynchronously. Counts of wrong
 * tries are kept in the user preferences and outlast a Fixture, so init clears them before each
 * test. Tests of the waiting time set Fixture::now and move it by hand. The reload test builds its
 * own database manager, because it needs to reload the database during a check.
 */
#include "recordingdelay.h"
#include "ui/uitest.h"

#include "repofixture.h"

#include "app/lockservice.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/pinlockscreen.h"
#include "app/ui/widgets.h"

#include "core/clock.h"
#include "core/preferences.h"
#include "database/databasemanager.h"
#include "security/credentials.h"
#include "taskwait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace tz::app;
using tz::app::LockService;
using tz::db::ProfileRepository;
using tz::test::runTask;
using tz::test::settle;

namespace {

// Digits only, as typeDigits computes key codes from them, and four of them, the number at which
// the screen starts a check. The value also goes unescaped into an SQL string.
const QString kPin = QStringLiteral("3141");
// The capital letter and the inner blanks matter: reset_data uses the same words in lower case as
// a wrong password, and the same words with blanks around them as a right one.
const QString kMaster = QStringLiteral("Сова и ключ");

// A key typed on the keyboard: Qt::Key_* plus "kp" for the numeric keypad, "rep" for a repeat.
struct Stroke {
    int key;
    bool keypad = false;
    bool repeat = false;
};

// Sends the events straight to the widget, so the outcome does not depend on focus or on an active
// window. sendEvent returns after the handler has run, so callers can check the entry at once and
// the events can live on the stack.
void press(QWidget *w, const Stroke &s) {
    // The Qt codes for digits and for letters are consecutive, so the offset gives the character:
    // Qt::Key_7 is Key_0 + 7 and yields "7". Keys outside both ranges, such as Backspace and
    // Return, carry no text.
    const QString text = s.key >= Qt::Key_0 && s.key <= Qt::Key_9 ? QString(QChar('0' + s.key - Qt::Key_0))
                         : s.key >= Qt::Key_A && s.key <= Qt::Key_Z ? QString(QChar('a' + s.key - Qt::Key_A))
                                                                    : QString();
    const Qt::KeyboardModifiers mods = s.keypad ? Qt::KeypadModifier : Qt::NoModifier;
    QKeyEvent down(QEvent::KeyPress, s.key, mods, text, s.repeat);
    QApplication::sendEvent(w, &down);
    QKeyEvent up(QEvent::KeyRelease, s.key, mods, text, s.repeat);
    QApplication::sendEvent(w, &up);
}

// The pointer is taken by value because a coroutine keeps its parameters in its own frame: the
// manager then lives until the wait is over, whatever the caller does with its copy.
QCoro::Task<void> settledIn(std::shared_ptr<tz::db::DatabaseManager> databases) {
    auto settling = databases->settledDatabase();
    co_await settling;
}

// Accepts '0' to '9' only; another character would give an unrelated key code. '3' becomes
// Qt::Key_0 + 3, which is Qt::Key_3.
void typeDigits(QWidget *w, const QString &digits) {
    for (QChar c : digits)
        press(w, {Qt::Key_0 + (c.unicode() - '0')});
}

// A locked application over a real database whose profile PIN is kPin and master password kMaster.
struct Fixture {
    // The body runs after the members below are built, so the database, lock and root already
    // exist. The PIN and master password are stored before the screen is made, so it never meets a
    // profile without them.
    Fixture() {
        f.sql(QStringLiteral("UPDATE therapist_profile SET pin_code = '%1'").arg(kPin));
        runTask(tz::security::setMasterPassword(ProfileRepository(f.db), kMaster));
        screen = new PinLockScreen(&lock, ProfileRepositorySource::of(ProfileRepository(f.db)));
        r.root.setFirstPage(screen);
        settle();
    }
    // Returns null when the top content is not a reset dialog, so callers verify the result before
    // using it.
    PinResetDialog *openReset() {
        screen->showPinResetDialog();
        settle();
        return qobject_cast<PinResetDialog *>(r.nav()->topContent());
    }
    // Waits until the spy has seen at least count signals since it was made, not since this call;
    // a second check is therefore awaited with 2. It gives false on timeout. More signals than
    // count also pass, so a test that needs an exact number compares it afterwards.
    bool checkIdle(QSignalSpy &spy, int count) {
        return tz::test::waitUntil([&] { return spy.count() >= count; }, 20000);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // shown root goes before the lock its screen points to, and the lock before the clock and the
    // database.
    tz::test::RepoFixture f;
    // The system's time unless a test fixes it.
    std::optional<QDateTime> now;
    // Evaluates now at each call, so a test can shift the time after the lock has been built. The
    // lambda holds this, so a Fixture must not be copied or moved.
    tz::NowSource clock = [this] { return now.value_or(tz::systemNow()); };
    LockService lock{tz::app::noBiometricPrompt(), clock};
    tz::test::ShownRoot r;
    PinLockScreen *screen = nullptr;
};

} // namespace

// Lets the list travel through a test data column and QFETCH. The macro has to stand at global
// scope, after Stroke is complete.
Q_DECLARE_METATYPE(QList<Stroke>)

class PinLockTest : public QObject {
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at separate test locations, so it is switched on before the
    // first use of the preferences.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A value left by a run that stopped before its own clean-up would change the default that
        // hintNamesTheDefaultPin expects.
        tz::userPreferences()->remove(QStringLiteral("security/default_pin"));
    }
    // Runs before each test function and each data row. Without it, wrong tries from earlier rows
    // would add up, and the fifth would make a later test wait.
    void init() {
        tz::userPreferences()->remove(LockService::pinAttemptsKey);
        tz::userPreferences()->remove(LockService::masterPasswordAttemptsKey);
    }
    void keys_data();
    void keys();
    void keysReachTheScreenThroughTheFocus();
    void wrongPinIsCheckedOnceAndClearedAfterTheWait();
    void hintNamesTheDefaultPin();
    void reset_data();
    void reset();
    void resetStoreOrReadFailureKeepsTheDialog();
    void fiveWrongPinsMakeTheScreenWait();
    void fiveWrongMasterPasswordsMakeTheResetWait();
    void correctPinDuringAReloadUnlocks();
};

// No row gets beyond three accepted digits, because the fourth would start a check and keys()
// expects none.
void PinLockTest::keys_data() {
    QTest::addColumn<QList<Stroke>>("strokes");
    QTest::addColumn<QString>("entered");
    const int k1 = Qt::Key_1, k2 = Qt::Key_2, k3 = Qt::Key_3;
    QTest::newRow("three digits") << QList<Stroke>{{k1}, {k2}, {k3}} << QStringLiteral("123");
    QTest::newRow("backspace") << QList<Stroke>{{k1}, {k2}, {k3}, {Qt::Key_Backspace}} << QStringLiteral("12");
    // Backspace on an empty line must do nothing and must not disturb the digit that follows.
    QTest::newRow("backspace on empty") << QList<Stroke>{{Qt::Key_Backspace}, {k2}} << QStringLiteral("2");
    QTest::newRow("keypad") << QList<Stroke>{{k1, true}, {Qt::Key_0, true}, {Qt::Key_9}} << QStringLiteral("109");
    // Return and Enter neither submit nor clear the entry; like letters, they are passed over.
    QTest::newRow("letters and enter") << QList<Stroke>{{Qt::Key_A}, {Qt::Key_Return}, {Qt::Key_Enter, true}, {k3}}
                                       << QStringLiteral("3");
    // Auto-repeat is dropped. If it counted, this row would give "222", and one more repeat would
    // fill the line and start a check.
    QTest::newRow("held digit") << QList<Stroke>{{k2}, {k2, false, true}, {k2, false, true}} << QStringLiteral("2");
}

void PinLockTest::keys() {
    QFETCH(QList<Stroke>, strokes);
    QFETCH(QString, entered);
    Fixture fx;
    QSignalSpy checks(&fx.lock, &LockService::changed);
    for (const Stroke &s : strokes)
        press(fx.screen, s);
    QCOMPARE(fx.screen->enteredPin(), entered);
    QCOMPARE(fx.screen->dots()->filled(), int(entered.size()));
    // Lets queued work run first, so that a check started by mistake has a chance to show up in
    // the count.
    settle();
    QCOMPARE(checks.count(), 0); // fewer than four digits start no check
}

// Unlike press(), these key clicks name no widget, so Qt looks for the receiver by focus. This
// covers the path a real keyboard takes, which the direct events skip.
void PinLockTest::keysReachTheScreenThroughTheFocus() {
    Fixture fx;
    // A widget reports focus only inside the active window, so the window is activated before
    // waiting for it.
    QApplication::setActiveWindow(&fx.r.root);
    QVERIFY(tz::test::waitUntil([&] { return fx.screen->hasFocus(); }, 2000));
    // A click on the link leaves the keyboard with the PIN line.
    QCOMPARE(fx.screen->findChild<QPushButton *>(QStringLiteral("forgotPin"))->focusPolicy(), Qt::TabFocus);
    // The cast picks the QWidget overload; a bare nullptr would fit the QWindow one as well.
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_5);
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_6, Qt::KeypadModifier);
    QCOMPARE(fx.screen->enteredPin(), QStringLiteral("56"));

    // While the reset dialog is open, digits go to its fields, not to the PIN line.
    PinResetDialog *dialog = fx.openReset();
    QVERIFY(dialog);
    QVERIFY(dialog->masterPasswordField()->lineEdit()->hasFocus());
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_7);
    QCOMPARE(fx.screen->enteredPin(), QStringLiteral("56"));
    QCOMPARE(dialog->masterPasswordField()->text(), QStringLiteral("7"));
}

void PinLockTest::wrongPinIsCheckedOnceAndClearedAfterTheWait() {
    Fixture fx;
    // Made after the Fixture, so signals from the set-up are not counted.
    QSignalSpy checks(&fx.lock, &LockService::changed);
    typeDigits(fx.screen, QStringLiteral("1111"));
    press(fx.screen, {Qt::Key_2}); // a fifth digit is ignored
    QCOMPARE(fx.screen->enteredPin(), QStringLiteral("1111"));
    QVERIFY(fx.checkIdle(checks, 1));
    QCOMPARE(fx.lock.errorMessage(), QStringLiteral("Неверный PIN-код."));
    QCOMPARE(fx.screen->statusText(), QStringLiteral("Неверный PIN-код."));
    QVERIFY(fx.screen->statusIsError());
    auto *status = fx.screen->findChild<QLabel *>(QStringLiteral("pinStatus"));
    QVERIFY(status->styleSheet().contains(cssColor(Colors::red)));

    // The dots stay filled for the wait; Backspace still works meanwhile, and the wait still empties.
    QCOMPARE(fx.screen->enteredPin(), QStringLiteral("1111"));
    press(fx.screen, {Qt::Key_Backspace});
    QCOMPARE(fx.screen->enteredPin(), QStringLiteral("111"));
    QVERIFY(tz::test::waitUntil([&] { return fx.screen->enteredPin().isEmpty(); }, 3000));
    // Leaves time for a second check to appear, should the Backspace or the emptied line have
    // started one.
    QTest::qWait(100);
    QCOMPARE(checks.count(), 1); // exactly one check for the four digits
    QVERIFY(!fx.lock.isUnlocked());

    // The spy goes on counting from the wrong try, so the right PIN brings the total to 2.
    typeDigits(fx.screen, kPin);
    QVERIFY(fx.checkIdle(checks, 2));
    QCOMPARE(checks.count(), 2);
    QVERIFY(fx.lock.isUnlocked());
}

void PinLockTest::hintNamesTheDefaultPin() {
    Fixture fx;
    QCOMPARE(fx.screen->statusText(), QStringLiteral("Введите ваш PIN-код (по умолчанию: 4719)"));
    QVERIFY(!fx.screen->statusIsError());
    tz::userPreferences()->setValue(QStringLiteral("security/default_pin"), QStringLiteral("2580"));
    // hintText is static and reads the preference when called, so a changed default shows without
    // a new screen.
    QCOMPARE(PinLockScreen::hintText(), QStringLiteral("Введите ваш PIN-код (по умолчанию: 2580)"));
    tz::userPreferences()->remove(QStringLiteral("security/default_pin"));
}

// The bar column also decides the expected outcome: reset() takes a row as successful when its
// text is the success message. Each failing row has one wrong input and keeps the other valid, so
// the message can have only one cause.
void PinLockTest::reset_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("bar");
    const QString wrongPassword = QStringLiteral("Неверный Мастер-пароль");
    const QString badPin = QStringLiteral("PIN должен состоять из 4 цифр");
    // Blanks around the master password are ignored, while those inside it belong to it.
    QTest::newRow("right, blanks around") << QStringLiteral("  ") + kMaster + QStringLiteral(" ") << QStringLiteral("2468")
                                          << QStringLiteral("PIN-код успешно изменен");
    QTest::newRow("wrong password") << QStringLiteral("сова и ключ") << QStringLiteral("2468") << wrongPassword;
    QTest::newRow("empty password") << QString() << QStringLiteral("2468") << wrongPassword;
    QTest::newRow("letter in pin") << kMaster << QStringLiteral("24a8") << badPin;
    QTest::newRow("blank in pin") << kMaster << QStringLiteral("24 8") << badPin;
    QTest::newRow("three digits") << kMaster << QStringLiteral("246") << badPin;
}

void PinLockTest::reset() {
    QFETCH(QString, password);
    QFETCH(QString, pin);
    QFETCH(QString, bar);
    Fixture fx;
    PinResetDialog *dialog = fx.openReset();
    QVERIFY(dialog);
    QVERIFY(dialog->masterPasswordField()->isSecretHidden());
    QVERIFY(tz::test::child<SecretField>(dialog, "newPinField")->isSecretHidden());
    QCOMPARE(dialog->masterPasswordField()->lineEdit()->echoMode(), QLineEdit::Password);
    // Typing goes through the line edit's own input limit. The setText calls below then replace
    // what was typed with the row's values.
    QTest::keyClicks(tz::test::child<SecretField>(dialog, "newPinField")->lineEdit(), QStringLiteral("12345"));
    QCOMPARE(tz::test::child<SecretField>(dialog, "newPinField")->text(), QStringLiteral("1234")); // no fifth character
    dialog->masterPasswordField()->setText(password);
    tz::test::child<SecretField>(dialog, "newPinField")->setText(pin);

    // Turns null when the dialog is deleted, so the success branch can test for that without
    // touching a dangling pointer.
    QPointer<PinResetDialog> guard = dialog;
    MessageBarHost *bars = fx.r.root.messageBars();
    QTest::mouseClick(tz::test::child<BusyButton>(dialog, "resetPinButton"), Qt::LeftButton);
    // Both outcomes end in a message bar, so its arrival marks the end of the attempt for every
    // row.
    QVERIFY(tz::test::waitUntil([&] { return !bars->history().isEmpty(); }, 20000));
    settle();
    QCOMPARE(bars->last()->text, bar);
    QCOMPARE(bars->last()->durationMs, 4000);
    const bool success = bar == QStringLiteral("PIN-код успешно изменен");
    QCOMPARE(fx.lock.isUnlocked(), success);
    QCOMPARE(bars->last()->color, success ? QColor(Colors::green) : QColor(Colors::red));
    if (success) {
        QVERIFY(guard.isNull());
        QCOMPARE(fx.r.nav()->depth(), 1);
        // The reset has unlocked the application, so it is locked again before the new PIN is
        // checked against the stored profile.
        fx.lock.lock();
        QVERIFY(runTask(fx.lock.verifyPin(QStringLiteral("2468"), ProfileRepository(fx.f.db))));
    } else {
        QVERIFY(guard);
        QCOMPARE(fx.r.nav()->topContent(), dialog);
        QVERIFY(tz::test::child<BusyButton>(dialog, "resetPinButton")->isEnabled());
        QVERIFY(runTask(fx.lock.verifyPin(kPin, ProfileRepository(fx.f.db)))); // nothing was stored
    }
}

// Makes the reset fail at two points, first when storing the PIN and then when reading the
// profile. Both times the dialog must stay open, the error must be shown and the application must
// stay locked.
void PinLockTest::resetStoreOrReadFailureKeepsTheDialog() {
    Fixture fx;
    MessageBarHost *bars = fx.r.root.messageBars();
    // The history keeps earlier bars, so the caller passes how many there are already: attempt(0)
    // waits for the first bar, attempt(1) for the second. A reset dialog must be on top, since the
    // cast result is used unchecked.
    auto attempt = [&](int barsBefore) {
        PinResetDialog *dialog = qobject_cast<PinResetDialog *>(fx.r.nav()->topContent());
        dialog->masterPasswordField()->setText(kMaster);
        tz::test::child<SecretField>(dialog, "newPinField")->setText(QStringLiteral("2468"));
        tz::test::child<BusyButton>(dialog, "resetPinButton")->click();
        return tz::test::waitUntil([&] { return bars->history().size() > barsBefore; }, 20000);
    };

    // The new PIN cannot be stored.
    fx.f.sql(QStringLiteral("CREATE TRIGGER no_pin BEFORE UPDATE OF pin_code ON therapist_profile "
                            "BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
    QVERIFY(fx.openReset());
    QVERIFY(attempt(0));
    QVERIFY(bars->last()->text.startsWith(QStringLiteral("Ошибка при сбросе PIN-кода: ")));
    // The trigger's own text in the bar shows that the attempt got past the password check and
    // failed at the update.
    QVERIFY(bars->last()->text.contains(QStringLiteral("read-only")));
    QCOMPARE(bars->last()->color, QColor(Colors::red));
    // Depth 2 is the PIN screen plus the dialog, which the next attempt uses again.
    QCOMPARE(fx.r.nav()->depth(), 2);
    QVERIFY(!fx.lock.isUnlocked());

    // The profile cannot be read.
    fx.f.sql(QStringLiteral("DROP TABLE therapist_profile"));
    QVERIFY(attempt(1));
    QVERIFY(bars->last()->text.startsWith(QStringLiteral("Ошибка при сбросе PIN-кода: ")));
    QCOMPARE(fx.r.nav()->depth(), 2);
    QVERIFY(!fx.lock.isUnlocked());
}

void PinLockTest::fiveWrongPinsMakeTheScreenWait() {
    Fixture fx;
    // Time stands still from here, so the remaining wait is exact however long the test takes.
    fx.now = QDateTime::fromString(QStringLiteral("2024-05-15T10:00:00"), Qt::ISODate);
    for (int i = 0; i < 5; ++i) {
        typeDigits(fx.screen, QStringLiteral("1111"));
        // The line has to be empty before the next round, because digits typed while four are held
        // are ignored.
        QVERIFY(tz::test::waitUntil([&] { return fx.screen->enteredPin().isEmpty(); }, 20000));
    }
    auto *status = fx.screen->findChild<QLabel *>(QStringLiteral("pinStatus"));
    QCOMPARE(status->text(), QStringLiteral("Повторите через 30 с"));
    QVERIFY(status->styleSheet().contains(cssColor(Colors::red)));

    // During the wait no digit is taken, the right PIN neither, and nothing is checked or
    // counted (the wait does not grow); the line answers the first digit at once (flashing) and counts down.
    const qint64 waitBefore = fx.lock.pinWaitMs();
    QTest::keyClick(fx.screen, Qt::Key_5);
    QCOMPARE(status->text(), QStringLiteral("PIN-код можно будет ввести через 30 с"));
    QVERIFY(status->styleSheet().contains(cssColor(withAlpha(Colors::red, 0.2)))); // the flash
    typeDigits(fx.screen, kPin);
    QCOMPARE(fx.screen->enteredPin(), QString());
    QCOMPARE(fx.screen->dots()->filled(), 0);
    // The flash ends in real time although now is fixed, so a real pause is needed here.
    QTest::qWait(PinLockScreen::kWaitFlashMs + 100);
    QVERIFY(!status->styleSheet().contains(cssColor(withAlpha(Colors::red, 0.2))));
    // With the time frozen, a different value could only come from a try that was counted.
    QCOMPARE(fx.lock.pinWaitMs(), waitBefore);
    // 30 s less 12 s leaves the 18 s expected below. The screen has to notice by itself, as no key
    // is pressed.
    fx.now = fx.now->addSecs(12);
    QVERIFY(tz::test::waitUntil(
        [&] { return status->text() == QStringLiteral("PIN-код можно будет ввести через 18 с"); }, 2000));
    // A screen made after a restart waits just the same.
    LockService restarted(tz::app::noBiometricPrompt(), fx.clock);
    PinLockScreen fresh(&restarted, ProfileRepositorySource::of(ProfileRepository(fx.f.db)));
    QCOMPARE(fresh.statusText(), QStringLiteral("Повторите через 18 с"));

    // 12 s and 18 s make the full 30 s, so this is the first moment at which entry is allowed
    // again.
    fx.now = fx.now->addSecs(18);
    QVERIFY(tz::test::waitUntil([&] { return status->text() == QStringLiteral("Неверный PIN-код."); }, 2000));
    QSignalSpy checks(&fx.lock, &LockService::changed);
    typeDigits(fx.screen, kPin);
    QVERIFY(fx.checkIdle(checks, 1));
    QVERIFY(fx.lock.isUnlocked());
}

void PinLockTest::fiveWrongMasterPasswordsMakeTheResetWait() {
    Fixture fx;
    fx.now = QDateTime::fromString(QStringLiteral("2024-05-15T10:00:00"), Qt::ISODate);
    PinResetDialog *dialog = fx.openReset();
    QVERIFY(dialog);
    MessageBarHost *bars = fx.r.root.messageBars();
    tz::test::child<SecretField>(dialog, "newPinField")->setText(QStringLiteral("2468"));
    dialog->masterPasswordField()->setText(QStringLiteral("сова и ключ"));
    QCOMPARE(dialog->waitText(), QString());
    // Runs the task directly instead of clicking, so each try is over before the next begins.
    for (int i = 0; i < 5; ++i)
        runTask(dialog->resetPinWithMasterPassword());
    QCOMPARE(bars->last()->text, QStringLiteral("Неверный Мастер-пароль"));
    QCOMPARE(dialog->waitText(), QStringLiteral("Повторите через 30 с"));

    dialog->masterPasswordField()->setText(kMaster);
    // Even the right password is refused during the wait, and the bar gives the remaining time
    // instead of calling it wrong.
    runTask(dialog->resetPinWithMasterPassword());
    QCOMPARE(bars->last()->text, QStringLiteral("Повторите через 30 с"));
    QCOMPARE(bars->last()->color, QColor(Colors::red));
    QVERIFY(!fx.lock.isUnlocked());
    // The PIN itself is not held up by the master password's wait.
    QCOMPARE(fx.screen->statusText(), QStringLiteral("Неверный Мастер-пароль."));

    fx.now = fx.now->addSecs(30);
    QVERIFY(tz::test::waitUntil([&] { return dialog->waitText().isEmpty(); }, 2000));
    // Both fields still hold their values from before, so the same input now succeeds just because
    // the time has passed.
    runTask(dialog->resetPinWithMasterPassword());
    QVERIFY(fx.lock.isUnlocked());
    QCOMPARE(bars->last()->text, QStringLiteral("PIN-код успешно изменен"));
}

// A reload closes the database under a check that reads it; the check waits for the reload and
// reads the database that is open then.
void PinLockTest::correctPinDuringAReloadUnlocks() {
    // Declared first so that it is destroyed last, after the manager whose files lie in it.
    tz::test::TempHome home;
    auto databases = tz::security::makeDatabaseManager(tz::realFileSystem(),
                                                 std::make_shared<tz::test::RecordingDelay>(1.0));
    tz::test::await(databases->database()->run([](tz::db::SqlExecutor &ex) {
        ex.execute(QStringLiteral("UPDATE therapist_profile SET pin_code = '%1'").arg(kPin));
    }));
    LockService lock;
    tz::test::ShownRoot r;
    auto *screen = new PinLockScreen(
        &lock, ProfileRepositorySource([databases] { return std::make_shared<ProfileRepository>(databases->database()); }));
    // The lambda is no coroutine itself; it passes its pointer to settledIn, whose frame keeps it.
    screen->setDatabaseSettled([databases]() -> QCoro::Task<void> { return settledIn(databases); });
    r.root.setFirstPage(screen);
    settle();

    // Started but not awaited, so that the PIN is typed in the middle of the reload; the next line
    // confirms that it is still running.
    auto reloading = databases->reloadDatabase();
    QVERIFY(databases->isReloading());
    typeDigits(screen, kPin);
    QVERIFY(tz::test::waitUntil([&] { return lock.isUnlocked(); }, 20000));
    // A database closed under the check must not be reported as a wrong PIN or as an error.
    QCOMPARE(lock.errorMessage(), QString());
    // The reload has to finish before the database is closed and the temporary home goes away.
    runTask(std::move(reloading));
    tz::test::await(databases->database()->closeDatabase());
}

QTEST_MAIN(PinLockTest)
#include "tst_pinlock.moc"
