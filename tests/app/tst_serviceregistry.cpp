/*
 * Checks that the service registry hands out one shared object per type, and that a database
 * reload replaces the handle and the repositories while the services stay. Fixture keeps the
 * default factories except two: a database manager working in a temporary home, and a sync service
 * that only counts its runs. Sync settings and the replacement flag must be set before the sync
 * service is first asked for, because that request creates it and can start a sync. Reloads are
 * then triggered directly or by a run that reports a replaced file, and the tests compare objects
 * from before and after.
 */
#include "app/serviceregistry.h"
#include "database/datafolder.h"
#include "database/delay.h"
#include "database/securestore.h"
#include "schedule/reminderpass.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace tz;
using tz::test::runTask;

namespace {

// Passed to the sync service as its connection check, so the tests do not depend on a network.
QCoro::Task<bool> online() { co_return true; }

// Replaces only the run itself. Reading the settings, deciding whether to start and reporting the
// status remain those of SyncService, so these are what the tests exercise.
class CountingSync : public sync::SyncService {
public:
    using SyncService::SyncService;
    int runs = 0;
    bool reportsReplacement = false;

protected:
    // The client is ignored and nothing is transferred. The result tells the base class whether
    // the run replaced the database file, and true leads to a reload.
    QCoro::Task<bool> runSync(std::shared_ptr<sync::WebDavClient>) override {
        ++runs;
        co_return reportsReplacement;
    }
};

// The registry comes last because its factories use the members above it; it is also destroyed
// first, while the store and the temporary home still exist.
struct Fixture {
    test::TempHome home;
    std::shared_ptr<db::MemorySecureStore> store = std::make_shared<db::MemorySecureStore>();
    // Does not own the service. It is null until the registry has made it, so tests call
    // get<sync::SyncService>() before reading it.
    CountingSync *sync = nullptr;
    // Copied into the service when that is created; a later change has no effect.
    bool runsReplaceTheDatabase = false;
    app::ServiceRegistry registry{factories()};

    // The factories run when the registry needs an object, not here, and they hold this, so the
    // Fixture must stay in place.
    app::ServiceRegistry::Factories factories() {
        app::ServiceRegistry::Factories f = app::ServiceRegistry::defaultFactories();
        f.databaseManager = [] {
            return std::make_shared<db::DatabaseManager>(db::realFileSystem(), std::make_shared<db::RecordingDelay>());
        };
        f.syncService = [this] {
            auto s = std::make_shared<CountingSync>(store, online);
            s->reportsReplacement = runsReplaceTheDatabase;
            sync = s.get();
            return s;
        };
        return f;
    }
    // Fills in a complete, enabled configuration. Call it before the first lookup of the sync
    // service, whose settings are read once it exists.
    void enableSync() {
        store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
        store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
        store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
    }
    // Only works out the path, so asking for it does not create the file whose absence is checked.
    QString databaseFile() const { return db::DatabaseFiles::in(db::getAppDirectory()).database; }
};

} // namespace

