#include "../database/repofixture.h"
#include "app/lockservice.h"
#include "database/credentials.h"
#include "database/preferences.h"
#include "database/secrethash.h"
#include "taskwait.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace tz::app;
using tz::db::ProfileRepository;
using tz::test::runTask;

namespace {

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
        QVERIFY(tz::db::isArgon2Hash(f.row<tz::db::TherapistProfileData>(1).pinCode));
        lock.lock();
        QVERIFY(!lock.isUnlocked());
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("3141"), repo)));
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("3142"), repo)));
        QVERIFY(lock.isUnlocked()); // a failed check leaves the state as it was

        const int before = changed.count();
        lock.lock();
        lock.lock();
        QCOMPARE(changed.count(), before + 2);
        QCOMPARE(lock.errorMessage(), QString());
    }

    void defaultPinOnlyWithoutRow() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.sql(QStringLiteral("DELETE FROM therapist_profile"));
        LockService lock;
        QVERIFY(!runTask(lock.verifyPin(QStringLiteral("0000"), repo)));
        QVERIFY(runTask(lock.verifyPin(QStringLiteral("4719"), repo)));
    }

    void failingReadUnlocksNothing() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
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

        runTask(tz::db::setMasterPassword(repo, QStringLiteral("Сова и ключ")));
        QVERIFY(!runTask(lock.resetPin(QStringLiteral("сова и ключ"), QStringLiteral("2468"), repo)));
        QCOMPARE(lock.errorMessage(), LockService::wrongMasterPasswordText);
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
        const QString salt = tz::db::generateSalt();
        const QString hash = tz::db::hashMasterPassword(QString(), salt);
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
        runTask(tz::db::setMasterPassword(repo, QStringLiteral("пароль-сова")));
        f.sql(QStringLiteral("CREATE TRIGGER no_pin BEFORE UPDATE OF pin_code ON therapist_profile "
                             "BEGIN SELECT RAISE(ABORT, 'read-only'); END;"));
        LockService lock;
        QVERIFY(!tz::test::thrownText([&] {
                     runTask(lock.resetPin(QStringLiteral("пароль-сова"), QStringLiteral("1111"), repo));
                 }).isEmpty());
        QVERIFY(!lock.isUnlocked());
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
