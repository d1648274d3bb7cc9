/*
 * Runs LockService against a fixture database and checks the ways to open it: the PIN, the master
 * password, which sets a new PIN, and the biometric prompt. Success clears the message; a refusal
 * sets one and leaves the lock as it was. Wrong answers are counted in the user preferences, which
 * outlive a single service, so the counts are cleared before each test. Timed tests pass in their
 * own clock and move it by hand, and runTask() waits for a coroutine's result.
 */
#include "app/attemptlimiter.h"
#include "app/lockservice.h"
#include "core/clock.h"
#include "core/preferences.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "taskwait.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace tz::app;
using tz::db::ProfileRepository;
using tz::test::runTask;

namespace {

// A prompt whose outcome the test sets between calls. It also keeps the reason text it was given,
// so the test can compare what a user would have been shown.
class FakePrompt : public PlatformAuthenticator {
public:
    enum class Answer { Yes, No, Error };
    Answer answer = Answer::Yes;
    QString reason;
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<bool> authenticate(QString r) override {
        reason = r;
        if (answer == Answer::Error)
            throw PlatformAuthError(QStringLiteral("датчик занят"));
        co_return answer == Answer::Yes;
    }
};

} // namespace

class LockServiceTest : public QObject {
    Q_OBJECT

    void setPin(tz::test::RepoFixture &f, const QString &stored) {
        // There is no WHERE clause: the fixture's row has to exist already, or the update changes
        // nothing. The text goes in as given, so a plain PIN is stored plain.
        f.exec([stored](tz::db::SqlExecutor &ex) {
            ex.execute(QStringLiteral("UPDATE therapist_profile SET pin_code = ?"), {tz::db::SqlValue(stored)});
        });
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Other test programs running beside this one write the default PIN: the preferences must
        // be this program's own, not the user's shared file.
        const QString shared = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QVERIFY2(!tz::userPreferences()->fileName().startsWith(shared), qPrintable(tz::userPreferences()->fileName()));
        tz::userPreferences()->remove(QStringLiteral("security/default_pin"));
    }
    void init() {
        // The counts are kept under these keys between service objects. Left in place, the wrong
        // answers of one test would add up with those of the next, and the fifth would make it
        // wait.
        tz::userPreferences()->remove(LockService::pinAttemptsKey);
        tz::userPreferences()->remove(LockService::masterPasswordAttemptsKey);
    }

    void pinUnlocksAndErrorsStay() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        setPin(f, QStringLiteral("3141"));
        LockService lock;
        QSignalSpy changed(&lock, &LockService::changed);
        QVERIFY(!lock.isUnlocked());

        QVERIFY(!runTask(lock.verifyPin(QStringLiteral(" 3141"), repo)));
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(lock.errorMessage(), LockService::wrongPinText);
        QVERIFY(!lock.isUnlocked());