// Each test builds its own Fixture, so no registry, store or home is carried from one to the next.
class ServiceRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void sameObjectsAndNothingOpened() {
        Fixture f;
        auto &r = f.registry;
        QCOMPARE(r.get<app::LockService>(), r.get<app::LockService>());
        QVERIFY(!r.get<app::LockService>()->isUnlocked());
        QCOMPARE(r.get<db::ClientRepository>(), r.get<db::ClientRepository>());
        QCOMPARE(r.get<db::SessionRepository>(), r.get<db::SessionRepository>());
        QCOMPARE(r.get<db::ScheduleRepository>(), r.get<db::ScheduleRepository>());
        QCOMPARE(r.get<db::ProfileRepository>(), r.get<db::ProfileRepository>());
        QCOMPARE(r.get<schedule::ScheduleState>(), r.get<schedule::ScheduleState>());
        QCOMPARE(r.get<sync::SyncService>(), r.get<sync::SyncService>());
        QCOMPARE(r.get<db::PracticeDatabase>(), r.get<db::DatabaseManager>()->database());
        QCOMPARE(r.get<sync::SyncService>()->database(), r.get<db::PracticeDatabase>());
        QVERIFY(r.get<sync::SyncService>()->hasOnDatabaseReplaced());
        // Lookups alone open nothing; the first query does.
        QVERIFY(!QFileInfo::exists(f.databaseFile()));
        // The query makes the manager open the database, which creates the file.
        QFuture<std::optional<db::TherapistProfileData>> read = r.get<db::ProfileRepository>()->getProfile();
        QVERIFY(test::await(read).has_value());
        QVERIFY(QFileInfo::exists(f.databaseFile()));
    }

    void replacementRebuildsRepositories() {
        Fixture f;
        auto &r = f.registry;
        const auto oldHandle = r.get<db::PracticeDatabase>();
        const auto oldProfiles = r.get<db::ProfileRepository>();
        const auto oldClients = r.get<db::ClientRepository>();
        const auto syncService = r.get<sync::SyncService>();
        const auto lock = r.get<app::LockService>();
        const auto state = r.get<schedule::ScheduleState>();
        int repoChanges = 0, lockChanges = 0;
        // Declared after the counters the callbacks write to, so it is destroyed before them.
        QObject context;
        r.subscribe<db::ProfileRepository>(&context, [&] { ++repoChanges; });
        r.subscribe<app::LockService>(&context, [&] { ++lockChanges; });

        // A notification with the same handle rebuilds nothing.
        emit r.get<db::DatabaseManager>()->changed();
        QCOMPARE(r.get<db::ProfileRepository>(), oldProfiles);
        QCOMPARE(repoChanges, 0);

        runTask(r.get<db::DatabaseManager>()->reloadDatabase());
        const auto newHandle = r.get<db::PracticeDatabase>();
        QVERIFY(newHandle != oldHandle);
        // One reload must notify once, even though several repositories are rebuilt.
        QCOMPARE(repoChanges, 1);
        QVERIFY(r.get<db::ProfileRepository>() != oldProfiles);
        QVERIFY(r.get<db::ClientRepository>() != oldClients);
        // The rebuilt repository is kept as well: a second lookup must not make another.
        QCOMPARE(r.get<db::ClientRepository>(), r.get<db::ClientRepository>());
        // The existing sync service is moved to the new handle instead of being replaced.
        QCOMPARE(syncService->database(), newHandle);
        // The services themselves stay.
        QCOMPARE(r.get<sync::SyncService>(), syncService);
        QCOMPARE(r.get<app::LockService>(), lock);
        QCOMPARE(r.get<schedule::ScheduleState>(), state);
        // The new repository works on the new handle.
        QFuture<std::optional<db::TherapistProfileData>> read = r.get<db::ProfileRepository>()->getProfile();
        QVERIFY(test::await(read).has_value());

        lock->lock();
        // The count of one also shows that the reload itself did not notify the lock's
        // subscribers.
        QCOMPARE(lockChanges, 1);
    }

    // The registry installs the callback when it creates the sync service. Clearing it here shows
    // that neither a notification nor a reload puts it back, while the service's database is still
    // updated.
    void callbackIsNeverSetAgain() {
        Fixture f;
        auto &r = f.registry;
        const auto syncService = r.get<sync::SyncService>();
        syncService->setOnDatabaseReplaced(nullptr);
        emit r.get<db::DatabaseManager>()->changed();
        runTask(r.get<db::DatabaseManager>()->reloadDatabase());
        QVERIFY(!syncService->hasOnDatabaseReplaced());
        QCOMPARE(syncService->database(), r.get<db::PracticeDatabase>());
    }

    void runThatReplacedTheFileReloads() {
        Fixture f;
        f.enableSync();
        f.runsReplaceTheDatabase = true;
        auto &r = f.registry;
        const auto before = r.get<db::PracticeDatabase>();
        QSignalSpy replaced(&r, &app::ServiceRegistry::databaseReplaced);
        // This first lookup creates the service and so starts the sync; the test makes no explicit
        // call to run it.
        const auto syncService = r.get<sync::SyncService>();
        QVERIFY(test::waitUntil([&] { return f.sync->runs == 1 && !f.sync->isSyncing(); }));
        QCOMPARE(syncService->status(), sync::SyncStatus::success);
        // There is no further wait, so the reload has to be complete by the time isSyncing turns
        // false.
        QCOMPARE(replaced.count(), 1);
        QVERIFY(r.get<db::PracticeDatabase>() != before);
        QCOMPARE(syncService->database(), r.get<db::PracticeDatabase>());
    }

    void reminderPassUsesTheRegistrysRepositories() {
        Fixture f;
        // A day ahead, so the session at 12:00 lies in the future whatever time the test runs.
        const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
        QFuture<qint64> client = f.registry.get<db::ClientRepository>()->createClient({.fullName = QStringLiteral("Анна")});
        const qint64 clientId = test::await(client);
        QFuture<qint64> session = f.registry.get<db::ScheduleRepository>()->addClientSession(
            {.clientId = clientId, .sessionDate = tomorrow.date().toString(Qt::ISODate),
             .startTime = QStringLiteral("12:00"), .status = QStringLiteral("PLANNED")});
        const qint64 sessionId = test::await(session);
        schedule::NotificationService service;
        runTask(schedule::rescheduleSessionReminders(f.registry, &service));
        // Reminders are keyed by session id, and exactly this one may exist. The session is found
        // only if the pass reads through the same database the registry's repositories wrote to.
        QCOMPARE(service.scheduledReminders().keys(), QList<qint64>{sessionId});
    }

    void startupSyncOnlyOnceAndOnlyWhenEnabled() {
        {
            Fixture f;
            f.enableSync();
            auto s = f.registry.get<sync::SyncService>();
            QVERIFY(test::waitUntil([&] { return f.sync->runs == 1 && !f.sync->isSyncing(); }));
            runTask(f.registry.get<db::DatabaseManager>()->reloadDatabase());
            emit f.registry.get<db::DatabaseManager>()->changed();
            // Gives a second run, wrongly started by the reload or the notification, time to show
            // up.
            QTest::qWait(20);
            QCOMPARE(f.sync->runs, 1);
            QCOMPARE(s->status(), sync::SyncStatus::success);
        }
        {
            Fixture f;
            f.registry.get<sync::SyncService>();
            // Until the settings have been read, a count of zero would prove nothing.
            QVERIFY(test::waitUntil([&] { return f.sync->settingsRead(); }));
            QTest::qWait(20);
            QCOMPARE(f.sync->runs, 0);
        }
    }

};

QTEST_MAIN(ServiceRegistryTest)
#include "tst_serviceregistry.moc"
