/*
 * Drives a DatabaseManager against real SQLite files in a temporary home and checks what is left
 * on disk, in the log and behind the handles. A test lays out the working, replacement or
 * safety-copy file and schedules the file operations that should fail. It then builds the manager,
 * starts a query or a reload, and compares the result. The fake file system and the delay are
 * shared with the manager, so a test can force a failed step and read back the pauses requested. A
 * reload that is started but not yet awaited is how the tests place queries in the middle of it.
 */
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "faultyfilesystem.h"
#include "oldschemafile.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "taskwait.h"
#include "testsupport.h"

#include "database/snapshot.h"
#include "security/secrethash.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace tz::db;
using tz::test::await;
using tz::test::writeDatabase;
using Op = tz::test::FaultyFileSystem::Op;

namespace {

// A failed open marks the running test as failed but returns from this helper alone, so the
// caller's next statements still run. The bytes reach the disk when f goes out of scope.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened and an empty file both give an empty array, so comparing two
// results does not prove that the file exists.
QByteArray readBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Blocks on the result, and an error of the query comes out of this call, which the tests catch
// with thrownText. System clients are left out, and ordering by id gives insertion order, so
// expected lists can be written as plain literals.
QStringList clientNames(PracticeDatabase &db) {
    return await(db.run([](SqlExecutor &ex) {
        QStringList names;
        for (const SqlRow &r : ex.select("SELECT full_name FROM clients WHERE is_system = 0 ORDER BY id"))
            names << r.at(0).toText();
        return names;
    }));
}

// Reads the file through a handle of its own instead of the manager's, which shows what the file
// itself holds. The close is awaited before returning, so the helper leaves no connection behind.
QStringList clientsInFile(const QString &path) {
    auto db = PracticeDatabase::direct(path);
    const QStringList names = clientNames(*db);
    await(db->closeDatabase());
    return names;
}

// Runs the event loop until the task ends; rethrows its error.
void awaitTask(QCoro::Task<void> &&task) {
    bool done = false;
    std::exception_ptr error;
    // The lambda captures nothing and takes what it needs as parameters: a coroutine frame keeps
    // its parameters, while captures would live in the lambda object. Taking the task by value
    // makes the frame its owner.
    auto runner = [](QCoro::Task<void> t, bool &done, std::exception_ptr &error) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            // The error is parked here, and done is set afterwards on both paths. If it left the
            // coroutine instead, the loop below would wait for a flag that never turns true.
            error = std::current_exception();
        }
        done = true;
    };
    auto running = runner(std::move(task), done, error);
    // On a timeout QVERIFY returns from this function, so the error check below is reached after a
    // finished task and not before.
    QVERIFY(tz::test::waitUntil([&] { return done; }));
    if (error)
        std::rethrow_exception(error);
}

// Hands the insert over and returns without waiting, so a test can let a write overlap a reload
// and look at its outcome later. The name is captured by value because the work may run after the
// caller's string is gone.
QFuture<qint64> startInsertClient(PracticeDatabase &db, const QString &name) {
    return db.run([name](SqlExecutor &ex) { return tz::test::seedClient(ex, name); });
}

// Gives the column as stored, without hashing or checking it, so a PIN in the clear and a hashed
// one can be told apart.
QString storedPin(PracticeDatabase &db) {
    return await(db.run([](SqlExecutor &ex) {
        return ex.select("SELECT pin_code FROM therapist_profile WHERE id = 1").first().at(0).toText();
    }));
}

// Runs a step at every wait the reload asks for (its moments: the pause after the close, the
// pauses between swap attempts), then goes on at once.
class SteppingDelay : public tz::Delay {
public:
    // May stay empty, in which case the waits do nothing. It is called from inside the reload, so
    // whatever it does happens while the reload stands at that very pause.
    std::function<void(int ms)> onWait;
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override {
        if (onWait)
            onWait(int(duration.count()));
        // There is no suspension before this point: the caller of wait goes on without real time
        // passing, and the event loop gets no turn in between.
        co_return;
    }
};

// The lines of the log that start with prefix, in order.
QStringList linesStarting(const tz::test::LogCapture &log, const QString &prefix) {
    // Used in two ways: the size counts how often something happened, and the whole list pins the
    // order of steps.
    QStringList out;
    for (const QString &l : log.lines())
        if (l.startsWith(prefix))
            out << l;
    return out;
}

} // namespace

// Fixture and tests for the manager. QtTest runs the private slots as tests, with init and cleanup
// around each run and around each row of a _data table; the helpers above the slots are therefore
// not tests. Manager objects are locals of the tests, so they are gone before cleanup takes the
// home away.
class TestDatabaseManager : public QObject {
    Q_OBJECT
    std::unique_ptr<tz::test::TempHome> m_home;
    // Collects log lines from init onward. A test that compares exact lines clears it first if its
    // setup has already opened a database.
    std::unique_ptr<tz::test::LogCapture> m_log;
    // Shared with the manager, so failures scheduled here hit the manager's own file operations.
    // failNext takes the operation, the number of failures and, optionally, a piece of the path
    // they apply to.
    std::shared_ptr<tz::test::FaultyFileSystem> m_fs;
    // Keeps the requested pauses in milliseconds and in order, which lets tests check the retry
    // schedule by its numbers.
    std::shared_ptr<tz::test::RecordingDelay> m_delay;
    QString m_dataDir;
    // Paths of the working file, the replacement (temporary) and the safety copy (backup) in
    // m_dataDir. They are names only; a test decides which of the files exist.
    DatabaseFiles m_files;

