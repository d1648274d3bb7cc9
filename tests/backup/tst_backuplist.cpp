/*
 * Tests how backup files are named to the user and grouped by day, which files may replace the
 * working database, and how replacements queue for the guard. The first tests feed in made-up
 * names and modification times with a fixed current time, so the real date plays no part. The
 * replacement tests build one good database in a temporary home and spoil copies of it, each in
 * its own way. The guard test runs three coroutines on the event loop and steers them through
 * flags.
 */
#include "backup/backuplist.h"
#include "backup/replacementguard.h"
#include "database/connection.h"
#include "database/datafolder.h"
#include "database/practicedatabase.h"
#include "oldschemafile.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroTimer>
#include <QtTest>
#include <sqlite3.h>

using namespace tz;
using namespace tz::backup;

namespace {

// Reads the text as local time, since the strings used here carry no offset.
QDateTime at(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODate); }

// Without a valid time the file keeps the time of writing.
void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {}) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    // Bytes still buffered here would be written at close and move the modification time away from
    // the one set next.
    f.flush();
    if (modified.isValid())
        f.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Takes several statements separated by semicolons and works on the raw file, past the program's
// own database class. The file need not exist: foreign.db below is created this way.
void execute(const QString &file, const char *sql) {
    sqlite3 *db = db::openSqliteFile(file);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(db);
}

// The lease is a local of the coroutine, so the guard is given back when the coroutine ends. The
// guard, list and flag are held by pointer and must outlive the task; the name is taken by value
// because a reference could dangle after the first suspension.
QCoro::Task<void> holdFor(ReplacementGuard *guard, QStringList *order, QString name, bool *release) {
    ReplacementGuard::Lease lease = co_await guard->acquire();
    order->append(name);
    while (!*release)
        {
        // The sleep hands control back to the event loop, which lets the test set the flag between
        // two looks at it.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await pause;
    }
}

} // namespace

