#pragma once

#include "lockservice.h"

#include "database/clientrepository.h"
#include "database/databasemanager.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "schedule/schedulestate.h"
#include "sync/syncservice.h"

#include <QObject>
#include <functional>
#include <memory>
#include <type_traits>

namespace tz::app {

// The shared services of the window, found by type. Each is created at its first lookup and kept
// for the whole run, in this chain: LockService, DatabaseManager, the PracticeDatabase handle,
// the four repositories, ScheduleState, SyncService. The repositories are built anew only when
// DatabaseManager holds a different handle; SyncService stays and is handed the current handle.
// Nothing here opens the database: that happens at its first query.
class ServiceRegistry : public QObject {
    Q_OBJECT
public:
    // How the services are made (tests put in their own).
    struct Factories {
        std::function<std::shared_ptr<LockService>()> lockService;
        std::function<std::shared_ptr<db::DatabaseManager>()> databaseManager;
        std::function<std::shared_ptr<schedule::ScheduleState>()> scheduleState;
        std::function<std::shared_ptr<sync::SyncService>()> syncService;
    };
    static Factories defaultFactories();

    explicit ServiceRegistry(Factories factories = defaultFactories(), QObject *parent = nullptr);
    ~ServiceRegistry() override;

    template <class T>
    std::shared_ptr<T> get();

    // Looks T up and calls onChange (with context alive) whenever that entry changes: a service's
    // own notification, or for the handle and the repositories a new database handle.
    template <class T>
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> onChange);

signals:
    // DatabaseManager now holds a different handle; the repositories have been dropped.
    void databaseReplaced();

private:
    void onDatabaseManagerChanged();
    // Drops the repositories when DatabaseManager holds a different handle; true when it did.
    bool followHandle();
    void wireSyncService(bool first);
    template <class R>
    std::shared_ptr<R> repository(std::shared_ptr<R> &slot);

    Factories m_factories;
    std::shared_ptr<LockService> m_lock;
    std::shared_ptr<db::DatabaseManager> m_databaseManager;
    std::shared_ptr<db::PracticeDatabase> m_handle; // the one the repositories are built on
    std::shared_ptr<db::PracticeDatabase> m_announced; // the one databaseReplaced last named
    std::shared_ptr<db::ClientRepository> m_clients;
    std::shared_ptr<db::SessionRepository> m_sessions;
    std::shared_ptr<db::ScheduleRepository> m_schedule;
    std::shared_ptr<db::ProfileRepository> m_profiles;
    std::shared_ptr<schedule::ScheduleState> m_scheduleState;
    std::shared_ptr<sync::SyncService> m_sync;
};

template <class R>
std::shared_ptr<R> ServiceRegistry::repository(std::shared_ptr<R> &slot) {
    get<db::DatabaseManager>();
    followHandle();
    if (!slot)
        slot = std::make_shared<R>(m_handle);
    return slot;
}

template <class T>
std::shared_ptr<T> ServiceRegistry::get() {
    if constexpr (std::is_same_v<T, LockService>) {
        if (!m_lock)
            m_lock = m_factories.lockService();
        return m_lock;
    } else if constexpr (std::is_same_v<T, db::DatabaseManager>) {
        if (!m_databaseManager) {
            m_databaseManager = m_factories.databaseManager();
            m_handle = m_announced = m_databaseManager->database();
            connect(m_databaseManager.get(), &db::DatabaseManager::changed, this,
                    &ServiceRegistry::onDatabaseManagerChanged);
        }
        return m_databaseManager;
    } else if constexpr (std::is_same_v<T, db::PracticeDatabase>) {
        return get<db::DatabaseManager>()->database();
    } else if constexpr (std::is_same_v<T, db::ClientRepository>) {
        return repository(m_clients);
    } else if constexpr (std::is_same_v<T, db::SessionRepository>) {
        return repository(m_sessions);
    } else if constexpr (std::is_same_v<T, db::ScheduleRepository>) {
        return repository(m_schedule);
    } else if constexpr (std::is_same_v<T, db::ProfileRepository>) {
        return repository(m_profiles);
    } else if constexpr (std::is_same_v<T, schedule::ScheduleState>) {
        if (!m_scheduleState)
            m_scheduleState = m_factories.scheduleState();
        return m_scheduleState;
    } else if constexpr (std::is_same_v<T, sync::SyncService>) {
        if (!m_sync) {
            get<db::DatabaseManager>();
            m_sync = m_factories.syncService();
            wireSyncService(true);
        }
        return m_sync;
    } else {
        static_assert(!sizeof(T), "not a service of the registry");
    }
}

template <class T>
QMetaObject::Connection ServiceRegistry::subscribe(QObject *context, std::function<void()> onChange) {
    const std::shared_ptr<T> service = get<T>();
    if constexpr (std::is_base_of_v<QObject, T>)
        return connect(service.get(), &T::changed, context, std::move(onChange));
    else
        return connect(this, &ServiceRegistry::databaseReplaced, context, std::move(onChange));
}

} // namespace tz::app
