/*
 * Checks how the AI key moves from the therapist_profile column into a secure store, and how it is
 * saved there. Each test makes its own in-memory store, and those that call read also make a
 * database fixture; runTask waits for the asynchronous result. A read both returns the key and
 * tidies up, so the tests look at the returned value, the store and the column afterwards.
 */
#include "ai/apikeystore.h"
#include "memorysecurestore.h"
#include "repofixture.h"
#include "taskwait.h"

#include <QTest>

using namespace tz;
using namespace tz::ai;
using tz::test::runTask;

class ApiKeyStoreTest : public QObject {
    Q_OBJECT

    std::optional<QString> column(tz::test::RepoFixture &f) { return f.row<db::TherapistProfileData>(1).aiApiKey; }
    // Writes the column with plain SQL, so the text arrives exactly as given, blanks included. The
    // statement has no WHERE and touches every profile row.
    void setColumn(tz::test::RepoFixture &f, const QString &key) {
        f.exec([key](db::SqlExecutor &ex) {
            ex.execute(QStringLiteral("UPDATE therapist_profile SET ai_api_key = ?"), {db::SqlValue(key)});
        });
    }

private slots:
    void keyInDatabaseMovesIntoStore() {
        tz::test::RepoFixture f;
        auto store = std::make_shared<test::MemorySecureStore>();
        setColumn(f, QStringLiteral(" AIza-old "));
        QCOMPARE(runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)),
                 std::optional<QString>(QStringLiteral("AIza-old")));
        // The move trims the key before storing it, and the column becomes NULL, so the key no
        // longer lies in the database.
        QCOMPARE(store->values().value(AiApiKeyStore::kStoreKey), QStringLiteral("AIza-old"));
        QCOMPARE(column(f), std::optional<QString>());
        // Read again: from the store alone.
        QCOMPARE(runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)),
                 std::optional<QString>(QStringLiteral("AIza-old")));
    }

    void storeWinsAndColumnIsClearedAnyway() {
        tz::test::RepoFixture f;
        auto store = std::make_shared<test::MemorySecureStore>();
        // Both places hold a key now. The stored one is returned and must not be overwritten by
        // the older column value.
        store->put(AiApiKeyStore::kStoreKey, QStringLiteral("AIza-new"));
        setColumn(f, QStringLiteral("AIza-old"));
        QCOMPARE(runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)),
                 std::optional<QString>(QStringLiteral("AIza-new")));
        QCOMPARE(column(f), std::optional<QString>());
    }

    void noKeyAnywhere() {
        tz::test::RepoFixture f;
        auto store = std::make_shared<test::MemorySecureStore>();
        QCOMPARE(runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)), std::optional<QString>());
        // A column of blanks counts as no key: nothing is written to the store, yet the column is
        // still reset to NULL.
        setColumn(f, QStringLiteral("   "));
        QCOMPARE(runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)), std::optional<QString>());
        QVERIFY(store->values().isEmpty());
        QCOMPARE(column(f), std::optional<QString>());
    }

    void failingStoreKeepsTheColumn() {
        tz::test::RepoFixture f;
        auto store = std::make_shared<test::MemorySecureStore>();
        setColumn(f, QStringLiteral("AIza-old"));
        // Set after the column is filled, so that the read meets a failing store. The error must
        // reach the caller, and the column must keep its value, being the only copy of the key.
        store->setFailing(true);
        QVERIFY(!tz::test::thrownText([&] { runTask(AiApiKeyStore::read(db::ProfileRepository(f.db), store)); })
                     .isEmpty());
        QCOMPARE(column(f), std::optional<QString>(QStringLiteral("AIza-old")));
    }

    void saveTrimsAndEmptyRemoves() {
        auto store = std::make_shared<test::MemorySecureStore>();
        runTask(AiApiKeyStore::save(QStringLiteral("  AIza-k \n"), store));
        QCOMPARE(store->values().value(AiApiKeyStore::kStoreKey), QStringLiteral("AIza-k"));
        // Text that is blank after trimming removes the entry instead of storing an empty key.
        runTask(AiApiKeyStore::save(QStringLiteral(" "), store));
        QVERIFY(store->values().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ApiKeyStoreTest)
#include "tst_apikeystore.moc"
