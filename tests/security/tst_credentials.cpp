/*
 * Checks how the PIN and the master password in the therapist profile are stored, compared and
 * moved to Argon2id, on a real database. A test puts a stored form into the row by SQL or through
 * the storing functions, runs the check to its end with runTask, and reads the row back to see
 * what the check left there. A match against an older form rewrites it as Argon2id, while a
 * refusal leaves it as it was. The default PIN lives in the user preferences, outside the
 * database, so it is cleared before each test.
 */
#include "core/preferences.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "taskwait.h"

#include <QStandardPaths>
#include <QTest>

using namespace tz::db;
using namespace tz::security;
using tz::test::runTask;

namespace {
// Bytes 0..15 in Base64, and SHA-256("Пароль123" + that text) as the older versions stored it.
const QString kOldSalt = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
// Written out and not computed, so a change to the old hashing rule shows up here as a mismatch;
// stored hashes would otherwise stop matching unnoticed.
const QString kOldHash = QStringLiteral("2a78d9e1d5d3c4df7121f6e2c380eb62403f537e9f80b664aac5070dfcbbad25");
} // namespace

class CredentialsTest : public QObject {
    Q_OBJECT

    TherapistProfileData profile(tz::test::RepoFixture &f) { return f.row<TherapistProfileData>(1); }
    // The text goes into the statement as it is, so string values must bring their own quotes. It
    // changes the row with id 1, the one profile() reads.
    void setColumns(tz::test::RepoFixture &f, const QString &assignments) {
        f.sql(QStringLiteral("UPDATE therapist_profile SET ") + assignments + QStringLiteral(" WHERE id = 1"));
    }

private slots:
    // Runs before the first init(), so the standard paths already point to Qt's test locations
    // when the preferences are first used.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before every test and every data row. Without it the 1357 that
    // defaultPinWithoutProfileRow saves would still be the default afterwards.
    void init() { tz::userPreferences()->remove(QStringLiteral("security/default_pin")); }

    void oldMasterPasswordFormMatchesItsRule() {
        QCOMPARE(hashMasterPassword(QStringLiteral("Пароль123"), kOldSalt), kOldHash);
        const QString salt = generateSalt();
        // 16 bytes in Base64 take 6 groups of 4 characters, padding included, which gives 24.
        QCOMPARE(salt.size(), 24);
        QCOMPARE(QByteArray::fromBase64(salt.toLatin1()).size(), 16);
        QVERIFY(salt != generateSalt());
    }

    void pin_data() {
        QTest::addColumn<QString>("stored"); // "argon:" + PIN means the Argon2id form of that PIN
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("opens");
        QTest::newRow("plain") << "4719" << "4719" << true;
        QTest::newRow("plain wrong") << "4719" << "4718" << false;
        // Blanks are not trimmed from what was entered, for the plain form and the Argon2id form
        // alike.
        QTest::newRow("plain leading blank") << "4719" << " 4719" << false;
        QTest::newRow("plain trailing blank") << "4719" << "4719 " << false;
        QTest::newRow("plain empty") << "4719" << "" << false;
        QTest::newRow("argon") << "argon:2580" << "2580" << true;
        QTest::newRow("argon wrong") << "argon:2580" << "2581" << false;
        QTest::newRow("argon blank") << "argon:2580" << "2580 " << false;
        // The check compares whatever is stored and asks for no four digits; that rule belongs to
        // isValidPin, which refuses letters.
        QTest::newRow("cyrillic old form") << "пин1" << "пин1" << true;
    }
    void pin() {
        QFETCH(QString, stored);
        QFETCH(QString, entered);
        QFETCH(bool, opens);
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        const bool argon = stored.startsWith(QLatin1String("argon:"));
        // mid(6) cuts off "argon:", so "argon:2580" is stored as the hash of "2580".
        const QString storedValue = argon ? hashSecret(stored.mid(6)) : stored;
        f.exec([storedValue](SqlExecutor &ex) {
            ex.execute(QStringLiteral("UPDATE therapist_profile SET pin_code = ?"), {SqlValue(storedValue)});
        });
        QCOMPARE(runTask(checkPin(repo, entered)), opens);
        const QString after = profile(f).pinCode;
        if (opens) {
            // Whatever the form was, the Argon2id form is stored afterwards and still opens.
            QVERIFY(isArgon2Hash(after));
            QVERIFY(verifySecret(after, entered));
        } else {
            // A wrong entry must not convert the row: a plain PIN stays plain until the right one
            // is entered.
            QCOMPARE(after, storedValue);
        }
    }

