/*
 * Exercises the sync service's settings, run control, log, backups and restore through its public
 * interface. Tests build a service over an in-memory store and a network check, drive its
 * coroutines to their end with runTask, then compare status, notification counts and stored
 * values. Where run control matters, a scripted run is counted and can be held or made to fail;
 * the manifest and restore tests send real HTTP requests instead. Settings are read
 * asynchronously, so their values count only after waitForSettings or a call that waits for them
 * itself.
 */
#include "backup/restore.h"
#include "core/delay.h"
#include "core/errors.h"
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "fakehttpserver.h"
#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "scriptedsync.h"
#include "security/credentials.h"
#include "sync/syncrun.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace tz::sync;
using tz::test::MemorySecureStore;
using tz::test::runTask;

namespace {

// A store whose reads take a turn of the event loop, as the keyring's do.
class SlowStore : public tz::test::MemorySecureStore {
public:
    // The 5 ms timer makes the read suspend, so a service over this store has not read its
    // settings yet when its constructor returns. The checks made straight after construction in
    // settingsDefaultsAndFlags and startupSyncWaitsForTheSettings depend on that gap.
    QCoro::Task<std::optional<QString>> get(QString key) override {
        QTimer t;
        t.setSingleShot(true);
        t.start(5);
        co_await t;
        const std::optional<QString> v = co_await tz::test::MemorySecureStore::get(key);
        co_return v;
    }
};

// Network checks handed to a service at construction. With offline a run ends before it begins
// (the count of runs stays 0); with online it goes on to the server or to the scripted run.
QCoro::Task<bool> online() { co_return true; }
QCoro::Task<bool> offline() { co_return false; }

using tz::test::ScriptedSync;

// Fills in the address, user and password that a run needs, so that tests differ in the enabled
// flag alone. The store comes back as its concrete type: a test can still remove a key, set it
// failing or read its values.
template <class Store = tz::test::MemorySecureStore>
std::shared_ptr<Store> configured(bool enabled) {
    auto store = std::make_shared<Store>();
    store->put(SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
    store->put(SyncService::kUserKey, QStringLiteral("therapist"));
    store->put(SyncService::kPasswordKey, QStringLiteral("app-pass-123"));
    store->put(SyncService::kEnabledKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    return store;
}

} // namespace

// Qt Test calls the private slots on one shared object. No state is kept in members, so a test can
// be added or moved without regard to the others; a slot ending in _data supplies the rows of the
// slot it is named after.
class SyncServiceTest : public QObject {
    Q_OBJECT

private slots:
    void settingsDefaultsAndFlags() {
        auto store = std::make_shared<SlowStore>();
        SyncService fresh(store, online);
        QSignalSpy changed(&fresh, &SyncService::changed);
        QVERIFY(!fresh.settingsRead());
        QCOMPARE(fresh.deviceName(), std::optional<QString>()); // not read yet
        runTask(fresh.waitForSettings());
        // One notification covers the whole reading, however many keys were read.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(fresh.deviceName(), std::optional<QString>(SyncService::kDefaultDeviceName));
        QVERIFY(!fresh.isEnabled());
        QVERIFY(!fresh.dataSaver());
        QVERIFY(!fresh.getWebDavClient());
        QCOMPARE(syncStatusText(fresh.status()), QStringLiteral("SyncStatus.idle"));

        // The flag is matched exactly: "True" with a capital leaves the service disabled below,
        // while the lower-case "true" stored for the data saver turns that on.
        store->put(SyncService::kEnabledKey, QStringLiteral("True"));
        store->put(SyncService::kDataSaverKey, QStringLiteral("true"));
        store->put(SyncService::kUrlKey, QString());
        store->put(SyncService::kUserKey, QString());
        store->put(SyncService::kPasswordKey, QString());
        store->put(SyncService::kLastTimeKey, QStringLiteral("2024-05-15T10:00:00.000"));
        store->put(SyncService::kLastHashKey, QStringLiteral("0123456789abcdef0123456789abcdef"));
        // The first service finished its reading before these values were stored, so a second one
        // over the same store has to read them.
        SyncService stored(store, online);
        runTask(stored.waitForSettings());
        QVERIFY(!stored.isEnabled());
        QVERIFY(stored.dataSaver());
        QVERIFY(stored.getWebDavClient()); // empty texts count as present
        // The stored text names no time zone, so it is compared with a QDateTime in local time.
        QCOMPARE(stored.lastSyncTime(), std::optional<QDateTime>(QDateTime(QDate(2024, 5, 15), QTime(10, 0))));
        QCOMPARE(stored.lastHash(), std::optional<QString>(QStringLiteral("0123456789abcdef0123456789abcdef")));
    }

    void failingStoreStillEndsTheReading() {
        auto store = configured(true);
        // A failing store must still bring the reading to its end, or whatever awaits
        // waitForSettings would hang. The stored flag says true, so a disabled service below shows
        // that the default was used.
        store->setFailing(true);
        SyncService service(store, online);
        runTask(service.waitForSettings());
        QVERIFY(service.settingsRead());
        QVERIFY(!service.isEnabled());
    }

    void earlyReturns() {
        tz::test::LogCapture log;
        ScriptedSync off(configured(false), online);
        QSignalSpy offChanged(&off, &SyncService::changed);
        runTask(off.performSync());
        QCOMPARE(off.runs, 0);
        QCOMPARE(offChanged.count(), 0);

        ScriptedSync noNet(configured(true), offline);
        QSignalSpy noNetChanged(&noNet, &SyncService::changed);
        runTask(noNet.performSync());
        runTask(noNet.performSync()); // the run flag was cleared
        QCOMPARE(noNet.runs, 0);
        QCOMPARE(noNetChanged.count(), 0);
        QCOMPARE(noNet.status(), SyncStatus::idle);
        QVERIFY(noNet.syncLogLines().isEmpty());
        // Two refused runs leave two lines in the application log, while the service's own log,
        // the one meant for syncLogLines, stays empty.
        QCOMPARE(log.lines().count(QStringLiteral("Sync: No network connection")), 2);

        // A key that is missing, unlike one holding an empty text, leaves the connection
        // incomplete: there is no run and no notification, and the running flag is clear
        // afterwards.
        auto partial = configured(true);
        partial->remove(SyncService::kPasswordKey);
        ScriptedSync incomplete(partial, online);
        QSignalSpy incompleteChanged(&incomplete, &SyncService::changed);
        runTask(incomplete.performSync());
        QCOMPARE(incomplete.runs, 0);
        QCOMPARE(incompleteChanged.count(), 0);
        QVERIFY(!incomplete.isSyncing());
    }

    // No answer from the server: the manifest cannot be read, so the run stops before any transfer.
    void unreachableServerStopsAtTheManifest() {
        tz::test::TempHome home;
        tz::test::LogCapture log;
        auto store = configured(true);
        // A loopback port with no test server behind it: the request fails without leaving the
        // machine.
        store->put(SyncService::kUrlKey, QStringLiteral("http://127.0.0.1:9/"));
        SyncService service(store, online);
        QSignalSpy changed(&service, &SyncService::changed);
        runTask(service.performSync());
        // Two notifications for a run that logs three lines, so a log line does not bring a
        // notification of its own each time.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(service.status(), SyncStatus::error);
        const QString stopped = QStringLiteral(
            "Не удалось прочитать манифест с сервера. Синхронизация прервана для безопасности данных.");
        QCOMPARE(service.lastError(), std::optional<QString>(QStringLiteral("Exception: ") + stopped));
        QVERIFY(!service.lastSyncTime());
        QVERIFY(!service.isSyncing());
        const QStringList lines = service.syncLogLines();
        // Newest first: the start of the run is at index 2, the manifest's read error at 1 and the
        // error that ended the run at 0.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(QStringLiteral("] Ошибка: Exception: ") + stopped));
        QVERIFY(lines.at(1).contains(QStringLiteral("] Ошибка чтения манифеста: ")));
        QVERIFY(lines.at(2).endsWith(QStringLiteral("] --- Запуск синхронизации ---")));
        // The password must appear neither in the application log nor in the log kept by the
        // service.
        for (const QString &line : log.lines() + lines)
            QVERIFY2(!line.contains(QLatin1String("app-pass-123")), qPrintable(line));
    }

    // One run at a time; what is asked for during a run is one run right after it.
    void oneRunAtATimeAndItsEnd() {
        auto store = configured(true);
        ScriptedSync service(store, online);
        service.hold = true;
        bool firstDone = false;
        // The lambda is kept in a variable because a coroutine reaches its captures through the
        // closure object. Called on a temporary, it would resume after the hold with dangling
        // references.
        auto first = [&]() -> QCoro::Task<void> {
            co_await service.performSync();
            firstDone = true;
        };
        // A QCoro task starts at once and runs to its first suspension, so the service is already
        // syncing on the next line although the task is not awaited.
        first();
        QVERIFY(service.isSyncing());
        QCOMPARE(service.status(), SyncStatus::syncing);
        // Asked for twice meanwhile: each returns at once, and both are one run after this one.
        runTask(service.performSync());
        runTask(service.performSync());
        QCOMPARE(service.runs, 1);
        // Cleared before the signal, so that the run which follows the held one does not stop and
        // wait for a release of its own.
        service.hold = false;
        emit service.release();
        QVERIFY(tz::test::waitUntil([&] { return firstDone && !service.isSyncing(); }));
        // The held run plus one for both requests made meanwhile: 2, not 3.
        QCOMPARE(service.runs, 2);
        QCOMPARE(service.status(), SyncStatus::success);
        QVERIFY(service.lastSyncTime());
        QVERIFY(store->values().contains(SyncService::kLastTimeKey));

        service.hold = false;
        // The scripted failure's text turns up in lastError with the prefix "Exception: " before
        // it.
        service.failure = QStringLiteral("сервер недоступен");
        runTask(service.performSync());
        QCOMPARE(service.status(), SyncStatus::error);
        QCOMPARE(service.lastError(), std::optional<QString>(QStringLiteral("Exception: сервер недоступен")));
    }

    // "No such file" only from a completed answer with status 404: not from a request that timed
    // out or grew too large after a 404 status line, nor from any text that holds "404".
    void notFoundOnlyOnA404Answer_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("notFound");
        using K = WebDavError::Kind;
        // The kind travels as an int and is cast back in the test, so the enum needs no metatype
        // for the data table.
        QTest::newRow("404 answer") << int(K::Status) << 404 << true;
        QTest::newRow("403 answer") << int(K::Status) << 403 << false;
        QTest::newRow("timeout after a 404 status") << int(K::Timeout) << 404 << false;
        QTest::newRow("too large after a 404 status") << int(K::TooLarge) << 404 << false;
        QTest::newRow("network error") << int(K::Network) << 0 << false;
    }
    void notFoundOnlyOnA404Answer() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, notFound);
        // The path holds both "404" and "Not Found", so an answer judged by its text would be
        // wrong in the rows other than the first. The last check gives the same words to a plain
        // AppException, which must not count either.
        const QString text = QStringLiteral("Сервер WebDAV (GET /anna404/Not Found/sync_manifest.json)");
        QCOMPARE(isNotFound(WebDavError(WebDavError::Kind(kind), status, text)), notFound);
        QVERIFY(!isNotFound(tz::AppException(text + QStringLiteral(" 404 Not Found"))));
    }

    void logKeepsFiftyNewestFirst() {
        SyncService service(std::make_shared<tz::test::MemorySecureStore>(), online);
        for (int i = 1; i <= 51; ++i)
            service.addSyncLog(QStringLiteral("line %1").arg(i));
        const QStringList lines = service.syncLogLines();
        QCOMPARE(lines.size(), 50);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] line 51$")).match(lines.first()).hasMatch());
        QVERIFY(lines.last().endsWith(QStringLiteral("] line 2")));
    }

    void savingSettings() {
        auto store = std::make_shared<tz::test::MemorySecureStore>();
        ScriptedSync service(store, online);
        QSignalSpy changed(&service, &SyncService::changed);
        // Saved with the flag off: the values reach the store with one notification for all four,
        // and no run starts.
        runTask(service.saveConnectionSettings(QStringLiteral("u"), QStringLiteral("l"), QStringLiteral("p"), false));
        QCOMPARE(store->values().value(SyncService::kEnabledKey), QStringLiteral("false"));
        QCOMPARE(store->values().value(SyncService::kPasswordKey), QStringLiteral("p"));
        QCOMPARE(service.runs, 0);
        QCOMPARE(changed.count(), 1);
        // Saved with the flag on, a run starts, and the task ends after it: the status is already
        // success when runTask returns.
        runTask(service.saveConnectionSettings(QStringLiteral("u"), QStringLiteral("l"), QStringLiteral("p"), true));
        QCOMPARE(service.runs, 1);
        QCOMPARE(service.status(), SyncStatus::success);

        runTask(service.setDataSaver(true));
        runTask(service.setDeviceName(QStringLiteral("Кабинет")));
        QCOMPARE(store->values().value(SyncService::kDataSaverKey), QStringLiteral("true"));
        QCOMPARE(service.deviceName(), std::optional<QString>(QStringLiteral("Кабинет")));

        store->setFailing(true);
        // thrownText is empty when nothing was thrown, so the negation demands an exception. The
        // service then keeps its previous values (address "u", enabled), so that memory does not
        // run ahead of what the store holds.
        QVERIFY(!tz::test::thrownText([&] {
                     runTask(service.saveConnectionSettings(QStringLiteral("v"), QStringLiteral("m"), QStringLiteral("q"),
                                                            false));
                 }).isEmpty());
        QCOMPARE(service.url(), std::optional<QString>(QStringLiteral("u")));
        QVERIFY(service.isEnabled());
    }

    // Copies made or deleted through the service reach the screens through its notification.
    void backupsNotify() {
        tz::test::TempHome home;
        SyncService service(std::make_shared<tz::test::MemorySecureStore>(), online);
        runTask(service.waitForSettings());
        QSignalSpy changed(&service, &SyncService::changed);
        QVERIFY(!runTask(service.createRollingBackup()).made); // no database file yet
        QCOMPARE(changed.count(), 0);

        const QString file = tz::db::DatabaseFiles::in(tz::db::getAppDirectory()).database;
        auto database = tz::db::PracticeDatabase::onWorker([file] { return file; });
        // A backup needs a database file to copy, so touch is awaited before the service is given
        // the database.
        tz::test::await(database->touch());
        service.setDatabase(database);
        const tz::backup::BackupResult made = runTask(service.createRollingBackup(QStringLiteral("Перед отпуском")));
        QVERIFY(made.made);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(runTask(service.getBackups()), QStringList{made.path});
        QVERIFY(runTask(service.deleteBackup(made.path)));
        // Deleting the same copy again answers false and does not notify: one creation and one
        // deletion make the count of 2 below.
        QVERIFY(!runTask(service.deleteBackup(made.path)));
        QCOMPARE(changed.count(), 2);
        tz::test::await(database->closeDatabase());
    }

    // A restore that meets a run waiting on a slow server stops it: the run ends with the stop's
    // error having sent nothing, and the restore goes on without waiting for the server.
    void aRestoreStopsASlowRun() {
        using namespace tz::db;
        tz::test::TempHome home;
        tz::test::FakeHttpServer server;
        QVERIFY(server.listen());
        // The server takes each request but holds its answer back, so the run stays inside its
        // first request until something stops it.
        server.setHandler([](const tz::test::FakeHttpRequest &) {
            return std::optional(tz::test::FakeHttpResponse::text(201, QByteArray()).heldBack());
        });
        auto store = configured(true);
        store->put(SyncService::kUrlKey, server.baseUrl().toString());
        auto databases =
            tz::security::makeDatabaseManager(tz::realFileSystem(), std::make_shared<tz::test::RecordingDelay>());
        const auto addClient = [&databases](const QString &name) {
            tz::test::seedClient(*databases->database(), name, {.stamp = QString()});
        };
        // Asks the manager for its database at each call instead of keeping a pointer, since the
        // restore replaces the database between the calls.
        const auto clients = [&databases] {
            return tz::test::await(databases->database()->run([](SqlExecutor &ex) {
                return ex.select(QStringLiteral("SELECT COUNT(*) FROM clients WHERE is_system = 0")).first().at(0).intValue();
            }));
        };
        addClient(QStringLiteral("Анна"));
        SyncService service(store, online);
        runTask(service.waitForSettings());
        service.setDatabase(databases->database());
        // Hands the manager's current database to the service after each change; without it the
        // service would go on with the one it was first given.
        connect(databases.get(), &DatabaseManager::changed, &service, [&] { service.setDatabase(databases->database()); });
        const tz::backup::BackupResult point = runTask(service.createRollingBackup(QStringLiteral("Вручную")));
        QVERIFY(point.made);
        // Added after the restore point was made: two clients before the restore and one after it
        // prove that the copy was put back.
        addClient(QStringLiteral("Борис"));

        std::optional<SyncRunEnd> end;
        auto running = [&]() -> QCoro::Task<void> { end = co_await service.performSync(); };
        auto run = running();
        // Waits until a request is really in the server's hands, so that the restore meets a run
        // in progress and not one about to start.
        QVERIFY(tz::test::waitUntil([&] { return server.heldReplies() > 0; }));

        tz::backup::RestoreServices restore;
        restore.databases = databases;
        // The restore receives the service's own guard and functions to stop a run and to mark the
        // restore, so it needs no knowledge of the service itself.
        restore.guard = service.replacementGuard();
        restore.delay = std::make_shared<tz::test::RecordingDelay>();
        restore.markRestored = [&service] { return service.markRestored(); };
        restore.stopSync = [&service] { service.stopRun(SyncService::kStoppedForRestoreText); };
        runTask(tz::backup::restoreDatabase(point.path, restore));

        // The run has ended by the time the restore returns, though the server has still answered
        // nothing.
        QCOMPARE(end, std::optional<SyncRunEnd>(SyncRunEnd::failed));
        QCOMPARE(service.status(), SyncStatus::error);
        QCOMPARE(service.lastError(), std::optional<QString>(SyncService::kStoppedForRestoreText));
        QVERIFY(service.syncLogLines().first().endsWith(QStringLiteral("] Ошибка: ") + SyncService::kStoppedForRestoreText));
        for (const tz::test::FakeHttpRequest &r : server.requests())
            QVERIFY2(r.method != "PUT", r.target.constData());
        QCOMPARE(clients(), 1);
        QVERIFY(service.pendingRestore());
        // A guard left held would mean that the restore never gave it back, even though the run it
        // met had failed.
        QVERIFY(!service.replacementGuard()->isHeld());
        tz::test::await(databases->database()->closeDatabase());
    }

    void startupSyncWaitsForTheSettings() {
        // A service that decided at once would still see the flag as false and skip the run, so
        // syncOnceSettingsRead has to wait for the slow store first.
        ScriptedSync on(configured<SlowStore>(true), online);
        QVERIFY(!on.isEnabled()); // still reading
        runTask(on.syncOnceSettingsRead());
        QCOMPARE(on.runs, 1);

        ScriptedSync off(configured<SlowStore>(false), online);
        runTask(off.syncOnceSettingsRead());
        QCOMPARE(off.runs, 0);
    }
};

// Creates a QCoreApplication without a GUI, which the timers and coroutines need. The moc output
// is included below because the test class is declared in a source file.
QTEST_GUILESS_MAIN(SyncServiceTest)
#include "tst_syncservice.moc"
#include "moc_scriptedsync.cpp"