        QVERIFY(runTask(lock.verifyPin(QStringLiteral("3141"), repo)));
        QVERIFY(lock.isUnlocked());
        QCOMPARE(lock.errorMessage(), QString());
        // The plain PIN has been replaced by its Argon2id form, which opens as well.
        QVERIFY(tz::security::isArgon2Hash(f.row<tz::db::TherapistProfileData>(1).pinCode));
        lock.lock();
        QVERIFY(!lock.isUnlocked());
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("3141"), repo)));
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("3142"), repo)));
        QVERIFY(lock.isUnlocked()); // a failed check leaves the state as it was

        const int before = changed.count();
        lock.lock();
        lock.lock();
        // lock() notifies even when already locked, and it clears the message left by the wrong
        // 3142.
        QCOMPARE(changed.count(), before + 2);
        QCOMPARE(lock.errorMessage(), QString());
    }

    void defaultPinOnlyWithoutRow() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.sql(QStringLiteral("DELETE FROM therapist_profile"));
        LockService lock;
        // Without a row 4719 opens the lock and 0000 does not; against a stored 3141 the same 4719
        // is refused in pinUnlocksAndErrorsStay().
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("0000"), repo)));
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
    }

    void failingReadUnlocksNothing() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        // A failed read must not be taken for a missing row: there 4719 opens the lock, here it
        // has to be refused.
        f.sql(QStringLiteral("DROP TABLE therapist_profile"));
        tz::test::LogCapture log;
        LockService lock;
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
        QVERIFY(!lock.isUnlocked());
        QCOMPARE(lock.errorMessage(), LockService::wrongPinText);
        QVERIFY(log.anyStartsWith(QStringLiteral("Ошибка при получении PIN-кода из БД: ")));
    }

    void resetNeedsMasterPasswordAndFourDigits() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        tz::test::LogCapture log;
        LockService lock;
        // No master password set: nothing resets, the empty text included.
        QVERIFY(!runTask(lock.resetPin(QString(), QStringLiteral("2468"), repo)));
        QCOMPARE(lock.errorMessage(), LockService::wrongMasterPasswordText);

        runTask(tz::security::setMasterPassword(repo, QStringLiteral("Сова и ключ")));
        QVERIFY(!runTask(lock.resetPin(QStringLiteral("сова и ключ"), QStringLiteral("2468"), repo)));
        QCOMPARE(lock.errorMessage(), LockService::wrongMasterPasswordText);
        // Too short, too long, a letter, and a blank that makes up the fourth character. The
        // master password is right each time, so the message must be about the PIN. These refusals
        // start no wait either: the reset further down still goes through.
        for (const QString &pin : {QStringLiteral("246"), QStringLiteral("24680"), QStringLiteral("24a8"),
                                  QStringLiteral(" 246")}) {
            QVERIFY(!runTask(lock.resetPin(QStringLiteral("Сова и ключ"), pin, repo)));
            QCOMPARE(lock.errorMessage(), LockService::invalidPinText);
        }
        QVERIFY(!lock.isUnlocked());
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
        lock.lock();

        QVERIFY(runTask(lock.resetPin(QStringLiteral("Сова и ключ"), QStringLiteral("2468"), repo)));
        QVERIFY(lock.isUnlocked());
        QCOMPARE(lock.errorMessage(), QString());
        lock.lock();
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("2468"), repo)));

        QVERIFY(!runTask(lock.verifyMasterPassword(QStringLiteral("Сова"), repo)));
        QCOMPARE(lock.errorMessage(), LockService::wrongMasterPasswordText);
        QVERIFY(runTask(lock.verifyMasterPassword(QStringLiteral("Сова и ключ"), repo)));
        QCOMPARE(lock.errorMessage(), QString());

        // The capture began before the first call, so it covers every step above. The word "ключ"
        // occurs in both the right password and the lower-case attempt, so either one in the log
        // would fail here, as would the new PIN or a stored hash.
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(QLatin1String("2468")) && !line.contains(QLatin1String("ключ")) &&
                         !line.contains(QLatin1String("$argon2")),
                     qPrintable(line));
        }
    }

    // An older release stored the hash of an empty master password: an empty reset field must
    // not reset the PIN.
    void emptyOldMasterPasswordResetsNothing() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        // This hash really matches the empty text, so comparing hashes alone would accept it; the
        // refusal has to rest on the text being empty.
        const QString salt = tz::security::generateSalt();
        const QString hash = tz::security::hashMasterPassword(QString(), salt);
        f.exec([hash, salt](tz::db::SqlExecutor &ex) {
            ex.execute(QStringLiteral("UPDATE therapist_profile SET master_password_hash = ?, master_password_salt = ?"),
                       {tz::db::SqlValue(hash), tz::db::SqlValue(salt)});
        });
        LockService lock;
        QVERIFY(!runTask(lock.resetPin(QString(), QStringLiteral("2468"), repo)));
        QCOMPARE(lock.errorMessage(), LockService::wrongMasterPasswordText);
        QVERIFY(!runTask(lock.verifyMasterPassword(QString(), repo)));
        QVERIFY(!lock.isUnlocked());
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
    }

    void failingPinWriteReachesCaller() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        runTask(tz::security::setMasterPassword(repo, QStringLiteral("пароль-сова")));
        // Fires only on an update of pin_code, so the master password can still be read and
        // checked, and it is the write of the new PIN that fails. It is created after
        // setMasterPassword() has done its own writing.
        f.sql(QStringLiteral("CREATE TRIGGER no_pin BEFORE UPDATE OF pin_code ON therapist_profile "
                             "BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
        LockService lock;
        QVERIFY(!tz::test::thrownText([&] {
                     runTask(lock.resetPin(QStringLiteral("пароль-сова"), QStringLiteral("1111"), repo));
                 }).isEmpty());
        // Unlocking has to follow the write, or the lock would open with a PIN that was not saved.
        QVERIFY(!lock.isUnlocked());
    }

    void waitAfterWrongAnswers_data() {
        // Every fifth failure starts a wait of 30 s, doubled for each earlier round, up to 900 s:
        // 25 failures give 30 x 2^4 = 480 s, and 30 would give 960 s, cut to 900 s. Counts in
        // between give 0, since the wait of their round is over by then.
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("none") << 0 << qint64(0);
        QTest::newRow("four") << 4 << qint64(0);
        QTest::newRow("five") << 5 << qint64(30'000);
        QTest::newRow("six, after the wait") << 6 << qint64(0);
        QTest::newRow("ten") << 10 << qint64(60'000);
        QTest::newRow("fifteen") << 15 << qint64(120'000);
        QTest::newRow("twenty-five") << 25 << qint64(480'000);
        QTest::newRow("thirty: at most 15 min") << 30 << qint64(900'000);
        QTest::newRow("a million") << 1'000'000 << qint64(900'000);
    }
    void waitAfterWrongAnswers() {
        QFETCH(int, failures);
        QFETCH(qint64, waitMs);
        QCOMPARE(AttemptLimiter::waitAfter(failures), waitMs);
    }

    // Five wrong PINs make the lock wait 30 s before it checks another, even the right one; the
    // wait survives a restart and doubles after the next five. The clock is the test's.
    void wrongPinsWaitDoubleAndSurviveARestart() {
        // The clock lambda below reads this variable by reference, so moving it moves the
        // service's time; it has to outlive the services built here.
        QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-15T10:00:00"), Qt::ISODate);
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        setPin(f, QStringLiteral("3141"));
        const tz::NowSource clock = [&now] { return now; };
        auto lock = std::make_unique<LockService>(noBiometricPrompt(), clock);
        const auto wrong = [&](int times) {
            for (int i = 0; i < times; ++i)
                QVERIFY(!runTask(lock->verifyPin(QStringLiteral("0000"), repo)));
        };

        wrong(4);
        QCOMPARE(lock->errorMessage(), LockService::wrongPinText);
        QCOMPARE(lock->pinWaitMs(), qint64(0));
        wrong(1);
        QCOMPARE(lock->pinWaitMs(), qint64(30'000));
        QCOMPARE(lock->errorMessage(), QStringLiteral("Повторите через 30 с"));
        // The right PIN is refused unchecked and uncounted. Counting it, and the one after the
        // restart, would bring the tenth failure and its wait two answers early in the next round.
        QVERIFY(!runTask(lock->verifyPin(QStringLiteral("3141"), repo)));
        QVERIFY(!lock->isUnlocked());
        // The plain PIN was never checked: a check would have rewritten it in its Argon2id form.
        QCOMPARE(f.row<tz::db::TherapistProfileData>(1).pinCode, QStringLiteral("3141"));

        // The countdown notifies as its seconds pass.
        now = now.addMSecs(10'500);
        // 19.5 s are left and shown as 20: the seconds are rounded up, so the text does not reach
        // 0 while the wait still runs.
        QCOMPARE(lock->errorMessage(), QStringLiteral("Повторите через 20 с"));
        QSignalSpy ticks(lock.get(), &LockService::changed);
        // The test's clock stands still here; the notice comes from a timer that runs in real
        // time, hence up to 1.5 s of actual waiting.
        QVERIFY(ticks.wait(1500));

        // The new object finds the same 20 s, so both the count and the wait must come from the
        // preferences.
        lock = std::make_unique<LockService>(noBiometricPrompt(), clock); // a restart
        QCOMPARE(lock->errorMessage(), QStringLiteral("Повторите через 20 с"));
        QVERIFY(!runTask(lock->verifyPin(QStringLiteral("3141"), repo)));
        now = now.addSecs(20);
        QCOMPARE(lock->pinWaitMs(), qint64(0));
        QCOMPARE(lock->errorMessage(), QString());

        wrong(4); // the next round: four more without a wait
        QCOMPARE(lock->pinWaitMs(), qint64(0));
        wrong(1);
        QCOMPARE(lock->errorMessage(), QStringLiteral("Повторите через 60 с"));
        now = now.addSecs(60);
        QVERIFY(runTask(lock->verifyPin(QStringLiteral("3141"), repo)));
        QVERIFY(lock->isUnlocked());

        // The unlock starts the count again.
        lock->lock();
        // Without the reset these would be failures 11 to 15 and end in 120 s, not 30 s.
        wrong(4);
        QCOMPARE(lock->pinWaitMs(), qint64(0));
        wrong(1);
        QCOMPARE(lock->pinWaitMs(), qint64(30'000));
        // A clock turned back a day does not make the wait a day long.
        now = now.addDays(-1);
        // Measured from the old start alone, the wait would now be a day and 30 s. It is held to
        // its full length of 30 s, counted from the new time.
        QCOMPARE(lock->pinWaitMs(), qint64(30'000));
        now = now.addSecs(30);
        QCOMPARE(lock->pinWaitMs(), qint64(0));
    }

    // The master password, which resets the PIN, is limited the same way, on its own count: a
    // forgotten PIN can still be reset while its wait runs.
    void masterPasswordIsLimitedToo() {
        QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-15T10:00:00"), Qt::ISODate);
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        runTask(tz::security::setMasterPassword(repo, QStringLiteral("Сова и ключ")));
        const tz::NowSource clock = [&now] { return now; };
        auto lock = std::make_unique<LockService>(noBiometricPrompt(), clock);
        // Four failures through resetPin() and the fifth through verifyMasterPassword() give one
        // wait, so the two share a count.
        for (int i = 0; i < 4; ++i)
            QVERIFY(!runTask(lock->resetPin(QStringLiteral("сова"), QStringLiteral("2468"), repo)));
        QCOMPARE(lock->masterPasswordWaitMs(), qint64(0));
        QVERIFY(!runTask(lock->verifyMasterPassword(QStringLiteral("сова"), repo)));
        QCOMPARE(lock->masterPasswordWaitMs(), qint64(30'000));
        QCOMPARE(lock->pinWaitMs(), qint64(0));

        QVERIFY(!runTask(lock->resetPin(QStringLiteral("Сова и ключ"), QStringLiteral("2468"), repo)));
        QVERIFY(!runTask(lock->verifyMasterPassword(QStringLiteral("Сова и ключ"), repo)));
        QVERIFY(!lock->isUnlocked());
        lock = std::make_unique<LockService>(noBiometricPrompt(), clock);
        QCOMPARE(lock->masterPasswordWaitMs(), qint64(30'000));

        // Wrong PINs meanwhile count for the PIN only.
        for (int i = 0; i < 5; ++i)
            QVERIFY(!runTask(lock->verifyPin(QStringLiteral("0000"), repo)));
        QCOMPARE(lock->pinWaitMs(), qint64(30'000));
        now = now.addSecs(30);
        QCOMPARE(lock->masterPasswordWaitMs(), qint64(0));
        QVERIFY(runTask(lock->resetPin(QStringLiteral("Сова и ключ"), QStringLiteral("2468"), repo)));
        QVERIFY(lock->isUnlocked());
        // A successful reset leaves no key with wrong_ in its name, so the PIN's five failures are
        // forgotten as well and the new PIN is checked at once below.
        QCOMPARE(tz::userPreferences()->allKeys().filter(QStringLiteral("wrong_")), QStringList());
        lock->lock();
        QVERIFY(runTask(lock->verifyPin(QStringLiteral("2468"), repo)));
    }

    void biometrics() {
        LockService desktop;
        QSignalSpy changed(&desktop, &LockService::changed);
        QVERIFY(!runTask(desktop.isBiometricAvailable()));
        QVERIFY(!runTask(desktop.authenticateWithBiometrics()));
        QCOMPARE(desktop.errorMessage(), LockService::biometricUnavailableText);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!desktop.isUnlocked());

        auto prompt = std::make_shared<FakePrompt>();
        LockService withPrompt(prompt);
        prompt->answer = FakePrompt::Answer::No;
        QVERIFY(!runTask(withPrompt.authenticateWithBiometrics()));
        QCOMPARE(withPrompt.errorMessage(), LockService::biometricFailedText);
        // An error in the prompt is turned into a message holding its text and a false result; it
        // does not reach the caller.
        prompt->answer = FakePrompt::Answer::Error;
        QVERIFY(!runTask(withPrompt.authenticateWithBiometrics()));
        QCOMPARE(withPrompt.errorMessage(), QStringLiteral("Ошибка биометрии: датчик занят"));
        prompt->answer = FakePrompt::Answer::Yes;
        QVERIFY(runTask(withPrompt.authenticateWithBiometrics()));
        QVERIFY(withPrompt.isUnlocked());
        QCOMPARE(prompt->reason, LockService::authReason);
    }
};

QTEST_GUILESS_MAIN(LockServiceTest)
#include "tst_lockservice.moc"