    void defaultPinWithoutProfileRow() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.sql(QStringLiteral("DELETE FROM therapist_profile"));
        // With no row and no saved preference the built-in 4719 applies. Once the preference is
        // set to 1357 it replaces 4719 and does not open beside it.
        QVERIFY(runTask(checkPin(repo, QStringLiteral("4719"))));
        QVERIFY(!runTask(checkPin(repo, QStringLiteral("4719 "))));
        tz::userPreferences()->setValue(QStringLiteral("security/default_pin"), QStringLiteral("1357"));
        QVERIFY(runTask(checkPin(repo, QStringLiteral("1357"))));
        QVERIFY(!runTask(checkPin(repo, QStringLiteral("4719"))));
        // There is no row to rewrite, and a successful check must not create one.
        QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM therapist_profile")), 0);
    }

    void storedPinIsHashed() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        // The leading zeros matter: handled as a number, 0042 would turn into 42.
        runTask(storePin(repo, QStringLiteral("0042")));
        const QString stored = profile(f).pinCode;
        QVERIFY(isArgon2Hash(stored));
        QVERIFY(!stored.contains(QLatin1String("0042")));
        QVERIFY(runTask(checkPin(repo, QStringLiteral("0042"))));
        QVERIFY(!runTask(checkPin(repo, QStringLiteral("4719"))));
    }

    void pinShape_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("valid");
        QTest::newRow("four digits") << "0042" << true;
        QTest::newRow("three") << "123" << false;
        QTest::newRow("five") << "12345" << false;
        QTest::newRow("blank") << " 123" << false;
        QTest::newRow("letters") << "12a4" << false;
        // Unicode counts these four characters as digits, so a test by QChar::isDigit would accept
        // them. Only 0 to 9 are valid.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢٣٤") << false;
    }
    void pinShape() {
        QFETCH(QString, pin);
        QFETCH(bool, valid);
        QCOMPARE(isValidPin(pin), valid);
    }

    void masterPassword_data() {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("tried");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "secret-word" << "secret-word" << true;
        QTest::newRow("other") << "secret-word" << "Secret-word" << false;
        QTest::newRow("cyrillic") << "Пароль123" << "Пароль123" << true;
        QTest::newRow("cyrillic case") << "Пароль123" << "пароль123" << false;
        QTest::newRow("leading blank") << "secret-word" << " secret-word" << false;
        QTest::newRow("blanks kept") << " secret-word " << " secret-word " << true;
        QTest::newRow("empty") << "secret-word" << "" << false;
    }
    void masterPassword() {
        QFETCH(QString, set);
        QFETCH(QString, tried);
        QFETCH(bool, matches);
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        // Nothing has been set yet, so neither the empty text nor the password about to be set may
        // match.
        QVERIFY(!runTask(checkMasterPassword(repo, QString())));
        QVERIFY(!runTask(checkMasterPassword(repo, set)));
        runTask(setMasterPassword(repo, set));
        const TherapistProfileData p = profile(f);
        QVERIFY(isArgon2Hash(p.masterPasswordHash.value_or(QString())));
        // The Argon2id text brings its own salt, as verifySecret needs nothing else, so the salt
        // column only holds a marker.
        QCOMPARE(p.masterPasswordSalt, std::optional<QString>(kArgon2SaltMarker));
        QCOMPARE(runTask(checkMasterPassword(repo, tried)), matches);
    }

    void settingTwiceStoresNewHashes() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        runTask(setMasterPassword(repo, QStringLiteral("один-два-три")));
        const auto first = profile(f).masterPasswordHash;
        runTask(setMasterPassword(repo, QStringLiteral("один-два-три")));
        // Each hash gets a fresh salt, so the same password gives a different text, and the newer
        // one still matches.
        QVERIFY(profile(f).masterPasswordHash != first);
        QVERIFY(runTask(checkMasterPassword(repo, QStringLiteral("один-два-три"))));
    }

    void oldMasterPasswordIsAcceptedAndRewritten() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        setColumns(f, QStringLiteral("master_password_hash = '%1', master_password_salt = '%2'").arg(kOldHash, kOldSalt));
        // The wrong case is tried first, while the old form is still stored, to show that a
        // refusal does not rewrite it.
        QVERIFY(!runTask(checkMasterPassword(repo, QStringLiteral("пароль123"))));
        QCOMPARE(profile(f).masterPasswordHash, std::optional<QString>(kOldHash));

        QVERIFY(runTask(checkMasterPassword(repo, QStringLiteral("Пароль123"))));
        const TherapistProfileData p = profile(f);
        QVERIFY(isArgon2Hash(p.masterPasswordHash.value_or(QString())));
        QCOMPARE(p.masterPasswordSalt, std::optional<QString>(kArgon2SaltMarker));
        // The second check runs against the rewritten form, so this shows that the new hash was
        // made from the right password.
        QVERIFY(runTask(checkMasterPassword(repo, QStringLiteral("Пароль123"))));
        QVERIFY(!runTask(checkMasterPassword(repo, QStringLiteral("Пароль12"))));
    }

    void halfSetMasterPasswordNeverMatches() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        // The password itself is right here, but a hash without its salt counts as no password.
        // The second half turns it round: a salt without a hash.
        setColumns(f, QStringLiteral("master_password_hash = '%1', master_password_salt = NULL").arg(kOldHash));
        QVERIFY(!runTask(checkMasterPassword(repo, QStringLiteral("Пароль123"))));
        setColumns(f, QStringLiteral("master_password_hash = NULL, master_password_salt = '%1'").arg(kOldSalt));
        QVERIFY(!runTask(checkMasterPassword(repo, QString())));
    }

    // What older releases could leave behind: a hash of a short or empty password, or empty
    // columns. None of them lets a short or empty field through.
    void shortOrEmptyMasterPassword_data() {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("tried");
        QTest::addColumn<bool>("matches");
        const QString emptyHash = hashMasterPassword(QString(), kOldSalt);
        const QString shortHash = hashMasterPassword(QStringLiteral("1234567"), kOldSalt);
        QTest::newRow("old hash of the empty password") << emptyHash << kOldSalt << "" << false;
        QTest::newRow("same, blanks typed") << emptyHash << kOldSalt << "        " << false;
        QTest::newRow("old hash of 7 characters") << shortHash << kOldSalt << "1234567" << false;
        // Two blanks on each side make 11 characters, enough by length. Trimming before hashing
        // would give "1234567" and a match, so the text must be taken as typed.
        QTest::newRow("same, padded to 11") << shortHash << kOldSalt << "  1234567  " << false;
        QTest::newRow("Argon2id of the empty password") << hashSecret(QString()) << kArgon2SaltMarker << "" << false;
        // The hash does fit this password with an empty salt, and it is still refused: an empty
        // salt is treated as a missing one.
        QTest::newRow("empty salt") << hashMasterPassword(QStringLiteral("12345678"), QString()) << ""
                                    << "12345678" << false;
        QTest::newRow("empty hash and salt") << "" << "" << "" << false;
        // The shortest length that passes: 8 characters match where 7 did not, with the same old
        // hash and salt.
        QTest::newRow("8 characters still match")
            << hashMasterPassword(QStringLiteral("12345678"), kOldSalt) << kOldSalt << "12345678" << true;
    }
    void shortOrEmptyMasterPassword() {
        QFETCH(QString, hash);
        QFETCH(QString, salt);
        QFETCH(QString, tried);
        QFETCH(bool, matches);
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.exec([hash, salt](SqlExecutor &ex) {
            ex.execute(QStringLiteral("UPDATE therapist_profile SET master_password_hash = ?, master_password_salt = ?"),
                       {SqlValue(hash), SqlValue(salt)});
        });
        QCOMPARE(runTask(checkMasterPassword(repo, tried)), matches);
        // Compared only after a refusal, because a match replaces the old hash with an Argon2id
        // one.
        if (!matches)
            QCOMPARE(profile(f).masterPasswordHash, std::optional<QString>(hash));
    }

    void readFailureReachesCaller() {
        tz::test::RepoFixture f;
        ProfileRepository repo(f.db);
        f.sql(QStringLiteral("DROP TABLE therapist_profile"));
        // At 11 characters the password passes the length rule, so the check does reach the table.
        // A failed read must surface as an error and not look like a wrong password, nor, for the
        // PIN, like a missing row that brings in the default.
        QVERIFY(!tz::test::thrownText([&] { runTask(checkMasterPassword(repo, QStringLiteral("long enough"))); }).isEmpty());
        QVERIFY(!tz::test::thrownText([&] { runTask(checkPin(repo, QStringLiteral("4719"))); }).isEmpty());
    }
};

// No widgets are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(CredentialsTest)
#include "tst_credentials.moc"
