/*
 * Makes services on their first lookup and keeps them by type. Those built on the database are
 * dropped when the manager's handle changes, noticed either by a lookup or by the manager's
 * signal, and are made again when next asked for. Only the signal path announces the replacement.
 */
#include "app/serviceregistry.h"

#include "security/credentials.h"
#include "security/securestore.h"

#include <algorithm>

namespace tz::app {

namespace {
template <class R>
ServiceRegistry::Factory<R> onHandle() {
    return [](ServiceRegistry &r) { return std::make_shared<R>(r.get<db::PracticeDatabase>()); };
}
} // namespace

ServiceRegistry::ServiceRegistry(QObject *parent) : QObject(parent) {
    provide<LockService>([](ServiceRegistry &) { return std::make_shared<LockService>(); });
    provide<security::SecureStore>([](ServiceRegistry &) -> std::shared_ptr<security::SecureStore> {
        return std::make_shared<security::KeychainSecureStore>();
    });
    provide<db::DatabaseManager>([](ServiceRegistry &r) {
        auto manager = security::makeDatabaseManager();
        // Copied once, when the manager is made: hooks added to the table later do not reach it.
        for (const db::DatabaseManager::OpenHook &hook : r.entries<DatabaseOpenHooks>().hooks)
            manager->addOpenHook(hook);
        return manager;
    });
    provideOnDatabase<db::PracticeDatabase>(
        [](ServiceRegistry &r) { return r.get<db::DatabaseManager>()->database(); });
    provideOnDatabase<db::ClientRepository>(onHandle<db::ClientRepository>());
    provideOnDatabase<db::SessionRepository>(onHandle<db::SessionRepository>());
    provideOnDatabase<db::ScheduleRepository>(onHandle<db::ScheduleRepository>());
    provideOnDatabase<db::ProfileRepository>(onHandle<db::ProfileRepository>());
}

ServiceRegistry::~ServiceRegistry() {
    // What was made later may use what was made before it.
    for (auto it = m_madeInOrder.rbegin(); it != m_madeInOrder.rend(); ++it)
        m_services[*it].made.reset();
    m_entries.clear();
    // These references kept the handle and the manager alive through the loop above, so services
    // could still use them while being torn down.
    m_handle.reset();
    m_databaseManager.reset();
}

void ServiceRegistry::provideEntry(std::type_index type, ErasedFactory make, bool onDatabase) {
    // Overwrites the whole entry, so an instance already made is let go as well.
    m_services[type] = Service{std::move(make), onDatabase, nullptr};
}

bool ServiceRegistry::isOnDatabase(std::type_index type) const {
    const auto it = m_services.find(type);
    return it != m_services.end() && it->second.onDatabase;
}

std::shared_ptr<void> ServiceRegistry::lookUp(std::type_index type) {
    const auto it = m_services.find(type);
    if (it == m_services.end())
        throw notReady();
    Service &service = it->second; // stays in place: lookups never add services
    // Fetching the manager first sets m_databaseManager, which followHandle() needs. The manager
    // itself must therefore not be registered as built on the database, or this would recurse
    // without end.
    if (service.onDatabase) {
        get<db::DatabaseManager>();
        followHandle();
    }
    if (!service.made) {
        // The factory may look up other services. Those finish first and enter m_madeInOrder
        // earlier, so the reverse teardown releases a repository before the handle it uses.
        std::shared_ptr<void> made = service.make(*this);
        if (type == typeid(db::DatabaseManager))
            followDatabaseManager(std::static_pointer_cast<db::DatabaseManager>(made));
        service.made = std::move(made);
        // A service made again keeps its first place.
        if (std::find(m_madeInOrder.begin(), m_madeInOrder.end(), type) == m_madeInOrder.end())
            m_madeInOrder.push_back(type);
    }
    return service.made;
}

void ServiceRegistry::followDatabaseManager(const std::shared_ptr<db::DatabaseManager> &manager) {
    m_databaseManager = manager;
    // Both start equal, so the first handle is not announced as a replacement.
    m_handle = m_announced = m_databaseManager->database();
    connect(m_databaseManager.get(), &db::DatabaseManager::changed, this, &ServiceRegistry::onDatabaseManagerChanged);
}

bool ServiceRegistry::followHandle() {
    const std::shared_ptr<db::PracticeDatabase> current = m_databaseManager->database();
    if (current == m_handle)
        return false;
    // Only the registry's references go; a caller still holding an old repository keeps it.
    m_handle = current;
    for (auto &[type, service] : m_services)
        if (service.onDatabase)
            service.made.reset();
    return true;
}

void ServiceRegistry::onDatabaseManagerChanged() {
    followHandle();
    // A lookup may have followed the new handle already; its listeners still need to hear of it.
    if (m_handle != m_announced) {
        // Set before the signal, so a change notified from within a listener does not announce the
        // same handle twice.
        m_announced = m_handle;
        emit databaseReplaced();
    }
}

} // namespace tz::app