    // Tests call this once the files are in place and the failures are scheduled, so that even the
    // first file operation of the manager meets them.
    std::shared_ptr<DatabaseManager> makeManager() { return tz::security::makeDatabaseManager(m_fs, m_delay); }
    // The working database holds "Анна"; the replacement, when asked for, "Облако".
    void writeWorkingFiles(bool withReplacement) {
        // The directory does not exist after init, so it has to be made before a database can be
        // written into it.
        QDir().mkpath(m_dataDir);
        writeDatabase(m_files.database, "Анна");
        if (withReplacement)
            writeDatabase(m_files.temporary, "Облако");
    }
    // The older location, directly in Documents and one level above m_dataDir.
    QString rootFile() const { return QDir(m_home->documents()).filePath("sand_therapy.db"); }

private slots:
    // The home comes first because both paths below are derived from its Documents folder. New
    // fakes for each run mean that no scheduled failure or recorded pause carries over from the
    // previous one.
    void init() {
        m_home = std::make_unique<tz::test::TempHome>();
        m_log = std::make_unique<tz::test::LogCapture>();
        m_fs = std::make_shared<tz::test::FaultyFileSystem>();
        m_delay = std::make_shared<tz::test::RecordingDelay>();
        m_dataDir = QDir(m_home->documents()).filePath("TiderestZizoz");
        m_files = DatabaseFiles::in(m_dataDir);
    }
    // Releases in the reverse order of init. The fakes need no reset here, since the next init
    // replaces them.
    void cleanup() {
        m_log.reset();
        m_home.reset();
    }

    void appDirectoryIsCreatedWhenMissing() {
        // Pins the starting point: if the directory were already there, the checks below would not
        // show that the call created it.
        QVERIFY(!QFileInfo::exists(m_dataDir));
        QCOMPARE(getAppDirectory(), m_dataDir);
        QVERIFY(QFileInfo(m_dataDir).isDir());
        QVERIFY(QDir(m_dataDir).removeRecursively());
        getAppDirectory(); // checked again at every call
        QVERIFY(QFileInfo(m_dataDir).isDir());
    }

    // A row says which of the three places hold a database, named by its one client, and which
    // step of the move fails. The client read afterwards then tells which file won.
    void placement_data() {
        QTest::addColumn<QString>("rootClient"); // empty: no file
        QTest::addColumn<QString>("dataClient");
        QTest::addColumn<QString>("bakClient");
        QTest::addColumn<QString>("failingOp"); // "copy" or "remove" on the root's move
        QTest::addColumn<QStringList>("expectedClients");
        QTest::addColumn<bool>("rootRemains");
        QTest::addColumn<bool>("dataFileExists");
        QTest::addColumn<QString>("expectedLog");

        // Ends before the path, because the log is compared by prefix; the rows need not know the
        // temporary directory.
        const QString migrated = "Database: Migrated from root Documents to subfolder: ";
        // With no file anywhere a new one is created: the client list is empty, yet the data file
        // exists. The empty log text means that no log line is checked.
        QTest::newRow("neither") << "" << "" << "" << "" << QStringList() << false << true << "";
        QTest::newRow("root only") << "Корень" << "" << "" << "" << QStringList{"Корень"} << false << true
                                   << migrated;
        QTest::newRow("both") << "Корень" << "Папка" << "" << "" << QStringList{"Папка"} << true << true
                              << "Database: Both root and subfolder DBs exist. Using subfolder version.";
        // A failed copy leaves the root file as the only one, and its client is still read: the
        // manager works on it where it lies, and no data file appears in the subfolder.
        QTest::newRow("root only, copy fails")
            << "Корень" << "" << "" << "copy" << QStringList{"Корень"} << true << false
            << "Database: Migration failed: Exception: Injected copy failure 1: ";
        // Here the copy succeeded and only the clean-up failed, so the move still counts as done.
        // Both files remain and the log reports the migration.
        QTest::newRow("root only, delete fails") << "Корень" << "" << "" << "remove" << QStringList{"Корень"}
                                                 << true << true << migrated;
        QTest::newRow("only a safety copy") << "" << "" << "Спасено" << "" << QStringList{"Спасено"} << false
                                            << true << "Database: Restored safety copy left by an interrupted reload: ";
    }

