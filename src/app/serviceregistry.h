#pragma once

#include "app/lockservice.h"

#include "core/errors.h"
#include "database/clientrepository.h"
#include "database/databasemanager.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "database/watchhookup.h"

#include <QObject>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tz::app {

// The one place where the parts of the program register what they provide and find what the
// others provide, by type:
// - services: registered with a factory at install time (provide), made at their first lookup
//   and kept for the whole run; or built on the current database handle (provideOnDatabase),
//   dropped and made again at the next lookup once DatabaseManager holds a different handle;
// - entries: tables of hooks that parts fill at install time (the shell's tabs and quick
//   actions, settings tiles, page openers), one table of each type, empty until filled; a
//   screen receives the table it uses as an app::Hooks.
// Registering a type again replaces the earlier registration (test doubles register the same
// way, before the first lookup). Nothing here opens the database: that happens at its first
// query. Used on the window's thread only.
//
// A new registry already provides DatabaseManager, the PracticeDatabase handle, the four
// repositories of the database layer, LockService and security::SecureStore (the keyring).
class ServiceRegistry : public QObject {
    Q_OBJECT
public:
    template <class T>
    using Factory = std::function<std::shared_ptr<T>(ServiceRegistry &)>;

    explicit ServiceRegistry(QObject *parent = nullptr);
    ~ServiceRegistry() override;

    // What a lookup that finds nothing throws; screens that fall back say its text.
    static AppException notReady() { return AppException(QStringLiteral("службы программы ещё не готовы")); }

    template <class T>
    void provide(Factory<T> factory) {
        provideEntry(typeid(T), erase(std::move(factory)), false);
    }
    template <class T>
    void provideOnDatabase(Factory<T> factory) {
        provideEntry(typeid(T), erase(std::move(factory)), true);
    }
    template <class T>
    bool provides() const {
        return m_services.contains(typeid(T));
    }

    // Throws notReady() when nothing provides T.
    template <class T>
    std::shared_ptr<T> get() {
        return std::static_pointer_cast<T>(lookUp(typeid(T)));
    }
    // Null when nothing provides T: the way to ask for a service that may not be there (a screen
    // receives such a service as an app::Provided, whose find() says the same).
    template <class T>
    std::shared_ptr<T> find() {
        return provides<T>() ? get<T>() : nullptr;
    }

    // Looks T up and calls onChange (with context alive) whenever that entry changes: a service's
    // own notification, or for what is built on the database a new database handle.
    template <class T>
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> onChange);

    template <class E>
    E &entries() {
        return *entryTable<E>();
    }
    // The table itself, kept as long as the registry (see app::Hooks).
    template <class E>
    std::shared_ptr<E> entryTable() {
        std::shared_ptr<void> &table = m_entries[typeid(E)];
        if (!table)
            table = std::make_shared<E>();
        return std::static_pointer_cast<E>(table);
    }

signals:
    // DatabaseManager now holds a different handle; what is built on it has been dropped.
    void databaseReplaced();

private:
    using ErasedFactory = std::function<std::shared_ptr<void>(ServiceRegistry &)>;
    struct Service {
        ErasedFactory make;
        bool onDatabase = false;
        std::shared_ptr<void> made;
    };

    template <class T>
    static ErasedFactory erase(Factory<T> factory) {
        return [factory = std::move(factory)](ServiceRegistry &r) -> std::shared_ptr<void> { return factory(r); };
    }
    void provideEntry(std::type_index type, ErasedFactory make, bool onDatabase);
    std::shared_ptr<void> lookUp(std::type_index type);
    bool isOnDatabase(std::type_index type) const;
    void followDatabaseManager(const std::shared_ptr<db::DatabaseManager> &manager);
    void onDatabaseManagerChanged();
    // Drops what is built on the database when DatabaseManager holds a different handle; true
    // when it did.
    bool followHandle();

    std::unordered_map<std::type_index, Service> m_services;
    std::vector<std::type_index> m_madeInOrder; // torn down in reverse
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_entries;
    std::shared_ptr<db::DatabaseManager> m_databaseManager;
    std::shared_ptr<db::PracticeDatabase> m_handle; // the one the repositories are built on
    std::shared_ptr<db::PracticeDatabase> m_announced; // the one databaseReplaced last named
};

template <class T>
QMetaObject::Connection ServiceRegistry::subscribe(QObject *context, std::function<void()> onChange) {
    const std::shared_ptr<T> service = get<T>();
    if constexpr (requires { &T::changed; }) {
        if (!isOnDatabase(typeid(T)))
            return connect(service.get(), &T::changed, context, std::move(onChange));
    }
    return connect(this, &ServiceRegistry::databaseReplaced, context, std::move(onChange));
}

// Work that every newly opened database handle gets before anything else sees its data (see
// DatabaseManager::addOpenHook); parts fill it at install time, the DatabaseManager that the
// registry makes takes it.
struct DatabaseOpenHooks {
    QList<db::DatabaseManager::OpenHook> hooks;
};

} // namespace tz::app
