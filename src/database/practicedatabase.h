#pragma once

#include "core/clock.h"
#include "database/connection.h"
#include "database/migration.h"
#include "database/tables.h"

#include <QDateTime>
#include <atomic>
#include <memory>

namespace tz::db {

class ClientRepository;

// The newest updated_at a handle's database holds, as milliseconds since the epoch, kept so that
// a write is always stamped after it: the database's logical time never runs backwards, whatever
// the wall clock says. Read at opening, raised by every stamp handed out and every logical time
// read (after a merge brought the other computer's stamps). A stamp more than a day ahead of
// this computer's clock is left out (logged once): one wrong clock elsewhere must not drag every
// later stamp along.
class StampFloor {
public:
    static constexpr qint64 kUnknown = std::numeric_limits<qint64>::min();
    static constexpr qint64 kAheadLimitMs = 24 * 60 * 60 * 1000;
    void raise(qint64 ms, qint64 wallMs);
    // The stamp of a write made now: the wall clock, or 1 ms after the newest stamp.
    QDateTime next(const QDateTime &now);
    qint64 newest() const { return m_newest.load(); }
    void warnAhead(const QString &stamp);

private:
    std::atomic<qint64> m_newest{kUnknown};
    std::atomic<bool> m_warned{false};
};

template <class Rec>
QList<Rec> readAllRows(SqlExecutor &ex);
template <class Comp>
int updateRowsWithId(SqlExecutor &ex, const Comp &changes, qint64 id);

// The open database handle with its seven tables. Opens nothing by itself: its connection opens
// the file at the first request, creating or upgrading the schema. Its clock is the time of its
// stamps, of its repositories' "today" and "now"; it is read on any thread.
class PracticeDatabase {
public:
    explicit PracticeDatabase(std::unique_ptr<SqlConnection> connection, NowSource clock = systemNow,
                              std::shared_ptr<StampFloor> stamps = std::make_shared<StampFloor>());
    ~PracticeDatabase();

    // A handle whose connection lives on a worker thread; pathProvider runs on that thread at
    // the first request and returns the file to open.
    static std::shared_ptr<PracticeDatabase> onWorker(std::function<QString()> pathProvider,
                                                      NowSource clock = systemNow);
    // A handle on a direct connection to the given file (same-thread requests).
    static std::shared_ptr<PracticeDatabase> direct(const QString &path, NowSource clock = systemNow);

    static constexpr int schemaVersion = Migration::schemaVersion;
    // SQLite's page cache of the working connection, in KiB. The agenda alone reads about 620
    // pages of the ten-year practice, more than SQLite's default of 2,000 KiB holds, so each of
    // its re-runs read every page from the file again. Handed back when the worker is idle.
    static constexpr int kWorkingPageCacheKiB = 4096;

    SqlConnection &connection() { return *m_connection; }
    const NowSource &clock() const { return m_clock; }
    QDateTime now() const { return m_clock(); }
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

    // The work its owner does on a newly opened handle before a copy of it may be made (see
    // DatabaseManager::addOpenHook); finished at once when the handle has none.
    void setPreparation(std::function<QFuture<void>()> prepare) { m_prepare = std::move(prepare); }
    QFuture<void> prepared() const;

    // Completes when the connection is closed; its watched queries end.
    QFuture<void> closeDatabase();
    bool isClosed() const { return m_connection->isClosed(); }

    // The updated_at (and created_at) text of a write made now: this computer's time, and at
    // least 1 ms after the newest stamp the database holds. Any thread.
    QString stamp();
    std::shared_ptr<StampFloor> stampFloor() const { return m_stamps; }

    // Sets updated_at of the profile row(s) to now.
    QFuture<void> touch();
    // The newest updated_at over the seven tables (the epoch when none is readable).
    QFuture<QDateTime> getLogicalTime();

    // Table operations on any instance, also one opened directly on another file. Rec is the
    // row record of the table, Row a record or a change set of it.
    // Every row, soft-deleted ones included, in the table's natural order.
    template <class Rec>
    QFuture<QList<Rec>> readAllRows() {
        return run([](SqlExecutor &ex) { return db::readAllRows<Rec>(ex); });
    }
    // A plain insert gives the new row's id; InsertOrReplace first removes a row with the same key.
    template <class Row>
    QFuture<qint64> insertRow(Row row, InsertMode mode = InsertMode::Insert) {
        return run([row = std::move(row), mode](SqlExecutor &ex) { return ex.insert(row, mode); });
    }
    // Writes every column of the record to the row with the record's key; true when one changed.
    template <class Rec>
    QFuture<bool> replaceRow(Rec row) {
        return run([row = std::move(row)](SqlExecutor &ex) { return ex.replace(row); });
    }
    // Writes the change set's columns to the rows whose id equals `id`; gives the rows changed.
    template <class Comp>
    QFuture<int> updateRowsWithId(Comp changes, qint64 id) {
        return run([changes = std::move(changes), id](SqlExecutor &ex) { return db::updateRowsWithId(ex, changes, id); });
    }

private:
    std::unique_ptr<SqlConnection> m_connection;
    NowSource m_clock;
    Migration m_migration;
    ClientsTable m_clients;
    SessionsTable m_sessions;
    CategoriesTable m_categories;
    ImagesTable m_images;
    WorkingHoursTable m_workingHours;
    TherapistProfileTable m_therapistProfile;
    ScheduleExceptionsTable m_scheduleExceptions;
    std::unique_ptr<ClientRepository> m_clientRepository;
    std::function<QFuture<void>()> m_prepare;
    std::shared_ptr<StampFloor> m_stamps;
};

// The table operations inside a request or transaction of their own.
template <class Rec>
QList<Rec> readAllRows(SqlExecutor &ex) {
    return ex.selectRecords<Rec>(Select::from<Rec>());
}
template <class Comp>
int updateRowsWithId(SqlExecutor &ex, const Comp &changes, qint64 id) {
    return ex.update(changes, col(&Comp::Record::id) == SqlValue(id));
}

// Reads a date (YYYY-MM-DD) or a timestamp (YYYY-MM-DDTHH:mm[:ss[.fraction]], optionally with
// a zone Z or +hh:mm), as local time. None when the text is no readable date.
std::optional<QDateTime> tryParseDateTime(const QString &text);

} // namespace tz::db