    void placement() {
        QFETCH(QString, rootClient);
        QFETCH(QString, dataClient);
        QFETCH(QString, bakClient);
        QFETCH(QString, failingOp);
        QFETCH(QStringList, expectedClients);
        QFETCH(bool, rootRemains);
        QFETCH(bool, dataFileExists);
        QFETCH(QString, expectedLog);

        QDir().mkpath(m_dataDir);
        if (!rootClient.isEmpty())
            writeDatabase(rootFile(), rootClient);
        if (!dataClient.isEmpty())
            writeDatabase(m_files.database, dataClient);
        if (!bakClient.isEmpty())
            writeDatabase(m_files.backup, bakClient);
        // The copy failure has no path filter and hits the first copy made, which in this row is
        // the move. The remove failure is tied to the root file, so removing some other file does
        // not use it up.
        if (failingOp == "copy")
            m_fs->failNext(Op::Copy, 1);
        else if (failingOp == "remove")
            m_fs->failNext(Op::Remove, 1, rootFile());

        auto manager = makeManager();
        // The three "root only" rows pass through here too, so the move out of Documents is also
        // held back until the first query. With a data file or a safety copy the check would say
        // nothing about the moment of opening.
        if (dataClient.isEmpty() && bakClient.isEmpty())
            QVERIFY(!QFileInfo::exists(m_files.database)); // nothing opens before the first query
        // This is the first query, the one that places and opens the file. The checks on files and
        // log below depend on it having run.
        QCOMPARE(clientNames(*manager->database()), expectedClients);
        QCOMPARE(QFileInfo::exists(rootFile()), rootRemains);
        QCOMPARE(QFileInfo::exists(m_files.database), dataFileExists);
        // No half-made copy may remain, including in the row where the copy fails. Hidden files
        // are listed as well, so a leftover cannot escape by its name.
        QCOMPARE(QDir(m_dataDir).entryList(QDir::Files | QDir::Hidden).filter(tz::kPartialCopySuffix), QStringList());
        QVERIFY(!QFileInfo::exists(m_files.backup));
        if (!expectedLog.isEmpty())
            QVERIFY2(m_log->anyStartsWith(expectedLog), qPrintable(m_log->lines().join('\n')));
        // A new file gets the seeded rows.
        const auto categories = await(manager->database()->run(
            [](SqlExecutor &ex) { return ex.select("SELECT COUNT(*) FROM categories").first().at(0).intValue(); }));
        QCOMPARE(categories, 3);
    }

    void concurrentFirstQueriesShareOneOpening() {
        // An older file in the Documents folder: it is moved and upgraded exactly once.
        writeDatabase(rootFile(), "Старая");
        {
            // The file has the current tables and is merely labelled version 21. The upgrade
            // therefore meets a column that is already there and logs it, and that log line serves
            // below as a counter of upgrade runs.
            auto db = PracticeDatabase::direct(rootFile());
            await(db->run([](SqlExecutor &ex) { ex.setUserVersion(21); }));
            // Awaited so that this handle is done with the file before the manager moves it.
            await(db->closeDatabase());
        }
        auto manager = makeManager();
        auto db = manager->database();
        QList<QFuture<int>> queries;
        // All four are started before the first result is awaited, so they meet a database that is
        // not open yet. Each must see the finished upgrade, 21 to 23, and not a version in
        // between.
        for (int i = 0; i < 4; ++i)
            queries << db->run([](SqlExecutor &ex) { return ex.userVersion(); });
        for (auto &q : queries)
            QCOMPARE(await(q), 23);
        // One line each for the upgrade and the move: a second opening would add another.
        QCOMPARE(linesStarting(*m_log, "Migration: Column last_interacted_at already exists in sessions").size(), 1);
        QCOMPARE(linesStarting(*m_log, "Database: Migrated from root").size(), 1);
        QCOMPARE(clientNames(*db), QStringList{"Старая"});
    }

    void reloadWithoutReplacement() {
        writeWorkingFiles(false);
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);
        // Holding the old handle keeps the object alive past the reload, so the later comparison
        // of pointers is between two live objects.
        const auto old = manager->database();
        QCOMPARE(clientNames(*old), QStringList{"Анна"});
        // Drops the lines of the first opening, so that the list at the end holds the reload
        // alone.
        m_log->clear();

        // The call already runs the reload up to its first suspension. Leaving it unawaited is
        // what lets the next query fall inside it.
        auto reload = manager->reloadDatabase();
        // A query on the old handle once the reload has begun fails cleanly.
        const QString closedText = tz::test::thrownText([&] { await(old->run([](SqlExecutor &) { return 1; })); });
        QCOMPARE(closedText, "Exception: " + DatabaseManager::replacedText);
        awaitTask(std::move(reload));

