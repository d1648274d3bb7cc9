#include "shell/serviceinstalls.h"

#include "app/serviceregistry.h"
#include "backup/backupsservices.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "schedule/schedulestate.h"
#include "sync/syncservice.h"

#include <QTimer>

namespace tz::shell {

using namespace app;

namespace {
// The callback of a replaced database (a plain function: a capturing lambda's captures would not
// outlive its coroutine). The run has put the replacement file in place: without it the reload
// fails and the old database stays.
QCoro::Task<void> reloadThrough(std::weak_ptr<db::DatabaseManager> manager,
                               sync::SyncService::DatabaseReplacement what) {
    if (const auto m = manager.lock()) {
        auto reloading = m->reloadDatabase(db::ReloadMode::expectReplacement, what.prepare);
        co_await reloading;
        m->announceReplacement(what.notice);
    }
}

// Plain functions too: a capturing lambda's captures would not outlive its coroutine.
QCoro::Task<void> markRestoredThrough(std::weak_ptr<sync::SyncService> service) {
    const auto sync = service.lock();
    if (!sync)
        throw AppException(QStringLiteral("служба синхронизации недоступна"));
    // Without sync switched on (or a password store to keep its settings in) there is no cloud
    // that the mark would keep in step: a mark that cannot be stored then stops no restore.
    const bool required = sync->isEnabled();
    try {
        auto marking = sync->markRestored();
        co_await marking;
    } catch (const std::exception &e) {
        if (required)
            throw;
        logLine(lcSync, QStringLiteral("Restore: not marked for the cloud (sync is off): ") + errorText(e));
    }
}

QCoro::Task<void> unmarkRestoredThrough(std::weak_ptr<sync::SyncService> service) {
    if (const auto sync = service.lock()) {
        auto unmarking = sync->unmarkRestored();
        co_await unmarking;
    }
}
} // namespace

void installSyncServices(ServiceRegistry &registry, std::function<std::shared_ptr<sync::SyncService>()> make) {
    registry.provide<sync::SyncService>([make = std::move(make)](ServiceRegistry &r) {
        const std::shared_ptr<db::DatabaseManager> databases = r.get<db::DatabaseManager>();
        const std::shared_ptr<sync::SyncService> service =
            make ? make()
                 : std::make_shared<sync::SyncService>(r.get<security::SecureStore>(),
                                                       &sync::SyncService::systemConnectivity, systemNow);
        std::weak_ptr<db::DatabaseManager> manager = databases;
        sync::SyncService *s = service.get();
        // The guard of database replacements, shared with the restores and imports of the backups
        // part; without that part the service keeps a guard of its own.
        if (const auto guard = r.find<backup::ReplacementGuard>())
            s->setReplacementGuard(guard);
        s->setDatabase(databases->database());
        // Nothing of the practice leaves the computer while the window is locked, from start-up
        // until the first PIN.
        const std::shared_ptr<LockService> lock = r.get<LockService>();
        s->setLocked(!lock->isUnlocked());
        QObject::connect(lock.get(), &LockService::changed, s, [s, lock = std::weak_ptr(lock)] {
            const auto l = lock.lock();
            if (!l)
                return;
            if (!l->isUnlocked()) {
                s->setLocked(true);
                return;
            }
            // A run the unlock lets go starts on the next turn, once the window that this unlock
            // builds listens to its outcome.
            QTimer::singleShot(0, s, [s, lock = std::weak_ptr(l)] {
                if (const auto now = lock.lock())
                    s->setLocked(!now->isUnlocked());
            });
        });
        QObject::connect(databases.get(), &db::DatabaseManager::changed, s, [s, manager] {
            if (const auto m = manager.lock())
                s->setDatabase(m->database());
        });
        if (!s->hasOnDatabaseReplaced()) {
            s->setOnDatabaseReplaced([manager](sync::SyncService::DatabaseReplacement what) {
                return reloadThrough(manager, std::move(what));
            });
            startDetached(lcSync, s->syncOnceSettingsRead(), QStringLiteral("Start-up sync failed: "));
        }
        return service;
    });
}

void installScheduleServices(ServiceRegistry &registry) {
    registry.provide<schedule::ScheduleState>(
        [](ServiceRegistry &) { return std::make_shared<schedule::ScheduleState>(); });
    registry.provide<schedule::NotificationService>(
        [](ServiceRegistry &) { return std::make_shared<schedule::NotificationService>(); });
}

QCoro::Task<void> rescheduleSessionReminders(ServiceRegistry &registry) {
    // Copies: the pass keeps working on the handle of its start even if the registry rebuilds.
    const db::SessionRepository sessions = *registry.get<db::SessionRepository>();
    const db::ClientRepository clients = *registry.get<db::ClientRepository>();
    const db::ProfileRepository profiles = *registry.get<db::ProfileRepository>();
    const std::shared_ptr<schedule::NotificationService> service = registry.get<schedule::NotificationService>();
    auto rescheduling = schedule::rescheduleSessionReminders(sessions, clients, profiles, service.get());
    co_await rescheduling;
}

void installBackupServices(ServiceRegistry &registry) {
    registry.provide<backup::BackupsServices>([](ServiceRegistry &r) {
        auto s = std::make_shared<backup::BackupsServices>();
        const std::shared_ptr<sync::SyncService> held = r.get<sync::SyncService>();
        s->backups.list = [held] { return held->getBackups(); };
        s->backups.remove = [held](QString path) { return held->deleteBackup(std::move(path)); };
        s->backups.create = [held](std::optional<QString> label) {
            return held->createRollingBackup(std::move(label));
        };
        // The copies are dated by the sync's clock, which names the automatic ones.
        s->now = held->clock();
        s->databases = r.get<db::DatabaseManager>();
        s->restore.databases = s->databases;
        s->restore.now = s->now;
        s->restore.guard = r.get<backup::ReplacementGuard>();
        s->restore.delay = timerDelay();
        const std::weak_ptr<sync::SyncService> service = held;
        // The restored version becomes the data of every computer at the next run.
        s->restore.markRestored = [service]() -> QCoro::Task<void> { return markRestoredThrough(service); };
        s->restore.unmarkRestored = [service]() -> QCoro::Task<void> { return unmarkRestoredThrough(service); };
        s->restore.startSync = [service] {
            if (const auto sync = service.lock())
                startDetached(lcSync, sync->performSync(), QStringLiteral("Sync after restore: "));
        };
        s->restore.stopSync = [service] {
            if (const auto sync = service.lock())
                sync->stopRun(sync::SyncService::kStoppedForRestoreText);
        };
        return s;
    });
}

} // namespace tz::shell
