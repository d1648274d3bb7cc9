#include "serviceregistry.h"

#include "database/tasks.h"

namespace tz::app {

ServiceRegistry::Factories ServiceRegistry::defaultFactories() {
    return Factories{
        [] { return std::make_shared<LockService>(); },
        [] { return std::make_shared<db::DatabaseManager>(); },
        [] { return std::make_shared<schedule::ScheduleState>(); },
        [] { return std::make_shared<sync::SyncService>(); },
    };
}

ServiceRegistry::ServiceRegistry(Factories factories, QObject *parent)
    : QObject(parent), m_factories(std::move(factories)) {}

ServiceRegistry::~ServiceRegistry() = default;

namespace {
// The callback of a replaced database (a plain function: a capturing lambda's captures would not
// outlive its coroutine).
QCoro::Task<void> reloadThrough(std::weak_ptr<db::DatabaseManager> manager) {
    if (const auto m = manager.lock())
        co_await m->reloadDatabase();
}
} // namespace

bool ServiceRegistry::followHandle() {
    const std::shared_ptr<db::PracticeDatabase> current = m_databaseManager->database();
    if (current == m_handle)
        return false;
    m_handle = current;
    m_clients.reset();
    m_sessions.reset();
    m_schedule.reset();
    m_profiles.reset();
    return true;
}

void ServiceRegistry::onDatabaseManagerChanged() {
    if (m_sync)
        wireSyncService(false);
    if (followHandle())
        emit databaseReplaced();
}

void ServiceRegistry::wireSyncService(bool first) {
    m_sync->setDatabase(m_databaseManager->database());
    if (!first || m_sync->hasOnDatabaseReplaced())
        return;
    std::weak_ptr<db::DatabaseManager> manager = m_databaseManager;
    m_sync->setOnDatabaseReplaced([manager] { return reloadThrough(manager); });
    startDetached(m_sync->syncOnceSettingsRead(), QStringLiteral("Start-up sync failed: "));
}

} // namespace tz::app