        QCOMPARE(changed.size(), 1);
        QVERIFY(manager->database() != old);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        QVERIFY(!QFileInfo::exists(m_files.backup));
        // One pause after the close and none besides, since without a swap there are no attempts
        // to space out.
        QCOMPARE(m_delay->requested(), QList<int>{300});
        // The exact list fixes the order: the connection is closed before the safety copy is made,
        // and the copy exists before the database is opened again.
        QCOMPARE(linesStarting(*m_log, "DatabaseManager:"),
                 (QStringList{"DatabaseManager: Start reload sequence with safety backup",
                              "DatabaseManager: Connection closed",
                              "DatabaseManager: Backup created at " + m_files.backup,
                              "DatabaseManager: No temp file found, re-opening existing DB",
                              "DatabaseManager: Reload complete and verified"}));
    }

    // A replacement file that nobody asked for (left by an interrupted run) is never swapped in
    // by a plain reload: the working file is opened again and the file stays as it is.
    void strayReplacementFileStays() {
        writeWorkingFiles(true);
        // The whole content is kept, so the later comparison shows that the file was neither moved
        // nor opened and changed.
        const QByteArray stray = readBytes(m_files.temporary);
        auto manager = makeManager();
        QSignalSpy announced(manager.get(), &DatabaseManager::aboutToReplace);

        awaitTask(manager->reloadDatabase());

        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        QCOMPARE(announced.size(), 0);
        QCOMPARE(readBytes(m_files.temporary), stray);
        QVERIFY(m_log->contains("DatabaseManager: A replacement file nobody asked for stays where it is: "
                                "sand_therapy.db.tmp"));
        QVERIFY(!m_log->contains("DatabaseManager: Replacing DB with sync temp file..."));
    }

    // The first pause is the 300 ms after the close. Each failed attempt then adds 200 ms times
    // its number: three failures give 200, 400 and 600, and the fourth attempt succeeds.
    void reloadWithReplacement_data() {
        QTest::addColumn<int>("renameFailures");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QStringList>("retryLines");
        // The number counts the attempts still open out of five, so the first failure reports 4
        // and the third reports 2.
        const QString retry = "DatabaseManager: Windows file lock detected, retrying... (%1 left)";
        QTest::newRow("first attempt") << 0 << QList<int>{300} << QStringList();
        QTest::newRow("three failures") << 3 << QList<int>{300, 200, 400, 600}
                                        << QStringList{retry.arg(4), retry.arg(3), retry.arg(2)};
    }

    void reloadWithReplacement() {
        QFETCH(int, renameFailures);
        QFETCH(QList<int>, waits);
        QFETCH(QStringList, retryLines);
        writeWorkingFiles(true);
        // The filter ties the failures to renames of the replacement file. In the first row the
        // count is 0, so nothing fails.
        m_fs->failNext(Op::Rename, renameFailures, ".tmp");
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);

        awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement));

        QCOMPARE(changed.size(), 1);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Облако"});
        QVERIFY(!QFileInfo::exists(m_files.temporary));
        QVERIFY(!QFileInfo::exists(m_files.backup));
        QCOMPARE(m_delay->requested(), waits);
        QCOMPARE(linesStarting(*m_log, "DatabaseManager: Windows file lock"), retryLines);
        QVERIFY(m_log->contains("DatabaseManager: Replacing DB with sync temp file..."));
        QVERIFY(m_log->contains("DatabaseManager: Replacement successful"));
        QVERIFY(!m_log->anyStartsWith("DatabaseManager: CRITICAL"));
        // Never deleted first: the working file existed throughout.
        QCOMPARE(m_fs->callCount(Op::Remove, "sand_therapy.db"), 0);
    }

    // The fifth failure is the last: it is followed by the rollback instead of a pause. That gives
    // four retry lines and four pauses, 200 to 800, after the initial 300.
    void fiveRenameFailuresRollBack() {
        writeWorkingFiles(true);
        m_fs->failNext(Op::Rename, 5, ".tmp");
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);
        const auto old = manager->database();

        const QString error = tz::test::thrownText([&] { awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement)); });

        // The number in the text shows that the error passed on is that of the last attempt, not
        // of the first.
        QVERIFY2(error.startsWith("Exception: Injected rename failure 5: "), qPrintable(error));
        QCOMPARE(m_delay->requested(), (QList<int>{300, 200, 400, 600, 800}));
        QCOMPARE(linesStarting(*m_log, "DatabaseManager: Windows file lock").size(), 4);
        QVERIFY(m_log->contains("DatabaseManager: CRITICAL ERROR during reload: " + error));
        QVERIFY(m_log->contains("DatabaseManager: Attempting rollback..."));
        QVERIFY(m_log->contains("DatabaseManager: Rollback successful, restored from .bak"));
        // A reload that fails after the close still ends with a new handle, so listeners must be
        // told, just as after a success.
        QCOMPARE(changed.size(), 1);
        QVERIFY(manager->database() != old);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        QVERIFY(QFileInfo::exists(m_files.temporary)); // not moved in: stays for a later try
        QVERIFY(!QFileInfo::exists(m_files.backup));
    }

    // A write made just before a reload sits in the working file's log: the reload folds it in
    // before the safety copy is made, and leaves no log or index beside the file that follows,
    // which SQLite would otherwise read into it.
    void reloadFoldsTheLogFirst_data() {
        // Each row ends the reload differently, and names says what the working file must then
        // hold. "Борис" exists only in the write-ahead log at first, so his presence shows that
        // the log was folded in and not lost.
        QTest::addColumn<bool>("withReplacement");
        QTest::addColumn<int>("renameFailures");
        QTest::addColumn<bool>("heldOpen"); // another connection keeps the log from being folded
        QTest::addColumn<QStringList>("names");
        QTest::newRow("reopened") << false << 0 << false << QStringList{"Анна", "Борис"};
        QTest::newRow("replaced") << true << 0 << false << QStringList{"Облако"};
        QTest::newRow("rolled back") << true << 5 << false << QStringList{"Анна", "Борис"};
        // No rename fails here, yet the reload must: with the log not folded, replacing the file
        // would lose what it still holds. The old clients therefore stay.
        QTest::newRow("held open") << true << 0 << true << QStringList{"Анна", "Борис"};
    }

    void reloadFoldsTheLogFirst() {
        QFETCH(bool, withReplacement);
        QFETCH(int, renameFailures);
        QFETCH(bool, heldOpen);
        QFETCH(QStringList, names);
        writeWorkingFiles(withReplacement);
        m_fs->failNext(Op::Rename, renameFailures, ".tmp");
        auto manager = makeManager();
        await(startInsertClient(*manager->database(), "Борис"));
        // Checks the premise. If the write had already reached the main file, the rest of the test
        // would pass without proving anything.
        QVERIFY(QFileInfo(m_files.database + "-wal").size() > 0);
        // Optional, so that the connection can be opened in one row only and dropped at a chosen
        // moment further down.
        std::optional<ReadOnlyFile> reader;
        if (heldOpen) {
            reader.emplace(m_files.database);
            // The query makes the connection really read the file; SQLite puts off much of its
            // work until the first access.
            reader->executor().select("SELECT count(*) FROM clients");
        }

        const QString error = tz::test::thrownText([&] {
            awaitTask(manager->reloadDatabase(withReplacement ? ReloadMode::expectReplacement : ReloadMode::reopen));
        });
        // An error is expected in exactly two rows: five failed renames, or the log held open.
        QCOMPARE(error.isEmpty(), renameFailures == 0 && !heldOpen);
        // The replacement is still there exactly when the reload failed. In the "reopened" row
        // both sides are false: there was no such file and no error.
        QCOMPARE(QFileInfo::exists(m_files.temporary), !error.isEmpty());
        // Must come before the checks on the side files, because an open reader would itself keep
        // the log and its index in place.
        reader.reset();
        QCOMPARE(clientNames(*manager->database()), names);
        await(manager->database()->closeDatabase());
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            QVERIFY2(!QFileInfo::exists(m_files.database + suffix), suffix);
        // Read again from the closed file through a separate handle, so the names come from the
        // main file and not from something the manager still held.
        QCOMPARE(clientsInFile(m_files.database), names);
    }

    // The reasons are parts of the message, and they show which check refused the file, not merely
    // that it was refused.
    void brokenReplacementIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString broken = "не является исправной базой данных: ";
        QTest::newRow("not a database") << "garbage" << "file is not a database";
        // SQLite takes a file of zero bytes for a new, empty database, so it opens without an
        // error. The check for missing tables is what catches it.
        QTest::newRow("empty file") << "empty" << broken + "нет таблиц clients";
        QTest::newRow("table missing") << "table missing" << broken + "нет таблиц schedule_exceptions";
        // working_hours exists from version 2 on.
        QTest::newRow("table of its version missing") << "old, table missing" << broken + "нет таблиц working_hours";
        QTest::newRow("newer schema")
            << "newer" << "не подходит для замены базы данных. База данных создана более новой версией программы "
                          "(версия схемы 24, поддерживаются версии до 23). Обновите программу.";
    }

    void brokenReplacementIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        writeWorkingFiles(false);
        // A file with the current schema that lacks one table: it opens and reads well, so nothing
        // but the table check can refuse it.
        if (kind == "table missing") {
            writeDatabase(m_files.temporary, "Облако");
            auto db = PracticeDatabase::direct(m_files.temporary);
            await(db->run([](SqlExecutor &ex) { ex.executeScript("DROP TABLE schedule_exceptions"); }));
            await(db->closeDatabase());
        } else if (kind == "old, table missing") {
            // A version 12 file is old enough to need an upgrade, but it should already have
            // working_hours. The tables demanded thus depend on the file's own version.
            tz::test::writeOldSchemaFile(m_files.temporary, 12);
            tz::test::rawSql(m_files.temporary, "DROP TABLE working_hours");
        } else if (kind == "newer") {
            // Only the version number is raised, from 23 to 24. The tables are those of version
            // 23, so the refusal rests on the number alone.
            tz::test::writeOldSchemaFile(m_files.temporary, 23);
            tz::test::rawSql(m_files.temporary, "PRAGMA user_version = 24");
        } else {
            writeBytes(m_files.temporary, kind == "garbage" ? QByteArray(4096, 'x') : QByteArray());
        }
        const QByteArray replacement = readBytes(m_files.temporary);
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);
        const auto old = manager->database();
        // Opens the first handle before the reload. Without this query the later check that it is
        // still usable would be about a handle that had not been opened yet.
        QCOMPARE(clientNames(*old), QStringList{"Анна"});

        const QString error = tz::test::thrownText([&] { awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement)); });

        QVERIFY2(error.startsWith("Exception: Файл sand_therapy.db.tmp ") && error.contains(reason), qPrintable(error));
        // The working database was never touched: same handle, still open, nothing notified.
        QCOMPARE(changed.size(), 0);
        // The same pointer, in contrast to a rollback, which ends with a new handle: the file is
        // examined before anything is closed.
        QCOMPARE(manager->database(), old);
        QCOMPARE(clientNames(*old), QStringList{"Анна"});
        QVERIFY(!m_log->contains("DatabaseManager: Connection closed"));
        QCOMPARE(readBytes(m_files.temporary), replacement);
        QVERIFY(!QFileInfo::exists(m_files.backup));
    }

    // A rescue copy from an earlier release has fewer tables; it is swapped in and upgraded.
    void olderReplacementIsUpgraded_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("v1") << 1;
        QTest::newRow("v12") << 12;
        QTest::newRow("v22") << 22;
    }

    // The old file is written by the helper with the client "Старый клиент". Finding that name
    // afterwards shows that the upgrade kept the rows and did not start from an empty file.
    void olderReplacementIsUpgraded() {
        QFETCH(int, version);
        writeWorkingFiles(false);
        tz::test::writeOldSchemaFile(m_files.temporary, version);
        auto manager = makeManager();

        awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement));

        const auto db = manager->database();
        QCOMPARE(clientNames(*db), QStringList{"Старый клиент"});
        // The swap alone would leave the old number in place; 23 shows that the upgrade ran on the
        // file after it was moved in.
        QCOMPARE(await(db->run([](SqlExecutor &ex) { return ex.userVersion(); })), 23);
        const auto tables = await(db->run([](SqlExecutor &ex) {
            // Tables that SQLite makes for itself, such as sqlite_sequence, have names starting
            // with sqlite_ and are left out of the count.
            return ex.select("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")
                .first().at(0).intValue();
        }));
        QCOMPARE(tables, 7);
        QVERIFY(!QFileInfo::exists(m_files.temporary));
        QVERIFY(!QFileInfo::exists(m_files.backup));
    }

    // A working file written by a newer release is neither opened nor relabelled, by the first
    // query or by a reload.
    void newerWorkingFileIsRefused() {
        QDir().mkpath(m_dataDir);
        tz::test::writeOldSchemaFile(m_files.database, 23);
        tz::test::rawSql(m_files.database, "PRAGMA user_version = 25");
        // Taken after the version was raised, so the comparison at the end covers that number too:
        // writing 23 over the 25 would change the bytes.
        const QByteArray before = readBytes(m_files.database);
        const QString expected = "Exception: База данных создана более новой версией программы (версия схемы 25, "
                                 "поддерживаются версии до 23). Обновите программу.";
        auto manager = makeManager();

        QCOMPARE(tz::test::thrownText([&] { clientNames(*manager->database()); }), expected);
        QCOMPARE(tz::test::thrownText([&] { awaitTask(manager->reloadDatabase()); }), expected);

        // Asked again after the refused reload: the failed attempt must not leave behind a handle
        // that works on the newer file.
        QCOMPARE(tz::test::thrownText([&] { clientNames(*manager->database()); }), expected);
        QCOMPARE(readBytes(m_files.database), before);
    }

    // Whatever a screen writes once a replacement has begun either reaches the new database or
    // fails: nothing is reported done on the file that is then replaced.
    void writesDuringAReplacementLandInTheNewFileOrFail_data() {
        // The moments follow the path of a reload: right after the call returns, in the pause
        // after the close, and in the pause after a failed swap.
        QTest::addColumn<QString>("moment");
        QTest::newRow("as the reload starts") << "start";
        QTest::newRow("after the close") << "closed";
        QTest::newRow("between swap attempts") << "swap";
    }

    void writesDuringAReplacementLandInTheNewFileOrFail() {
        QFETCH(QString, moment);
        writeWorkingFiles(true);
        // One failed rename creates the pause between attempts. Without it the 200 ms wait would
        // not occur and this row would write nothing.
        if (moment == "swap")
            m_fs->failNext(Op::Rename, 1, ".tmp");
        // Takes the place of m_delay here, because the test has to act during a pause and not
        // merely record it.
        auto delay = std::make_shared<SteppingDelay>();
        auto manager = tz::security::makeDatabaseManager(m_fs, delay);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        QList<std::pair<QString, QFuture<qint64>>> writes;
        // As a screen writes: through the handle it finds at that moment.
        auto write = [&] {
            const QString name = QStringLiteral("Запись %1").arg(writes.size() + 1);
            writes.append({name, startInsertClient(*manager->database(), name)});
        };
        // The pauses are told apart by length: 300 is the one after the close, 200 the one after
        // the first failed swap. Each occurs once in its row, so one write is made.
        delay->onWait = [&](int ms) {
            if ((moment == "closed" && ms == 300) || (moment == "swap" && ms == 200))
                write();
        };

        // Must be started before the write in the "start" row, and awaited after it, so that the
        // write falls within the reload.
        auto reload = manager->reloadDatabase(ReloadMode::expectReplacement);
        if (moment == "start")
            write();
        awaitTask(std::move(reload));

        QCOMPARE(writes.size(), 1);
        const QStringList now = clientNames(*manager->database());
        int failed = 0;
        // A write without an error must be visible in the new file, and a failed one must carry
        // the text about the replacement. Anything else would be a silent loss or an unclear
        // message.
        for (auto &[name, future] : writes) {
            const QString error = tz::test::thrownText([&] { await(future); });
            if (error.isEmpty()) {
                QVERIFY2(now.contains(name), qPrintable(name + " was reported saved but is gone"));
            } else {
                QCOMPARE(error, "Exception: " + DatabaseManager::replacedText);
                ++failed;
            }
        }
        // Exact equality leaves no room for the written record, so together with the loop above it
        // requires the write to have failed at each of the three moments, which makes failed 1.
        QCOMPARE(now, QStringList{"Облако"});
        // The one bar about the replacement learns of every write that failed, once.
        QSignalSpy announced(manager.get(), &DatabaseManager::replacementAnnounced);
        manager->announceReplacement("Данные заменены");
        QCOMPARE(announced.size(), 1);
        // The second argument of the signal is the number of refused writes.
        QCOMPARE(announced.first().at(1).toInt(), failed);
        // Announcing has used up the count; a second reader gets 0, so the same failures are not
        // reported twice.
        QCOMPARE(manager->takeRefusedRequests(), 0);
    }

    // A replacement that fails after the close fails what was held too, and its error says so.
    void failedReplacementNamesTheRefusedWrites() {
        writeWorkingFiles(true);
        m_fs->failNext(Op::Rename, 5, ".tmp");
        auto manager = makeManager();
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        auto reload = manager->reloadDatabase(ReloadMode::expectReplacement);
        // Goes through the handle found right after the reload started, so it is caught by the
        // close. Its error is collected after the reload has ended.
        QFuture<qint64> held = startInsertClient(*manager->database(), "Борис");

        const QString error = tz::test::thrownText([&] { awaitTask(std::move(reload)); });

        QVERIFY2(error.startsWith("Exception: Injected rename failure 5: "), qPrintable(error));
        // The message has two parts: the cause at the start, and the sentence about one refused
        // action appended after a full stop.
        QVERIFY2(error.endsWith(". " + DatabaseManager::refusedActionsText(1)), qPrintable(error));
        QCOMPARE(tz::test::thrownText([&] { await(held); }), "Exception: " + DatabaseManager::replacedText);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        // The error already named the refused write, so nothing is left over for a later
        // announcement.
        QCOMPARE(manager->takeRefusedRequests(), 0);
    }

    // A caller that put a replacement file in place and finds none gets an error, and the database
    // stays as it was: the same handle, open, with what was written meanwhile.
    void expectingReloadWithoutReplacementChangesNothing() {
        writeWorkingFiles(false);
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);
        QSignalSpy announced(manager.get(), &DatabaseManager::aboutToReplace);
        const auto old = manager->database();
        QCOMPARE(clientNames(*old), QStringList{"Анна"});

        auto reload = manager->reloadDatabase(ReloadMode::expectReplacement);
        // Written while the reload is still under way. The old handle is not going to be closed in
        // this case, so this write must succeed.
        QFuture<qint64> meanwhile = startInsertClient(*old, "Борис");
        const QString error = tz::test::thrownText([&] { awaitTask(std::move(reload)); });

        QCOMPARE(error, QStringLiteral("Exception: Файл замены базы данных sand_therapy.db.tmp не найден, база данных не "
                                       "изменена"));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(announced.size(), 0);
        QCOMPARE(manager->database(), old);
        // Would throw if the write had been refused, which makes it a check as well as a wait.
        await(meanwhile);
        QCOMPARE(clientNames(*old), (QStringList{"Анна", "Борис"}));
        QVERIFY(!m_log->contains("DatabaseManager: Connection closed"));
        QVERIFY(!QFileInfo::exists(m_files.backup));
        // Even the 300 ms pause after a close was not asked for: the missing file is noticed
        // before that step.
        QVERIFY(m_delay->requested().isEmpty());
    }

    // The window closes what holds rows of the old file before they mean other rows: the signal
    // comes while the old handle is still open and the replacement not yet moved in, and only when
    // a file is swapped in.
    void swapIsAnnouncedBeforehand() {
        writeWorkingFiles(true);
        auto manager = makeManager();
        const auto old = manager->database();
        QList<bool> beforeSwap;
        // Three facts are taken at the moment of the signal and joined into one value: the manager
        // still gives the old handle, that handle is open, and the replacement has not been moved.
        // The list also counts the signals.
        connect(manager.get(), &DatabaseManager::aboutToReplace, this, [&] {
            beforeSwap << (manager->database() == old && !old->isClosed() && QFileInfo::exists(m_files.temporary));
        });
        awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement));
        QCOMPARE(beforeSwap, QList<bool>{true});
        awaitTask(manager->reloadDatabase()); // nothing to swap in: the ids stay what they were
        QCOMPARE(beforeSwap, QList<bool>{true});
    }

    // A file from elsewhere may hold the PIN in the clear: the new handle gets it hashed, and
    // every open hook runs, before anyone can read it through the manager.
    void newHandleIsPreparedBeforeItIsCurrent() {
        writeWorkingFiles(true);
        // Puts a readable PIN into the replacement, so that the hash found at the end can only
        // have been made during this reload.
        tz::test::rawSql(m_files.temporary, "UPDATE therapist_profile SET pin_code = '1357'");
        auto manager = makeManager();
        QList<bool> hookSawCurrent;
        // Registered first and made to fail, so the test also shows that a failing hook stops
        // neither the hook after it nor the reload; the error goes to the log.
        manager->addOpenHook([](std::shared_ptr<PracticeDatabase>) -> QCoro::Task<void> {
            throw tz::AppException("Сбой подготовки");
            // Unreachable but needed: the co_return makes the lambda a coroutine. Without it the
            // exception would be thrown by the call itself instead of through the returned task.
            co_return;
        });
        manager->addOpenHook([&](std::shared_ptr<PracticeDatabase> handle) -> QCoro::Task<void> {
            // Compares the handle being prepared with the one the manager gives out at that
            // moment. False means that others still cannot reach the new handle.
            hookSawCurrent << (handle == manager->database());
            co_return;
        });

        awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement));

        QCOMPARE(hookSawCurrent, QList<bool>{false}); // once, before it was installed
        const QString pin = storedPin(*manager->database());
        QVERIFY(tz::security::isArgon2Hash(pin));
        // Looking like a hash is not enough: the check against "1357" shows that it was made from
        // the PIN in the replacement file.
        QVERIFY(tz::security::verifySecret(pin, "1357"));
        QVERIFY(m_log->contains("Database: Work on the newly opened database failed: Exception: Сбой подготовки"));
    }

    // The first handle is prepared when it is first settled, once; a reload under way is waited for.
    void settledDatabaseIsPreparedAndWaitsForAReload() {
        writeWorkingFiles(true);
        auto manager = makeManager();
        // Counts preparations, not openings asked for: two settled calls on one handle must leave
        // it at 1.
        int runs = 0;
        manager->addOpenHook([&](std::shared_ptr<PracticeDatabase>) -> QCoro::Task<void> {
            ++runs;
            co_return;
        });
        const auto first = manager->database();
        QCOMPARE(tz::test::runTask(manager->settledDatabase()), first);
        QCOMPARE(tz::test::runTask(manager->settledDatabase()), first);
        QCOMPARE(runs, 1);
        QVERIFY(tz::security::isArgon2Hash(storedPin(*first))); // the seeded default PIN

        auto reload = manager->reloadDatabase(ReloadMode::expectReplacement);
        // True as soon as the call returns, before the event loop has had a turn, so a caller can
        // rely on it right away.
        QVERIFY(manager->isReloading());
        // The reload has not been awaited, so this call has to wait for it by itself. Getting the
        // old handle back would mean that it did not.
        const auto settled = tz::test::runTask(manager->settledDatabase());
        QVERIFY(!manager->isReloading());
        QVERIFY(settled != first);
        QCOMPARE(settled, manager->database());
        QCOMPARE(clientNames(*settled), QStringList{"Облако"});
        // One run for the first handle and one for its successor; waiting for the reload did not
        // prepare the new handle a second time.
        QCOMPARE(runs, 2);
        // The work is already over here. Awaiting the task brings out an error it may have ended
        // with.
        awaitTask(std::move(reload));
    }

    // No copy of a handle (backup, upload) is made before its open hooks ran, even without a PIN
    // check first: the copy never holds the PIN in the clear.
    void copiesWaitForTheOpenHooks() {
        writeWorkingFiles(false);
        auto manager = makeManager();
        const QString copy = QDir(m_dataDir).filePath("copy.db");
        // The snapshot is the first use of the handle, with no settledDatabase call before it, so
        // it must bring about the preparation itself.
        await(writeSnapshot(*manager->database(), copy));
        // The copy is opened without the manager, so the manager's hooks do not run on it and the
        // PIN is seen as the snapshot wrote it.
        auto copied = PracticeDatabase::direct(copy);
        QVERIFY(tz::security::isArgon2Hash(storedPin(*copied)));
        await(copied->closeDatabase());
    }

    void staleSafetyCopyIsNeverPutBack() {
        writeWorkingFiles(true);
        // These bytes are not a database. If they were put back over the working file, the client
        // query below would fail.
        writeBytes(m_files.backup, "stale");
        // The safety copy cannot be made: the old .bak must not come back over the database.
        m_fs->failNext(Op::Copy, 1, tz::kPartialCopySuffix); // the reload's one copy: the safety copy
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);

        const QString error = tz::test::thrownText([&] { awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement)); });

        QVERIFY2(error.startsWith("Exception: Injected copy failure 1: "), qPrintable(error));
        // The copy is made after the close, so its failure still requires a new handle and one
        // notice to the listeners.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Анна"});
        QCOMPARE(readBytes(m_files.backup), QByteArray("stale"));
        QCOMPARE(QDir(m_dataDir).entryList(QDir::Files | QDir::Hidden).filter(tz::kPartialCopySuffix), QStringList());
        QVERIFY(!m_log->anyStartsWith("DatabaseManager: Rollback successful"));
        // The swap is not attempted without a fresh safety copy, so the replacement waits where it
        // was.
        QVERIFY(QFileInfo::exists(m_files.temporary));
    }

    void undeletableSafetyCopyKeepsTheReload() {
        writeWorkingFiles(true);
        // The first removal of the safety copy fails. By then the new file is in place, so this
        // counts as a leftover to log and not as a reason to roll back.
        m_fs->failNext(Op::Remove, 1, ".bak");
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);

        awaitTask(manager->reloadDatabase(ReloadMode::expectReplacement));

        QCOMPARE(changed.size(), 1);
        QCOMPARE(clientNames(*manager->database()), QStringList{"Облако"});
        QVERIFY(m_log->anyStartsWith("DatabaseManager: Could not delete the safety copy: "));
        QVERIFY(!m_log->anyStartsWith("DatabaseManager: CRITICAL"));
        // The old client shows that the leftover is the database from before the swap.
        QCOMPARE(clientsInFile(m_files.backup), QStringList{"Анна"}); // left behind, complete
    }

    void reloadsRunOneAfterAnother() {
        writeWorkingFiles(true);
        auto manager = makeManager();
        QSignalSpy changed(manager.get(), &DatabaseManager::changed);

        auto first = manager->reloadDatabase(ReloadMode::expectReplacement);
        // Started while the first is still running. It is a plain reload, yet the first has moved
        // the replacement in by the time it runs, so it finds no such file.
        auto second = manager->reloadDatabase();
        awaitTask(std::move(second));
        // Only the second was awaited; that the first is finished too shows that the second waited
        // for it.
        QVERIFY(first.isReady());

        QCOMPARE(changed.size(), 2);
        // Two complete sequences, one after the other. Overlapping reloads would mix these lines,
        // and a merged one would leave out the second half.
        QCOMPARE(linesStarting(*m_log, "DatabaseManager:"),
                 (QStringList{"DatabaseManager: Start reload sequence with safety backup",
                              "DatabaseManager: Connection closed",
                              "DatabaseManager: Backup created at " + m_files.backup,
                              "DatabaseManager: Replacing DB with sync temp file...",
                              "DatabaseManager: Replacement successful",
                              "DatabaseManager: Reload complete and verified",
                              "DatabaseManager: Start reload sequence with safety backup",
                              "DatabaseManager: Connection closed",
                              "DatabaseManager: Backup created at " + m_files.backup,
                              "DatabaseManager: No temp file found, re-opening existing DB",
                              "DatabaseManager: Reload complete and verified"}));
        QCOMPARE(clientNames(*manager->database()), QStringList{"Облако"});
    }
};

// Starts the tests with a core application and no graphical one: there is an event loop for the
// awaited tasks but no need for a display. The moc output is included below because the class with
// Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestDatabaseManager)
#include "tst_databasemanager.moc"