class BackupListTest : public QObject {
    Q_OBJECT
private slots:
    // The description is the second piece between underscores, shown in capitals: "Ручной_Перед
    // отпуском_16-12-2025_09-05.db" gives "ПЕРЕД ОТПУСКОМ". A name that is neither insurance nor
    // manual falls back to automatic, even notes.txt.
    void titles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        const int ins = int(BackupKind::Insurance), man = int(BackupKind::Manual), aut = int(BackupKind::Automatic);
        QTest::newRow("insurance") << "ДО_ОТКАТА_16-12-2025_09-05.db" << ins << "СТРАХОВКА ПЕРЕД ОТКАТОМ";
        QTest::newRow("old insurance name") << "sand_BEFORE_RESTORE_1.db" << ins << "СТРАХОВКА ПЕРЕД ОТКАТОМ";
        // "Вручную" in the description's place counts as no description and gives the general
        // title.
        QTest::newRow("empty description") << "Ручной_Вручную_16-12-2025_09-05.db" << man << "РУЧНАЯ КОПИЯ";
        QTest::newRow("description") << "Ручной_Перед отпуском_16-12-2025_09-05.db" << man << "ПЕРЕД ОТПУСКОМ";
        QTest::newRow("dash becomes blank") << "Ручной_до-после_16-12-2025_09-05.db" << man << "ДО ПОСЛЕ";
        QTest::newRow("up to its first underscore") << "Ручной_до_после_16-12-2025_09-05.db" << man << "ДО";
        QTest::newRow("too few pieces") << "Ручной_x.db" << man << "РУЧНАЯ КОПИЯ";
        QTest::newRow("automatic") << "Авто_16-12-2025_09-05.db" << aut << "АВТОМАТИЧЕСКАЯ КОПИЯ";
        QTest::newRow("any other file") << "notes.txt" << aut << "АВТОМАТИЧЕСКАЯ КОПИЯ";
    }
    void titles() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, title);
        const QString path = QStringLiteral("/x/backups/") + name;
        QCOMPARE(int(backupKindOf(path)), kind);
        QCOMPARE(backupTitle(path), title);
    }

    // Labels go by calendar day and not by hours passed. With the current time at 10:00 on 1
    // March, midnight is ten hours back and still today, while 23:59 is one minute further back
    // and already yesterday. Older days show no year, even across a year's end.
    void dayLabels_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("label");
        QTest::newRow("today early") << "2026-03-01T00:00:00" << "Сегодня";
        QTest::newRow("yesterday across a month") << "2026-02-28T23:59:00" << "Вчера";
        QTest::newRow("genitive") << "2026-02-05T12:00:00" << "5 февраля";
        QTest::newRow("last year") << "2025-12-31T12:00:00" << "31 декабря";
    }
    void dayLabels() {
        QFETCH(QString, time);
        QFETCH(QString, label);
        QCOMPARE(backupDayLabel(at(time), at(QStringLiteral("2026-03-01T10:00:00"))), label);
    }

    // Names begin with the day, so name order is not time order across months.
    void groupsNewestFirstByModificationTime() {
        test::TempHome home;
        const QString folder = home.path() + QStringLiteral("/b");
        QDir().mkpath(folder);
        auto file = [&](const QString &name, const QString &time) {
            const QString p = folder + QLatin1Char('/') + name;
            writeFile(p, QByteArray(2048, 'x'), at(time));
            return p;
        };
        // The order given is neither by time nor by name, and the last path has no file behind it.
        const QStringList paths{file(QStringLiteral("Авто_28-02-2026_10-00.db"), QStringLiteral("2026-02-28T10:00:00")),
                                file(QStringLiteral("Авто_01-03-2026_09-00.db"), QStringLiteral("2026-03-01T09:00:00")),
                                file(QStringLiteral("Ручной_a_01-03-2026_08-00.db"), QStringLiteral("2026-03-01T08:00:00")),
                                file(QStringLiteral("Авто_05-02-2026_10-00.db"), QStringLiteral("2026-02-05T10:00:00")),
                                folder + QStringLiteral("/gone.db")};
        const QList<BackupDay> days = groupBackupsByDay(paths, at(QStringLiteral("2026-03-01T10:00:00")));
        QStringList shown;
        for (const BackupDay &d : days) {
            QStringList names;
            for (const BackupFile &f : d.files)
                names << QFileInfo(f.path).fileName();
            shown << d.label + QStringLiteral(": ") + names.join(QLatin1Char(','));
        }
        // Four files make three days, newest first, and within a day 09:00 stands before 08:00.
        // The missing file drops out without an error or an empty day.
        QCOMPARE(shown, (QStringList{QStringLiteral("Сегодня: Авто_01-03-2026_09-00.db,Ручной_a_01-03-2026_08-00.db"),
                                     QStringLiteral("Вчера: Авто_28-02-2026_10-00.db"),
                                     QStringLiteral("5 февраля: Авто_05-02-2026_10-00.db")}));
        QCOMPARE(days.first().files.first().size, 2048);
    }

    // A file that is to replace the working database must be a whole database of this program.
    void replacementFileCheck() {
        test::TempHome home;
        const QString good = db::DatabaseFiles::in(db::getAppDirectory()).database;
        {
            // The first query creates the database file; closing the handle before the check
            // leaves no connection open on the file that is verified and copied below.
            auto handle = db::PracticeDatabase::onWorker([good] { return good; });
            test::await(handle->getLogicalTime());
            test::await(handle->closeDatabase());
        }
        // Acceptance means that nothing is thrown, so the plain call is the check.
        verifyReplacementFile(good);

        auto refused = [](const QString &path) { return test::thrownText([&] { verifyReplacementFile(path); }); };
        const QString empty = home.path() + QStringLiteral("/empty.db");
        writeFile(empty, {});
        QVERIFY(refused(empty).contains(QStringLiteral("не файл базы данных")));
        const QString text = home.path() + QStringLiteral("/text.db");
        writeFile(text, "hello, this is no database at all");
        QVERIFY(refused(text).contains(QStringLiteral("не файл базы данных")));
        QVERIFY(!refused(home.path() + QStringLiteral("/missing.db")).isEmpty());

        const QString noProfile = home.path() + QStringLiteral("/noprofile.db");
        QVERIFY(QFile::copy(good, noProfile));
        // The schema stays whole here, so the refusal can come only from the missing profile row.
        execute(noProfile, "DELETE FROM therapist_profile");
        QVERIFY(refused(noProfile).contains(QStringLiteral("нет профиля")));

        // An older file holds exactly the schema of its version.
        const QString older = home.path() + QStringLiteral("/older.db");
        test::writeOldSchemaFile(older, 12);
        // Raw SQL: the program writes no file of an older schema.
        execute(older, "INSERT INTO therapist_profile (id, pin_code) VALUES (1, '4719')");
        // An older version number alone is no reason to refuse a file.
        verifyReplacementFile(older);
        const QString relabelled = home.path() + QStringLiteral("/relabelled.db");
        QVERIFY(QFile::copy(good, relabelled));
        // The file claims version 12 but keeps the columns of the current schema, so comparing it
        // with the schema of that version finds a column too many.
        execute(relabelled, "DROP TABLE schedule_exceptions; PRAGMA user_version = 12;");
        QVERIFY(refused(relabelled).contains(QStringLiteral("лишний столбец")));
        // This must follow the accepted check above: the same file then differs only by the
        // missing table.
        execute(older, "DROP TABLE clients;");
        QVERIFY(refused(older).contains(QStringLiteral("нет таблиц clients")));

        const QString foreign = home.path() + QStringLiteral("/foreign.db");
        // A valid SQLite file with a version number, but with none of the program's tables.
        execute(foreign, "CREATE TABLE t(x); PRAGMA user_version = 5;");
        QVERIFY(!refused(foreign).isEmpty());

        const QString newer = home.path() + QStringLiteral("/newer.db");
        QVERIFY(QFile::copy(good, newer));
        // A version above the program's own is refused, and the message must name it.
        execute(newer, "PRAGMA user_version = 99");
        QVERIFY(refused(newer).contains(QStringLiteral("99")));
    }

    // Holders take turns in the order they asked; the guard is free only after the last.
    // A database in WAL mode that arrives alone (a download, a copy without its log) is switched
    // to the program's journal mode before it is checked; a copy in rollback mode is not touched.
    void walModeFileBecomesOneFile() {
        test::TempHome home;
        const QString path = home.path() + QStringLiteral("/wal.db");
        {
            auto handle = db::PracticeDatabase::direct(path);
            test::await(handle->getLogicalTime());
            test::await(handle->closeDatabase());
        }
        // The bytes before the call are kept to show that a file in rollback mode stays the same
        // byte for byte.
        const QByteArray rollback = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        takeInOutsideFile(path);
        QFile same(path);
        QVERIFY(same.open(QIODevice::ReadOnly));
        QCOMPARE(same.readAll(), rollback);
        same.close();

        // The journal mode is stored in the file itself, so it outlasts this connection.
        execute(path, "PRAGMA journal_mode = WAL");
        QFile wal(path);
        QVERIFY(wal.open(QIODevice::ReadOnly));
        // Bytes 18 and 19 of an SQLite header hold the write and read format versions: 1 for a
        // rollback journal, 2 for WAL.
        QCOMPARE(int(wal.read(20).at(18)), 2);
        wal.close();
        takeInOutsideFile(path, QStringLiteral("облачная копия"));
        QVERIFY(wal.open(QIODevice::ReadOnly));
        const QByteArray header = wal.read(20);
        QCOMPARE(int(header.at(18)), 1);
        QCOMPARE(int(header.at(19)), 1);
        // No side file may stay behind, as the database must be complete in its one file.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
    }

    void guardServesInOrder() {
        ReplacementGuard guard;
        QStringList order;
        bool releaseA = false, releaseB = false, releaseC = false;
        // Each call runs at once up to its first suspension: "a" gets the guard and enters its
        // name before any event is processed, while "b" and "c" stop at acquire().
        auto a = holdFor(&guard, &order, QStringLiteral("a"), &releaseA);
        auto b = holdFor(&guard, &order, QStringLiteral("b"), &releaseB);
        auto c = holdFor(&guard, &order, QStringLiteral("c"), &releaseC);
        QCOMPARE(order, QStringList{QStringLiteral("a")});
        QVERIFY(guard.isHeld());
        // The holder itself is not counted among the waiting.
        QCOMPARE(guard.waiting(), 2);
        releaseA = true;
        QVERIFY(test::waitUntil([&] { return order.size() == 2; }));
        QCOMPARE(order.last(), QStringLiteral("b"));
        releaseC = true; // c still waits for b
        // 30 ms spans several of the 5 ms pauses, time enough for "c" to push in if its flag alone
        // could let it through.
        QTest::qWait(30);
        QCOMPARE(order.size(), 2);
        releaseB = true;
        // Once "b" lets go, "c" enters its name and ends without a pause, since its flag is
        // already set. The guard is therefore free only after all three have had their turn.
        QVERIFY(test::waitUntil([&] { return !guard.isHeld(); }));
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    }
};

QTEST_GUILESS_MAIN(BackupListTest)
#include "tst_backuplist.moc"
