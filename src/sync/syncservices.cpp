#include "syncservices.h"

#include "syncservice.h"

#include "app/serviceregistry.h"
#include "database/tasks.h"

namespace tz::sync {

namespace {
// The callback of a replaced database (a plain function: a capturing lambda's captures would not
// outlive its coroutine).
QCoro::Task<void> reloadThrough(std::weak_ptr<db::DatabaseManager> manager) {
    if (const auto m = manager.lock()) {
        auto reloading = m->reloadDatabase();
        co_await reloading;
    }
}
} // namespace

void installSyncServices(app::ServiceRegistry &registry, std::function<std::shared_ptr<SyncService>()> make) {
    registry.provide<SyncService>([make = std::move(make)](app::ServiceRegistry &r) {
        const std::shared_ptr<db::DatabaseManager> databases = r.get<db::DatabaseManager>();
        const std::shared_ptr<SyncService> service = make ? make() : std::make_shared<SyncService>();
        std::weak_ptr<db::DatabaseManager> manager = databases;
        SyncService *s = service.get();
        // The guard of database replacements, shared with the restores and imports of the backups
        // part; without that part the service keeps a guard of its own.
        if (r.provides<backup::ReplacementGuard>())
            s->setReplacementGuard(r.get<backup::ReplacementGuard>());
        s->setDatabase(databases->database());
        QObject::connect(databases.get(), &db::DatabaseManager::changed, s, [s, manager] {
            if (const auto m = manager.lock())
                s->setDatabase(m->database());
        });
        if (!s->hasOnDatabaseReplaced()) {
            s->setOnDatabaseReplaced([manager] { return reloadThrough(manager); });
            startDetached(lcSync, s->syncOnceSettingsRead(), QStringLiteral("Start-up sync failed: "));
        }
        return service;
    });
}

} // namespace tz::sync
