#pragma once

#include "connection.h"
#include "migration.h"
#include "tables.h"

#include <QDateTime>
#include <memory>

namespace tz::db {

class ClientRepository;

// The open database handle with its seven tables. Opens nothing by itself: its connection opens
// the file at the first request, creating or upgrading the schema.
class PracticeDatabase {
public:
    explicit PracticeDatabase(std::unique_ptr<SqlConnection> connection);
    ~PracticeDatabase();

    // A handle whose connection lives on a worker thread; pathProvider runs on that thread at
    // the first request and returns the file to open.
    static std::shared_ptr<PracticeDatabase> onWorker(std::function<QString()> pathProvider);
    // A handle on a direct connection to the given file (same-thread requests).
    static std::shared_ptr<PracticeDatabase> direct(const QString &path);

    static constexpr int schemaVersion = Migration::schemaVersion;

    SqlConnection &connection() { return *m_connection; }
    Migration &migration() { return m_migration; }

    const ClientsTable &clients() const { return m_clients; }
    const SessionsTable &sessions() const { return m_sessions; }
    const CategoriesTable &categories() const { return m_categories; }
    const ImagesTable &images() const { return m_images; }
    const WorkingHoursTable &workingHours() const { return m_workingHours; }
    const TherapistProfileTable &therapistProfile() const { return m_therapistProfile; }
    const ScheduleExceptionsTable &scheduleExceptions() const { return m_scheduleExceptions; }
    // The seven tables in creation order.
    QList<const TableObject *> allTables() const;

    template <class F>
    auto run(F f) {
        return m_connection->run(std::move(f));
    }
    template <class F>
    auto transaction(F f) {
        return m_connection->transaction(std::move(f));
    }
    template <class T>
    Watch<T> *watch(const QSet<QString> &tables, std::function<T(SqlExecutor &)> query, QObject *parent) {
        return m_connection->watch<T>(tables, std::move(query), parent);
    }

    // The handle's own client repository (made at first use), through which the system clients
    // are found.
    ClientRepository &clientRepository();

    // Completes when the connection is closed; its watched queries end.
    QFuture<void> closeDatabase();
    bool isClosed() const { return m_connection->isClosed(); }

    // Sets updated_at of the profile row(s) to now.
    QFuture<void> touch();
    // The newest updated_at over the seven tables (the epoch when none is readable).
    QFuture<QDateTime> getLogicalTime();

private:
    std::unique_ptr<SqlConnection> m_connection;
    Migration m_migration;
    ClientsTable m_clients;
    SessionsTable m_sessions;
    CategoriesTable m_categories;
    ImagesTable m_images;
    WorkingHoursTable m_workingHours;
    TherapistProfileTable m_therapistProfile;
    ScheduleExceptionsTable m_scheduleExceptions;
    std::unique_ptr<ClientRepository> m_clientRepository;
};

// Reads a date (YYYY-MM-DD) or a timestamp (YYYY-MM-DDTHH:mm[:ss[.fraction]], optionally with
// a zone Z or +hh:mm), as local time. None when the text is no readable date.
std::optional<QDateTime> tryParseDateTime(const QString &text);

} // namespace tz::db
