#pragma once

#include "app/serviceregistry.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace tz::app {

// One service as a screen receives it: each use asks the source, so a screen made before the
// database was replaced reads and writes the new handle. An empty one stands for "not there"
// (a screen built without it keeps its fallback).
template <class T>
class Provided {
public:
    using Source = std::function<std::shared_ptr<T>()>;

    Provided() = default;
    explicit Provided(Source source) : m_source(std::move(source)) {}

    // Always the one service given: what was made for one database handle.
    static Provided of(std::shared_ptr<T> service) {
        return Provided([service = std::move(service)] { return service; });
    }
    static Provided of(T service) { return of(std::make_shared<T>(std::move(service))); }
    // What the registry provides at the moment of each use (none once the registry is gone).
    static Provided fromRegistry(ServiceRegistry &registry) {
        return Provided([r = QPointer<ServiceRegistry>(&registry)]() -> std::shared_ptr<T> {
            return r ? r->find<T>() : nullptr;
        });
    }

    explicit operator bool() const { return bool(m_source); }
    // Throws ServiceRegistry::notReady() when there is none.
    std::shared_ptr<T> get() const {
        std::shared_ptr<T> service = find();
        if (!service)
            throw ServiceRegistry::notReady();
        return service;
    }
    // Null when there is none.
    std::shared_ptr<T> find() const { return m_source ? m_source() : nullptr; }
    std::shared_ptr<T> operator->() const { return get(); }

private:
    Source m_source;
};

// A table of hooks (ShellHooks, SettingsHooks, ...) as a screen receives it: the table itself,
// read at each use, so what is filled after the screen was made is seen. All entries are empty
// once the table's registry is gone, and for a screen given none; a test hands over its own.
template <class E>
class Hooks {
public:
    Hooks() = default;
    explicit Hooks(std::weak_ptr<E> table) : m_table(std::move(table)) {}

    static Hooks fromRegistry(ServiceRegistry &registry) { return Hooks(registry.entryTable<E>()); }

    const E &operator*() const {
        static const E none;
        const std::shared_ptr<E> table = m_table.lock();
        return table ? *table : none;
    }
    const E *operator->() const { return &**this; }

private:
    std::weak_ptr<E> m_table;
};

// The database layer as the screens receive it: the four repositories of the open handle and
// the replacements of that handle (for watched queries that start again on a new one).
struct Repositories {
    Provided<db::ClientRepository> clients;
    Provided<db::SessionRepository> sessions;
    Provided<db::ScheduleRepository> schedule;
    Provided<db::ProfileRepository> profiles;
    db::ReplacementSource replacements = [](QObject *, std::function<void()>) {};

    static Repositories fromRegistry(ServiceRegistry &registry);
};

} // namespace tz::app
