#include "shell/serviceinstalls.h"

#include "app/serviceregistry.h"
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
} // namespace

void installSyncServices(ServiceRegistry &registry, std::function<std::shared_ptr<sync::SyncService>()> make) {
    registry.provide<sync::SyncService>([make = std::move(make)](ServiceRegistry &r) {
        const std::shared_ptr<db::DatabaseManager> databases = r.get<db::DatabaseManager>();
        const std::shared_ptr<sync::SyncService> service = make ? make() : std::make_shared<sync::SyncService>();
        std::weak_ptr<db::DatabaseManager> manager = databases;
        sync::SyncService *s = service.get();
        // The guard of database replacements, shared with the restores and imports of the backups
        // part; without that part the service keeps a guard of its own.
        if (r.provides<backup::ReplacementGuard>())
            s->setReplacementGuard(r.get<backup::ReplacementGuard>());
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
}

QCoro::Task<void> rescheduleSessionReminders(ServiceRegistry &registry, schedule::NotificationService *service) {
    // Copies: the pass keeps working on the handle of its start even if the registry rebuilds.
    const db::SessionRepository sessions = *registry.get<db::SessionRepository>();
    const db::ClientRepository clients = *registry.get<db::ClientRepository>();
    const db::ProfileRepository profiles = *registry.get<db::ProfileRepository>();
    auto rescheduling = schedule::rescheduleSessionReminders(sessions, clients, profiles, service);
    co_await rescheduling;
}

} // namespace tz::shell
