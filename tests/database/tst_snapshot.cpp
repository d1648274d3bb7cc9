#include "core/errors.h"
#include "database/connection.h"
#include "database/practicedatabase.h"
#include "database/snapshot.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>
#include <thread>

using namespace tz::db;
using tz::test::await;

namespace {

QStringList pragmaAnswer(const QString &file, const char *sql, const char *countSql, qint64 *count) {
    sqlite3 *db = openSqliteFile(file, true);
    QStringList out;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (countSql) {
        sqlite3_prepare_v2(db, countSql, -1, &st, nullptr);
        *count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return out;
}

// Bytes 18 and 19 of the header: 1 and 1 for a file in rollback-journal mode.
QByteArray modeBytes(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(20).mid(18, 2);
}

QStringList besides(const QString &file) {
    QStringList out;
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        if (QFileInfo::exists(file + QLatin1String(suffix)))
            out << QLatin1String(suffix);
    return out;
}

} // namespace

class TestSnapshot : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Batches of 25 rows commit on another connection while copies are taken through the
    // handle's worker: every copy is intact and holds whole batches only.
    void copiesTakenDuringWritesAreConsistent() {
        const QString file = m_dir.filePath(QStringLiteral("practice.db"));
        auto db = PracticeDatabase::onWorker([file] { return file; });
        // The table has to exist before the writer starts, since its inserts go through a
        // connection of their own.
        await(db->run([](SqlExecutor &ex) { ex.executeScript(QStringLiteral("CREATE TABLE filler(batch INTEGER, data BLOB)")); }));

        std::atomic<bool> stop{false};
        std::atomic<int> batches{0};
        std::thread writer([&] {
            sqlite3 *w = openSqliteFile(file);
            sqlite3_exec(w, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
            const QByteArray blob(3000, 'x');
            for (int batch = 0; !stop; ++batch) {
                sqlite3_exec(w, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                for (int i = 0; i < 25; ++i) {
                    sqlite3_stmt *st = nullptr;
                    sqlite3_prepare_v2(w, "INSERT INTO filler VALUES (?, ?)", -1, &st, nullptr);
                    sqlite3_bind_int(st, 1, batch);
                    // SQLITE_STATIC makes SQLite use the buffer without copying it; blob outlives
                    // each statement, which is finalized within the loop.
                    sqlite3_bind_blob(st, 2, blob.constData(), int(blob.size()), SQLITE_STATIC);
                    sqlite3_step(st);
                    sqlite3_finalize(st);
                }
                // Counts the commits that went through; a failed one is rolled back so that the
                // next BEGIN does not meet an open transaction.
                if (sqlite3_exec(w, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                    ++batches;
                else
                    sqlite3_exec(w, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_sleep(1); // as a program that writes often, not one that never lets go
            }
            sqlite3_close_v2(w);
        });

        QList<qint64> counts;
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(15);
            const QString copy = m_dir.filePath(QStringLiteral("copy%1.db").arg(i));
            await(writeSnapshot(*db, copy));
            qint64 rows = 0;
            const QStringList check = pragmaAnswer(copy, "PRAGMA integrity_check", "SELECT count(*) FROM filler", &rows);
            QCOMPARE(check, QStringList{QStringLiteral("ok")});
            // A copy that caught part of a transaction would break this: 40 rows leave 15. The -1
            // of a failed count leaves -1 and fails too.
            QCOMPARE(rows % 25, 0);
            counts << rows;
        }
        stop = true;
        writer.join();
        QVERIFY2(batches > 12, "the writer kept writing");
        // Later copies must hold newer commits, so a handle stuck on one old state would fail
        // here.
        QVERIFY(counts.last() > counts.first());
        await(db->closeDatabase());
    }

    // The working connection's newest commits sit in its write-ahead log: a copy holds them and
    // is one file in rollback mode; once the worker has been idle a while the file alone holds
    // them; closing leaves the file alone, in rollback mode.
    void theLogNeverTravels() {
        const QString file = m_dir.filePath(QStringLiteral("logged.db"));
        auto db = PracticeDatabase::onWorker([file] { return file; });
        await(db->run([](SqlExecutor &ex) {
            ex.executeScript(QStringLiteral("CREATE TABLE notes(x); INSERT INTO notes VALUES (1), (2)"));
        }));
        QCOMPARE(besides(file), (QStringList{"-wal", "-shm"}));
        // Shows that the log holds data at this point, without which the copy below would prove
        // little.
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);

        const QString copy = m_dir.filePath(QStringLiteral("logged-copy.db"));
        await(writeSnapshot(*db, copy));
        QCOMPARE(modeBytes(copy), QByteArray("\x01\x01"));
        QCOMPARE(besides(copy), QStringList());
        qint64 rows = 0;
        QCOMPARE(pragmaAnswer(copy, "PRAGMA integrity_check", "SELECT count(*) FROM notes", &rows),
                 QStringList{QStringLiteral("ok")});
        QCOMPARE(rows, 2);

        // Copying the bytes before the log is emptied could miss the rows, since QFile::copy takes
        // no -wal file along.
        QVERIFY(tz::test::waitUntil([&] { return QFileInfo(file + QStringLiteral("-wal")).size() == 0; }, 5000));
        const QString bytesOnly = m_dir.filePath(QStringLiteral("bytes-only.db"));
        QVERIFY(QFile::copy(file, bytesOnly));
        QCOMPARE(pragmaAnswer(bytesOnly, "PRAGMA integrity_check", "SELECT count(*) FROM notes", &rows),
                 QStringList{QStringLiteral("ok")});
        QCOMPARE(rows, 2);

        // Gives the log a new commit, so that closing has something to move into the file: two
        // rows become three.
        await(db->run([](SqlExecutor &ex) { ex.executeScript(QStringLiteral("INSERT INTO notes VALUES (3)")); }));
        await(db->closeDatabase());
        QCOMPARE(besides(file), QStringList());
        QCOMPARE(modeBytes(file), QByteArray("\x01\x01"));
        QCOMPARE(pragmaAnswer(file, "PRAGMA integrity_check", "SELECT count(*) FROM notes", &rows),
                 QStringList{QStringLiteral("ok")});
        QCOMPARE(rows, 3);
    }

    void refusesAnExistingFileAndATransaction() {
        const QString file = m_dir.filePath(QStringLiteral("small.db"));
        auto db = PracticeDatabase::onWorker([file] { return file; });
        const QString taken = m_dir.filePath(QStringLiteral("taken.db"));
        QFile f(taken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        // The refusal must come as an exception, and the bytes read back below show that the file
        // was neither replaced nor truncated.
        QVERIFY(!tz::test::thrownText([&] { await(writeSnapshot(*db, taken)); }).isEmpty());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));

        const QString inside = m_dir.filePath(QStringLiteral("inside.db"));
        // This overload takes the raw handle and runs inside the transaction's callback, so the
        // copy is attempted while the transaction is open; the exception comes out through await.
        const QString text = tz::test::thrownText([&] {
            await(db->transaction([inside](SqlExecutor &ex) { writeSnapshot(ex.handle(), inside); }));
        });
        QVERIFY(text.contains(QStringLiteral("не завершена")));
        QVERIFY(!QFileInfo::exists(inside));

        // No handle at all: the file itself through a connection of its own.
        await(db->closeDatabase());
        const QString fromFile = m_dir.filePath(QStringLiteral("fromfile.db"));
        writeFileSnapshot(file, fromFile);
        qint64 tables = 0;
        QCOMPARE(pragmaAnswer(fromFile, "PRAGMA integrity_check",
                              "SELECT count(*) FROM sqlite_master WHERE type = 'table'", &tables),
                 QStringList{QStringLiteral("ok")});
        // The test created no table, so these come from opening the database itself; a copy
        // without its schema would fail.
        QVERIFY(tables >= 7);
    }
};

QTEST_GUILESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
