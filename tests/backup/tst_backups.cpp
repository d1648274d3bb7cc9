/*
 * Tests the making, naming, rotation, listing and deletion of backup copies, the rescue copy in
 * the downloads folder and the search for files to import. Most tests get a temporary home with a
 * real database holding one client, and a clock they set themselves, so that file names and ages
 * are exact. Adding a client is the usual way to change the database, which an automatic copy
 * needs, and the number of client rows in a copy tells which moment it holds. The handle is closed
 * before the home is removed.
 */
#include "backup/backups.h"
#include "core/clock.h"
#include "database/connection.h"
#include "database/datafolder.h"
#include "repofixture.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <sqlite3.h>

using namespace tz;
using namespace tz::backup;
using tz::test::runTask;

namespace {

QDateTime at(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODate); }

void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {}) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.flush(); // a write at close would move the time again
    if (modified.isValid())
        f.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Hidden files are included so that leftovers show up too; a folder that does not exist gives an
// empty list.
QStringList filesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Reads the copy directly through SQLite. A result of -1 means the query gave no row, which keeps
// a broken copy apart from one with no clients.
qint64 clientRows(const QString &file) {
    sqlite3 *db = db::openSqliteFile(file, true);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM clients", -1, &st, nullptr);
    const qint64 n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return n;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no test sees
// the files or the time of another.
class TestBackups : public QObject {
    Q_OBJECT
    std::unique_ptr<test::TempHome> m_home;
    // Shared with the backup tasks; null while the names test runs. It must be closed and dropped
    // before m_home.
    std::shared_ptr<db::PracticeDatabase> m_db;
    QString m_dataFolder;
    // The clock reads this at each call, so a new value counts from the next copy on.
    QDateTime m_now;
    // The clock the copies are dated by.
    const NowSource m_clock = [this] { return m_now; };

    void setNow(const QDateTime &t) { m_now = t; }
    void addClient(const QString &name) { test::seedClient(*m_db, name); }
    QString backupsFolder() const { return QDir(m_dataFolder).filePath(QStringLiteral("backups")); }
    // A new, still unopened handle without a database file.
    void dropDatabaseFile() {
        // The connection must be gone before its file is removed, or the old handle would go on
        // working with the deleted file.
        test::await(m_db->closeDatabase());
        const QString file = db::DatabaseFiles::in(m_dataFolder).database;
        QVERIFY(QFile::remove(file));
        // Building the handle creates no file; the first use does. The failure test relies on this
        // when it checks that the database is still absent.
        m_db = db::PracticeDatabase::onWorker([file] { return file; });
    }

private slots:
    void init() {
        // The name rows only compare strings and need neither a home nor a database.
        if (QByteArray(QTest::currentTestFunction()) == "names")
            return;
        m_home = std::make_unique<test::TempHome>();
        // The folder is asked for only after the temporary home is in place, so that the tests do
        // not touch the real data folder.
        m_dataFolder = db::getAppDirectory();
        const QString file = db::DatabaseFiles::in(m_dataFolder).database;
        m_db = db::PracticeDatabase::onWorker([file] { return file; });
        // The first client also opens the handle and so creates the file; counts in the tests
        // therefore start at 1.
        addClient(QStringLiteral("Анна"));
        setNow(at(QStringLiteral("2025-12-16T09:05:00")));
    }
    void cleanup() {
        // No handle exists after the names test.
        if (m_db)
            test::await(m_db->closeDatabase());
        m_db.reset();
        m_home.reset();
    }

    // An invalid QVariant stands for no label at all, which is what makes a copy automatic.
    void names_data() {
        QTest::addColumn<QVariant>("label");
        QTest::addColumn<int>("copy");
        QTest::addColumn<QString>("expected");
        QTest::newRow("automatic") << QVariant() << 1 << "Авто_16-12-2025_09-05.db";
        // Only this exact spelling makes an insurance copy; the next row differs in case alone and
        // comes out manual.
        QTest::newRow("insurance") << QVariant(QStringLiteral("BEFORE_RESTORE")) << 1 << "ДО_ОТКАТА_16-12-2025_09-05.db";
        QTest::newRow("other case is manual") << QVariant(QStringLiteral("before_restore")) << 1
                                              << "Ручной_before_restore_16-12-2025_09-05.db";
        QTest::newRow("manual") << QVariant(QStringLiteral("Перед отпуском")) << 1 << "Ручной_Перед отпуском_16-12-2025_09-05.db";
        // Each forbidden character becomes one underscore and runs are not merged, so the one from
        // "?" and the separator before the date stand side by side.
        QTest::newRow("slash and question mark") << QVariant(QStringLiteral("до/после?")) << 1
                                                 << "Ручной_до_после__16-12-2025_09-05.db";
        // Nine characters give nine underscores, and the separators on either side make eleven.
        QTest::newRow("every forbidden character") << QVariant(QStringLiteral("\\/:*?\"<>|")) << 1
                                                   << "Ручной___________16-12-2025_09-05.db";
        QTest::newRow("second copy of the minute") << QVariant() << 2 << "Авто_16-12-2025_09-05_2.db";
    }
    void names() {
        QFETCH(QVariant, label);
        QFETCH(int, copy);
        QFETCH(QString, expected);
        const std::optional<QString> l = label.isValid() ? std::optional<QString>(label.toString()) : std::nullopt;
        // The 59 seconds are cut off, not rounded up: the name says 09-05.
        QCOMPARE(backupFileName(l, at(QStringLiteral("2025-12-16T09:05:59")), copy), expected);
    }

    // Copies of one minute never replace each other, and each holds the data of its moment.
    void copiesOfOneMinuteKeepTheirOwnContent() {
        const BackupResult first = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        // Without this change the second automatic copy would not be made.
        addClient(QStringLiteral("Борис"));
        const BackupResult second = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        // The label gives this copy a name of its own, so it needs no number although the minute
        // is the same.
        const BackupResult manual = runTask(createRollingBackup(m_db, QStringLiteral("Перед отпуском"), m_clock));
        QVERIFY(first.made && second.made && manual.made);
        QCOMPARE(QFileInfo(first.path).fileName(), QStringLiteral("Авто_16-12-2025_09-05.db"));
        QCOMPARE(QFileInfo(second.path).fileName(), QStringLiteral("Авто_16-12-2025_09-05_2.db"));
        QCOMPARE(clientRows(first.path), 1);
        QCOMPARE(clientRows(second.path), 2);
        QCOMPARE(filesIn(backupsFolder()),
                 (QStringList{QStringLiteral("Авто_16-12-2025_09-05.db"), QStringLiteral("Авто_16-12-2025_09-05_2.db"),
                              QStringLiteral("Ручной_Перед отпуском_16-12-2025_09-05.db")}));
        // The file carries the time of the given clock, not that of the real write.
        QCOMPARE(QFileInfo(first.path).lastModified(), at(QStringLiteral("2025-12-16T09:05:00")));
    }

    // An automatic copy of a database that has not changed since the newest one is not made, so
    // the ten kept reach back beyond the last change; a labelled copy is always made.
    void automaticCopyOnlyAfterAChange() {
        const BackupResult first = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        setNow(at(QStringLiteral("2025-12-16T09:30:00")));
        const BackupResult again = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        QVERIFY(first.made);
        QVERIFY(!again.made && again.unchanged);
        // When nothing has changed, the result points to the copy that already holds this state.
        QCOMPARE(again.path, first.path);
        QVERIFY(runTask(createRollingBackup(m_db, QStringLiteral("точка"), m_clock)).made);
        addClient(QStringLiteral("Вера"));
        const BackupResult changed = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        QVERIFY(changed.made);
        QCOMPARE(QFileInfo(changed.path).fileName(), QStringLiteral("Авто_16-12-2025_09-30.db"));
        // The first copy, the labelled one and the one after the change; the skipped attempt left
        // no file.
        QCOMPARE(filesIn(backupsFolder()).size(), 3);
    }

    void rotationKeepsTheTenNewestAutomaticCopies() {
        QDir().mkpath(backupsFolder());
        const QString folder = backupsFolder();
        // A file with this older kind of name counts as automatic, and being the oldest it is the
        // first to go.
        writeFile(QDir(folder).filePath(QStringLiteral("sand_therapy_2023.db")), "old", at(QStringLiteral("2023-01-01T10:00:00")));
        writeFile(QDir(folder).filePath(QStringLiteral("ДО_ОТКАТА_01-01-2022_10-00.db")), "i", at(QStringLiteral("2022-01-01T10:00:00")));
        writeFile(QDir(folder).filePath(QStringLiteral("Ручной_x_01-01-2022_10-00.db")), "m", at(QStringLiteral("2022-01-01T10:00:00")));
        writeFile(QDir(folder).filePath(QStringLiteral("notes.txt")), "n", at(QStringLiteral("2022-01-01T10:00:00")));
        test::LogCapture log;
        // Eleven new copies, from 10:00 to 10:10, and the 2023 file make twelve automatic ones.
        // Ten stay, so the 2023 file and the copy of 10:00 are deleted.
        for (int minute = 0; minute < 11; ++minute) {
            setNow(at(QStringLiteral("2025-12-16T10:%1:00").arg(minute, 2, 10, QLatin1Char('0'))));
            addClient(QStringLiteral("Клиент %1").arg(minute)); // an automatic copy needs a change
            QVERIFY(runTask(createRollingBackup(m_db, std::nullopt, m_clock)).made);
        }
        QStringList automatic;
        for (const QString &n : filesIn(folder))
            if (isAutomaticBackupFile(n))
                automatic << n;
        QCOMPARE(automatic.size(), 10);
        QVERIFY(!automatic.contains(QStringLiteral("sand_therapy_2023.db")));
        QVERIFY(!automatic.contains(QStringLiteral("Авто_16-12-2025_10-00.db")));
        QVERIFY(automatic.contains(QStringLiteral("Авто_16-12-2025_10-10.db")));
        for (const char *kept : {"ДО_ОТКАТА_01-01-2022_10-00.db", "Ручной_x_01-01-2022_10-00.db", "notes.txt"})
            QVERIFY2(filesIn(folder).contains(QString::fromUtf8(kept)), kept);
        // One log line for each of the two deleted files.
        QCOMPARE(log.lines().filter(QStringLiteral("Sync: Deleted old rolling backup ")).size(), 2);

        // The listing shows every file, newest kinds first by path.
        const QStringList listed = runTask(getBackups());
        // Ten automatic copies and the three files that rotation leaves alone.
        QCOMPARE(listed.size(), 13);
        // Paths run in descending order: Р, Д, А and then the Latin n. The copies of 2022
        // therefore stand before those of 2025, because the time plays no part between kinds.
        QCOMPARE(QFileInfo(listed.first()).fileName(), QStringLiteral("Ручной_x_01-01-2022_10-00.db"));
        QCOMPARE(QFileInfo(listed.at(1)).fileName(), QStringLiteral("ДО_ОТКАТА_01-01-2022_10-00.db"));
        QCOMPARE(QFileInfo(listed.at(2)).fileName(), QStringLiteral("Авто_16-12-2025_10-10.db"));
        QCOMPARE(QFileInfo(listed.last()).fileName(), QStringLiteral("notes.txt"));

        QVERIFY(runTask(deleteBackup(listed.last())));
        // The file is already gone, and this is reported as false instead of an exception.
        QVERIFY(!runTask(deleteBackup(listed.last())));
    }

    // Insurance copies rotate in the same way, apart from the automatic ones: ten replacements
    // in a row leave the ten newest, and no automatic or manual copy goes for them.
    void rotationKeepsTheTenNewestInsuranceCopies() {
        QDir().mkpath(backupsFolder());
        const QString folder = backupsFolder();
        // The older insurance name takes part in the rotation as well.
        writeFile(QDir(folder).filePath(QStringLiteral("sand_therapy_BEFORE_RESTORE_2022.db")), "i",
                  at(QStringLiteral("2022-01-01T10:00:00")));
        writeFile(QDir(folder).filePath(QStringLiteral("Авто_01-01-2022_10-00.db")), "a",
                  at(QStringLiteral("2022-01-01T10:00:00")));
        writeFile(QDir(folder).filePath(QStringLiteral("Ручной_x_01-01-2022_10-00.db")), "m",
                  at(QStringLiteral("2022-01-01T10:00:00")));
        // No client is added between the copies, since a labelled copy needs no change. Twelve new
        // ones and the 2022 file make thirteen; the three oldest go, which leaves 10:02 to 10:11.
        for (int minute = 0; minute < 12; ++minute) {
            setNow(at(QStringLiteral("2025-12-16T10:%1:00").arg(minute, 2, 10, QLatin1Char('0'))));
            QVERIFY(runTask(createRollingBackup(m_db, kBeforeRestoreLabel, m_clock)).made);
        }
        QStringList insurance;
        for (const QString &n : filesIn(folder))
            if (isInsuranceBackupFile(n))
                insurance << n;
        // These names differ only in the minute, so here name order is also time order.
        insurance.sort();
        QCOMPARE(insurance.size(), 10);
        QCOMPARE(insurance.first(), QStringLiteral("ДО_ОТКАТА_16-12-2025_10-02.db"));
        QCOMPARE(insurance.last(), QStringLiteral("ДО_ОТКАТА_16-12-2025_10-11.db"));
        for (const char *kept : {"Авто_01-01-2022_10-00.db", "Ручной_x_01-01-2022_10-00.db"})
            QVERIFY2(filesIn(folder).contains(QString::fromUtf8(kept)), kept);
    }

    void failuresAreOnlyLogged() {
        test::LogCapture log;
        // No database file: nothing at all, and the handle is not opened (it would create one).
        dropDatabaseFile();
        BackupResult none = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        QVERIFY(!none.made);
        // Not even the folder is created when there is nothing to copy.
        QVERIFY(!QFileInfo::exists(backupsFolder()));
        QVERIFY(!QFileInfo::exists(db::DatabaseFiles::in(m_dataFolder).database));
        // A missing database is an ordinary case and is not logged as an error.
        QVERIFY(!log.anyStartsWith(QStringLiteral("Sync: Error")));

        // A file where the folder should be.
        addClient(QStringLiteral("Вера"));
        // A plain file of this name keeps the folder from being created, so the copy fails
        // although the database is there.
        writeFile(backupsFolder(), "not a folder");
        none = runTask(createRollingBackup(m_db, std::nullopt, m_clock));
        QVERIFY(!none.made);
        QVERIFY(log.anyStartsWith(QStringLiteral("Sync: Error creating rolling backup: ")));
        // A failed attempt must leave no partial file beside the database.
        QCOMPARE(filesIn(m_dataFolder).filter(QStringLiteral(".part")), QStringList());
        // Listing fails on the same obstacle, yet gives an empty list and a log line instead of
        // throwing.
        QCOMPARE(runTask(getBackups()), QStringList());
        QVERIFY(log.anyStartsWith(QStringLiteral("Sync: Error getting backups: ")));
    }

    void rescueCopyAndImportList() {
        const QString downloads = downloadsDirectory();
        // Asking for the path does not create the folder, and the search throws while it is
        // missing.
        QVERIFY(!tz::test::thrownText([&] { runTask(findImportCandidates()); }).isEmpty()); // no folder yet

        // The export creates the downloads folder that the search above did not find.
        const std::optional<QString> exported = runTask(exportRescueCopy(m_db, m_clock));
        QVERIFY(exported);
        QCOMPARE(QFileInfo(*exported).fileName(), QStringLiteral("Tiderest_Rescue_Backup_20251216_0905.db"));
        addClient(QStringLiteral("Глеб"));
        // Unlike rolling copies, a second export within the minute gets no number and takes the
        // place of the first; the two client rows prove that the content is new.
        QCOMPARE(runTask(exportRescueCopy(m_db, m_clock)), exported); // the same minute: replaced
        QCOMPARE(clientRows(*exported), 2);
        // Sets the time between those of the two files below, so that the expected order is fixed.
        QFile(*exported).setFileTime(at(QStringLiteral("2025-12-16T09:05:00")), QFileDevice::FileModificationTime);

        writeFile(QDir(downloads).filePath(QStringLiteral("sand_therapy.db")), "a", at(QStringLiteral("2025-12-17T08:00:00")));
        writeFile(QDir(downloads).filePath(QStringLiteral("my_sand_therapy_copy.db")), "b", at(QStringLiteral("2025-01-01T08:00:00")));
        // Matching is case-sensitive for both name and extension: "tiderest_lower.db" and
        // "Tiderest.DB" are passed over, as are a text file and an unrelated name.
        for (const char *skipped : {"tiderest_lower.db", "Tiderest_notes.txt", "other.db", "Tiderest.DB"})
            writeFile(QDir(downloads).filePath(QString::fromUtf8(skipped)), "x");
        QStringList found;
        for (const ImportCandidate &c : runTask(findImportCandidates()))
            found << QFileInfo(c.path).fileName();
        // Newest first by modification time: 17 December, 16 December, then January. The name may
        // also hold "sand_therapy" in its middle.
        QCOMPARE(found, (QStringList{QStringLiteral("sand_therapy.db"), QStringLiteral("Tiderest_Rescue_Backup_20251216_0905.db"),
                                     QStringLiteral("my_sand_therapy_copy.db")}));

        dropDatabaseFile();
        // Without a database file there is no export, and the result is empty.
        QCOMPARE(runTask(exportRescueCopy(m_db, m_clock)), std::optional<QString>());
    }

    // Every copy holds every client record and the PIN hash: no other account may read one.
    void copiesAreOpenToTheOwnerOnly() {
        // The modes checked below depend on the umask of the process, so a known one is set first.
        test::useUsualUmask();
        // The source is made readable for others on purpose: a copy that took over its permissions
        // would fail the 0600 checks.
        QVERIFY(QFile::setPermissions(db::DatabaseFiles::in(m_dataFolder).database,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        const BackupResult backup = runTask(createRollingBackup(m_db, QStringLiteral("Перед отпуском"), m_clock));
        QVERIFY(backup.made);
        QCOMPARE(test::permissionBits(backupsFolder()), QStringLiteral("0700"));
        QCOMPARE(test::permissionBits(backup.path), QStringLiteral("0600"));

        const std::optional<QString> exported = runTask(exportRescueCopy(m_db, m_clock));
        QVERIFY(exported);
        QCOMPARE(test::permissionBits(*exported), QStringLiteral("0600"));
        QCOMPARE(test::permissionBits(downloadsDirectory()), QStringLiteral("0755")); // the user's own folder
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
