#include "ai/apikeystore.h"
#include "backup/backups.h"
#include "backup/restore.h"
#include "core/clock.h"
#include "database/databasemanager.h"
#include "database/connection.h"
#include "database/datafolder.h"
#include "database/profilerepository.h"
#include "faultyfilesystem.h"
#include "memorysecurestore.h"
#include "oldschemafile.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "security/securestore.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace tz;
using namespace tz::backup;
using test::await;
using test::runTask;

namespace {

const QString kNow = QStringLiteral("2026-03-01T10:00:00.000");

QStringList clientsOf(db::PracticeDatabase &database) {
    return await(database.run([](db::SqlExecutor &ex) {
        QStringList names;
        for (const db::SqlRow &r : ex.select("SELECT full_name FROM clients ORDER BY id"))
            names << r.at(0).toText();
        return names;
    }));
}

// A database file of this program holding one client, as a backup or a rescue copy is.
void writeBackup(const QString &path, const QString &client, const QString &extraSql = {}) {
    test::writeDatabase(path, client);
    if (!extraSql.isEmpty())
        test::rawSql(path, extraSql);
}

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
    Fixture(std::shared_ptr<FileSystem> fs = realFileSystem()) {
        databases = security::makeDatabaseManager(fs, std::make_shared<test::RecordingDelay>(), clock);
        databases->addOpenHook([store = store](std::shared_ptr<db::PracticeDatabase> handle) {
            return ai::AiApiKeyStore::moveOutOfDatabase(handle, store);
        });
        test::seedClient(*databases->database(), QStringLiteral("Анна"));
        files = db::DatabaseFiles::in(db::getAppDirectory());
        point = QDir(home.path()).filePath("point.db");
    }
    ~Fixture() { await(databases->database()->closeDatabase()); }

    RestoreServices services() {
        RestoreServices s;
        s.databases = databases;
        s.guard = guard;
        s.delay = delay;
        s.now = clock;
        s.markRestored = [this]() -> QCoro::Task<void> { return mark(); };
        s.unmarkRestored = [this]() -> QCoro::Task<void> { return unmark(); };
        s.startSync = [this] { steps << (guard->isHeld() ? "sync, guard held" : "sync"); };
        return s;
    }
    QCoro::Task<void> mark() {
        steps << (guard->isHeld() ? "mark, guard held" : "mark");
        if (markFailure)
            throw AppException(*markFailure);
        co_return;
    }
    QCoro::Task<void> unmark() {
        steps << (guard->isHeld() ? "unmark, guard held" : "unmark");
        co_return;
    }
    QStringList insuranceCopies() const {
        return QDir(getBackupsDirectory()).entryList({QStringLiteral("ДО_ОТКАТА_*")}, QDir::Files);
    }

    const NowSource clock = [] { return QDateTime::fromString(kNow, Qt::ISODateWithMs); };
    test::TempHome home;
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    std::shared_ptr<db::DatabaseManager> databases;
    std::shared_ptr<ReplacementGuard> guard = std::make_shared<ReplacementGuard>();
    std::shared_ptr<test::RecordingDelay> delay = std::make_shared<test::RecordingDelay>();
    db::DatabaseFiles files;
    QString point;
    QStringList steps;
    std::optional<QString> markFailure;
};

} // namespace

