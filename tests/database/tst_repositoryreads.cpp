/*
 * Checks typed reads against a real SQLite file: lists mapped to records, a watch that delivers
 * again after a write, and the SELECT text built for whole records. The tests that touch data
 * build a RepoFixture, change its file with raw SQL and read back through the typed calls. Where a
 * second connection is needed, it opens the fixture's path and is closed once its part is done.
 */
#include "database/repository.h"
#include "repofixture.h"

using namespace tz::db;
using tz::test::await;

// The reads the repositories are built on: rows mapped as they are read, and the SQL of whole
// records.
class TestRepositoryReads : public QObject {
    Q_OBJECT

private slots:
    void rowsAreMappedAsTheyAreRead() {
        tz::test::RepoFixture f;
        for (const char *name : {"Анна", "Борис", "Вера"})
            f.client(name);
        const QList<Client> clients = await(repo::getList<Client>(*f.db, Select::from<Client>().orderBy({asc(col(&Client::id))})));
        QCOMPARE(clients.size(), 3);
        // The inserts get ids 1 to 3, so the last client by id must equal row 3 read on its own.
        QCOMPARE(clients.last(), f.row<Client>(3));

        // A row that cannot be mapped fails the read and leaves no statement running: another
        // connection can still write to the file.
        f.sql("UPDATE clients SET is_deleted = 'abc' WHERE id = 2");
        const QString error = tz::test::thrownText([&] { await(repo::getList<Client>(*f.db, Select::from<Client>())); });
        QVERIFY(error.contains("isDeleted"));
        const auto other = PracticeDatabase::direct(f.path());
        // One changed row proves the write went through. It also repairs row 2, so the first
        // connection can list three clients again below.
        QCOMPARE(await(other->run([](SqlExecutor &ex) {
                     return ex.execute("UPDATE clients SET is_deleted = 0 WHERE id = 2");
                 })), 1);
        await(other->closeDatabase());
        QCOMPARE(await(repo::getList<Client>(*f.db, Select::from<Client>())).size(), 3);
    }

    void lookupIndexesAreMadeAtOpen() {
        tz::test::RepoFixture f;
        // A file from elsewhere without them gets them at its next opening.
        f.sql("DROP INDEX idx_sessions_client; DROP INDEX idx_sessions_date; DROP INDEX idx_sessions_finance; "
              "DROP INDEX idx_images_session");
        await(f.db->closeDatabase());
        const auto reopened = PracticeDatabase::direct(f.path());
        const auto rows = await(reopened->run([](SqlExecutor &ex) {
            // SQLite's own automatic indexes have names beginning with sqlite_, so the pattern
            // leaves them out.
            return ex.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
        }));
        QStringList names;
        for (const SqlRow &r : rows)
            names << r.at(0).toText();
        QCOMPARE(names, (QStringList{"idx_images_session", "idx_sessions_client", "idx_sessions_date", "idx_sessions_finance"}));
        await(reopened->closeDatabase());
    }

    void emptyingATableRedeliversItsWatches() {
        tz::test::RepoFixture f;
        QObject owner;
        auto *w = repo::watchList<WorkingHour>(*f.db, Select::from<WorkingHour>(), &owner);
        QCOMPARE(tz::test::nextValue(w).size(), 7);
        // SQLite may carry out a DELETE without WHERE as a truncation, which does not call an
        // update hook for the rows. The count must still be 7 and the watch must still deliver the
        // empty list.
        QCOMPARE(f.exec([](SqlExecutor &ex) { return ex.execute("DELETE FROM working_hours"); }), 7);
        QVERIFY(tz::test::nextValue(w, 1).isEmpty());
        // Dropping still drops.
        f.sql("CREATE TABLE scratch (a INTEGER); INSERT INTO scratch VALUES (1); DROP TABLE scratch;"
              "CREATE VIEW names AS SELECT full_name FROM clients; DROP VIEW names");
        QCOMPARE(f.count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('scratch', 'names')"), 0);
    }

    void wholeRecordsAreSelectedUnderTheirKeys() {
        const QString plain = Select::from<Category>().sql();
        QCOMPARE(plain, QStringLiteral("SELECT categories.id AS \"id\", categories.name AS \"name\", categories.description AS "
                                       "\"description\", categories.color_hex AS \"color_hex\", categories.updated_at AS "
                                       "\"updated_at\" FROM categories"));
        // With two tables the key carries the table name, since id and updated_at occur in both
        // and would clash. The join condition 1 is true for every pair; only the column list
        // matters here.
        const QString joined =
            Select::from<ScheduleException>().join<Category>(JoinKind::Inner, Expr::raw("1")).sql();
        QVERIFY(joined.startsWith("SELECT schedule_exceptions.id AS \"schedule_exceptions.id\", "));
        QVERIFY(joined.contains("categories.updated_at AS \"categories.updated_at\" FROM schedule_exceptions INNER JOIN"));
    }
};

QTEST_GUILESS_MAIN(TestRepositoryReads)
#include "tst_repositoryreads.moc"