class TestRestore : public QObject {
    Q_OBJECT
private slots:
    // The restored file is in place, its secrets in their stored form before the first copy of it
    // (the run that follows uploads and backs up), and the sync comes only once the guard is free.
    void restoreReplacesTheDatabaseAndPreparesIt() {
        Fixture f;
        writeBackup(f.point, "Старое",
                    "UPDATE therapist_profile SET pin_code = '2580', ai_api_key = 'AIza-ключ', updated_at = 'x'");
        const auto before = f.databases->database();

        runTask(restoreDatabase(f.point, f.services()));

        const auto restored = f.databases->database();
        QVERIFY(restored != before);
        QCOMPARE(clientsOf(*restored), QStringList{"Старое"});
        QCOMPARE(f.steps, (QStringList{"mark, guard held", "sync"}));
        QCOMPARE(f.delay->requested(), QList<int>{200});
        QVERIFY(!QFileInfo::exists(f.files.temporary));
        QCOMPARE(f.insuranceCopies().size(), 1);
        auto insurance = db::PracticeDatabase::direct(QDir(getBackupsDirectory()).filePath(f.insuranceCopies().first()));
        QCOMPARE(clientsOf(*insurance), QStringList{"Анна"});
        await(insurance->closeDatabase());

        const BackupResult copy = runTask(createRollingBackup(restored, std::nullopt, f.clock));
        QVERIFY(copy.made);
        auto copied = db::PracticeDatabase::direct(copy.path);
        const auto profile = await(copied->run([](db::SqlExecutor &ex) {
            return ex.select("SELECT pin_code, ai_api_key, updated_at FROM therapist_profile").first();
        }));
        QVERIFY(security::isArgon2Hash(profile.at(0).toText()));
        QVERIFY(security::verifySecret(profile.at(0).toText(), "2580"));
        QVERIFY(profile.at(1).isNull());
        // Touched: the restored data counts as changed here.
        QVERIFY2(tz::test::stampedAt(profile.at(2).toText(), kNow), qPrintable(profile.at(2).toText()));
        await(copied->closeDatabase());
        QCOMPARE(f.store->values().value(ai::AiApiKeyStore::kStoreKey), QStringLiteral("AIza-ключ"));
    }

    // A secure store that fails keeps the key where it is.
    void failingStoreLeavesTheKeyInTheDatabase() {
        Fixture f;
        f.store->setFailing(true);
        writeBackup(f.point, "Старое", "UPDATE therapist_profile SET ai_api_key = 'AIza-ключ'");
        runTask(restoreDatabase(f.point, f.services()));
        const auto key = await(f.databases->database()->run([](db::SqlExecutor &ex) {
            return ex.select("SELECT ai_api_key FROM therapist_profile").first().at(0).toText();
        }));
        QCOMPARE(key, QStringLiteral("AIza-ключ"));
    }

    void olderVersionWithItsSchemaIsAccepted() {
        Fixture f;
        test::writeOldSchemaFile(f.point, 12);
        // Raw SQL: the program writes no file of an older schema.
        test::rawSql(f.point, "INSERT INTO therapist_profile (id, pin_code) VALUES (1, '4719')");
        runTask(restoreDatabase(f.point, f.services()));
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Старый клиент"});
    }

    // Restores and imports take this one way: a file that is not exactly a database of its own
    // version changes nothing, not even the insurance copies.
    void refusedFilesChangeNothing_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason");
        QTest::newRow("trigger") << "CREATE TRIGGER wipe AFTER UPDATE OF therapy_notes ON sessions BEGIN "
                                    "UPDATE sessions SET therapy_notes = 'стерто' WHERE id = NEW.id; END"
                                 << "в файле есть триггер wipe";
        QTest::newRow("view") << "CREATE VIEW everyone AS SELECT * FROM clients" << "в файле есть представление everyone";
        QTest::newRow("missing column") << "ALTER TABLE clients DROP COLUMN notes" << "нет столбца clients.notes";
        QTest::newRow("extra column") << "ALTER TABLE clients ADD COLUMN remark TEXT" << "лишний столбец clients.remark";
        // The lock belongs to the practice's one profile: a file cannot bring the default PIN in.
        QTest::newRow("profile of id 2") << "UPDATE therapist_profile SET id = 2"
                                         << "профиль терапевта записан не под номером 1";
        QTest::newRow("second profile") << "INSERT INTO therapist_profile (id, pin_code) VALUES (2, '4719')"
                                        << "в файле больше одного профиля терапевта";
        QTest::newRow("no profile") << "DELETE FROM therapist_profile" << "нет профиля терапевта";
        QTest::newRow("PIN nobody can type") << "UPDATE therapist_profile SET pin_code = 'пароль'"
                                             << "PIN-код профиля записан в виде, который программа не может проверить";
        // Nothing beyond what a practice reaches, so that new rows and sums keep room.
        QTest::newRow("largest id") << "UPDATE clients SET id = 9223372036854775807 WHERE full_name = 'Чужое'"
                                    << "число в столбце clients.id вне допустимых границ";
        QTest::newRow("counter at its end")
            << "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'clients'"
            << "счётчик номеров таблицы clients вне допустимых границ";
        QTest::newRow("amount")
            << "INSERT INTO sessions (client_id, session_date, session_cost, created_at, updated_at) "
               "VALUES (1, '2026-01-01', -4611686018427387904, '', '')"
            << "число в столбце sessions.session_cost вне допустимых границ";
        QTest::newRow("note over a megabyte") << "UPDATE clients SET notes = printf('%.*c', 1048577, 'x')"
                                              << "значение столбца clients.notes длиннее 1 МБ";
        QTest::newRow("text in a number column") << "UPDATE clients SET is_deleted = printf('%.*c', 1048577, 'x')"
                                                 << "значение столбца clients.is_deleted длиннее 1 МБ";
    }

    void refusedFilesChangeNothing() {
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        Fixture f;
        writeBackup(f.point, "Чужое", sql);
        const auto before = f.databases->database();

        const QString error = test::thrownText([&] { runTask(restoreDatabase(f.point, f.services())); });

        QCOMPARE(error, "Exception: Файл point.db не является исправной базой данных: " + reason);
        QCOMPARE(f.databases->database(), before);
        QCOMPARE(clientsOf(*before), QStringList{"Анна"});
        QVERIFY(f.insuranceCopies().isEmpty());
        QVERIFY(f.steps.isEmpty());
        QVERIFY(!f.guard->isHeld());
    }

    // An old file keeps the PIN it was locked with: the upgrade seeds no profile over it, and no
    // other PIN (the default one above all) opens the practice afterwards. A file older than the
    // PIN itself brings no lock of its own and is refused.
    void olderVersionKeepsItsPin_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("4") << 4;
        QTest::newRow("10") << 10;
        QTest::newRow("22") << 22;
    }
    void olderVersionKeepsItsPin() {
        QFETCH(int, version);
        Fixture f;
        test::writeOldSchemaFile(f.point, version);
        // Raw SQL: the program writes no file of an older schema.
        test::rawSql(f.point, "INSERT INTO therapist_profile (id, pin_code) VALUES (1, '8362')");
        runTask(restoreDatabase(f.point, f.services()));
        const db::ProfileRepository profiles(f.databases->database());
        QVERIFY(runTask(security::checkPin(profiles, "8362")));
        QVERIFY(!runTask(security::checkPin(profiles, "4719")));
    }
    void fileWithoutAPinIsRefused() {
        Fixture f;
        test::writeOldSchemaFile(f.point, 3);
        const QString error = test::thrownText([&] { runTask(restoreDatabase(f.point, f.services())); });
        QCOMPARE(error, "Exception: Файл point.db не является исправной базой данных: нет профиля терапевта с "
                        "PIN-кодом (файл очень старой версии)");
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Анна"});
    }

    // A note of 150 million characters is refused without freezing the window (the check runs
    // beside it) and the practice keeps its data and its PIN.
    void hugeNoteIsRefusedWithoutFreezing() {
        Fixture f;
        runTask(security::storePin(db::ProfileRepository(f.databases->database()), "8362"));
        writeBackup(f.point, "Огромное", "UPDATE clients SET notes = replace(hex(zeroblob(75000000)), '0', 'x')");
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QElapsedTimer took;
        took.start();
        const QString error = test::thrownText([&] { runTask(restoreDatabase(f.point, f.services())); });
        QCOMPARE(error, "Exception: Файл point.db не является исправной базой данных: значение столбца clients.notes "
                        "длиннее 1 МБ");
        QVERIFY2(ticks >= took.elapsed() / 50 / 4,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(took.elapsed())));
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Анна"});
        QVERIFY(runTask(security::checkPin(db::ProfileRepository(f.databases->database()), "8362")));
        QVERIFY(f.insuranceCopies().isEmpty());
        // Closed, the working file keeps no log beside it either.
        await(f.databases->database()->closeDatabase());
        const QStringList left = QDir(QFileInfo(f.files.database).path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{"sand_therapy.db"});
    }

    // A backup in WAL mode, its newest commit still in the log beside it: restored with that
    // commit, one file in rollback mode once closed, and the chosen file as it was.
    void walFileIsFoldedIntoOne() {
        Fixture f;
        writeBackup(f.point, "Из журнала");
        sqlite3 *raw = db::openSqliteFile(f.point);
        {
            db::SqlExecutor ex(raw);
            ex.executeScript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
            // On a connection of the test's own that never checkpoints, so the row stays in the log.
            ex.execute("INSERT INTO clients (full_name, created_at, updated_at) VALUES ('Только в журнале', '', '')");
            // A copy of the file and its log as a live WAL database leaves them.
            QVERIFY(QFile::copy(f.point, f.point + ".copy"));
            QVERIFY(QFile::copy(f.point + "-wal", f.point + ".copy-wal"));
        }
        sqlite3_close_v2(raw);
        QVERIFY(QFile::remove(f.point));
        QVERIFY(QFile::rename(f.point + ".copy", f.point));
        QVERIFY(QFile::rename(f.point + ".copy-wal", f.point + "-wal"));
        const QByteArray chosen = bytesOf(f.point), chosenLog = bytesOf(f.point + "-wal");

        runTask(restoreDatabase(f.point, f.services()));

        QCOMPARE(clientsOf(*f.databases->database()), (QStringList{"Из журнала", "Только в журнале"}));
        await(f.databases->database()->closeDatabase());
        QCOMPARE(int(bytesOf(f.files.database).at(18)), 1);
        QCOMPARE(int(bytesOf(f.files.database).at(19)), 1);
        const QString folder = QFileInfo(f.files.database).path();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"sand_therapy.db"});
        QCOMPARE(bytesOf(f.point), chosen);
        QCOMPARE(bytesOf(f.point + "-wal"), chosenLog);
    }

    // A restore asked for while a run works on its replacement file waits for the run, and a
    // refused one leaves that file alone.
    void refusedRestoreDuringARunKeepsTheRunsFile() {
        Fixture f;
        writeBackup(f.point, "Чужое", "CREATE VIEW everyone AS SELECT * FROM clients");
        auto run = runTask(f.guard->acquire());
        writeBackup(f.files.temporary, "Облако");
        const QByteArray download = bytesOf(f.files.temporary);

        bool done = false;
        QString error;
        auto restoring = [](QString file, RestoreServices services, bool &done, QString &error) -> QCoro::Task<void> {
            try {
                auto restoring = restoreDatabase(file, services);
                co_await restoring;
            } catch (const std::exception &e) {
                error = test::exceptionText(e);
            }
            done = true;
        };
        auto task = restoring(f.point, f.services(), done, error);
        QTest::qWait(50);
        QVERIFY(!done);
        run.release();
        QVERIFY(test::waitUntil([&] { return done; }));

        QVERIFY(error.contains("представление everyone"));
        QCOMPARE(bytesOf(f.files.temporary), download);
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Анна"});
    }

    // A swap that fails puts the old data back; the replacement file this restore made goes, the
    // insurance copy stays, and no run is started.
    void failedSwapRemovesOnlyItsOwnFile() {
        auto fs = std::make_shared<test::FaultyFileSystem>();
        Fixture f(fs);
        writeBackup(f.point, "Старое");
        fs->failNext(test::FaultyFileSystem::Op::Rename, 5, ".tmp");

        const QString error = test::thrownText([&] { runTask(restoreDatabase(f.point, f.services())); });

        QVERIFY2(error.startsWith("Exception: Injected rename failure 5: "), qPrintable(error));
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Анна"});
        QVERIFY(!QFileInfo::exists(f.files.temporary));
        QCOMPARE(f.insuranceCopies().size(), 1);
        // The mark made before the swap goes again: nothing was restored.
        QCOMPARE(f.steps, (QStringList{"mark, guard held", "unmark, guard held"}));
        QVERIFY(!f.guard->isHeld());
    }

    // Without the mark, the next run would merge the rows the user rolled back: the restore says
    // it failed, before anything was replaced, and starts no run.
    void failedMarkStartsNoRun() {
        Fixture f;
        f.markFailure = QStringLiteral("хранилище недоступно");
        writeBackup(f.point, "Старое");
        const QString error = test::thrownText([&] { runTask(restoreDatabase(f.point, f.services())); });
        QCOMPARE(error, QStringLiteral("Exception: хранилище недоступно"));
        QCOMPARE(f.steps, QStringList{"mark, guard held"});
        QCOMPARE(clientsOf(*f.databases->database()), QStringList{"Анна"});
        QVERIFY(!QFileInfo::exists(f.files.temporary));
        QVERIFY(!f.guard->isHeld());
    }
};

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
