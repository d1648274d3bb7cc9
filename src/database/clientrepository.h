#pragma once

#include "database/practicedatabase.h"
#include "database/resultrecords.h"

#include <QFuture>
#include <memory>
#include <optional>

namespace tz::db {

// The fields of a new client card; the optional ones are NULL when not given.
struct NewClientFields {
    QString fullName{};
    std::optional<QString> dateOfBirth{};
    std::optional<QString> phone{};
    std::optional<QString> email{};
    std::optional<QString> primaryRequest{};
    std::optional<QString> firstContactDate{};
    std::optional<QString> notes{};

    bool operator==(const NewClientFields &) const = default;
};

// The editable card columns of a client as a change set (the optional ones NULL when not given).
ClientsCompanion clientCardColumns(const NewClientFields &fields);

// The card file of clients, and the two system clients that hold express sessions and
// professional events.
class ClientRepository {
public:
    explicit ClientRepository(std::shared_ptr<PracticeDatabase> db) : m_db(std::move(db)) {}

    static const QString expressClientName;     // "[ЭКСПРЕСС-ЗАПИСЬ]"
    static const QString systemEventClientName; // "[СИСТЕМНОЕ СОБЫТИЕ]"

    // The live client with that id, or none.
    Watch<std::optional<Client>> *watchClient(qint64 id, QObject *parent);
    QFuture<std::optional<Client>> getClient(qint64 id);
    // The row with that id, archived (deleted) or not; none when there is no such row.
    Watch<std::optional<Client>> *watchClientRecord(qint64 id, QObject *parent);
    // Live non-system clients (of that therapy status when one is given) with their counters.
    Watch<QList<ClientWithCounts>> *watchClientsWithCounts(const std::optional<QString> &therapyStatus,
                                                          QObject *parent);
    Watch<QList<Client>> *watchActiveClients(QObject *parent);
    Watch<QList<Client>> *watchNonDeletedClients(QObject *parent);
    Watch<QList<Client>> *watchArchivedClients(QObject *parent);

    QFuture<qint64> createClient(const NewClientFields &fields);
    // The writes of one client match its live row only and fail with NotFoundError
    // (kClientNotFoundText) when there is none.
    // Writes every column of the row (NULLs included) to the row with its id.
    QFuture<void> updateClient(const Client &client);
    // Writes only the editable card columns (NULLs included) and updated_at.
    QFuture<void> updateClientFields(qint64 id, const NewClientFields &fields);
    // Writes only the columns that changes gives (and updated_at), so that what others changed
    // meanwhile stays; its id is ignored. Without any column nothing is written, but a row that
    // is not live still fails.
    QFuture<void> updateClientColumns(qint64 id, ClientsCompanion changes);
    QFuture<int> updateTherapyStatus(qint64 id, const QString &status);
    QFuture<qint64> ensureExpressClient();
    QFuture<qint64> ensureSystemEventClient();
    // Archives the live client with its sessions: completed ones keep the name, the others are
    // deleted. All or nothing.
    QFuture<void> archiveClient(qint64 id, const std::optional<QString> &archivedName,
                                const std::optional<QString> &reason);
    // Brings an archived client back with the sessions its archiving deleted; NotFoundError when
    // the client is not archived.
    QFuture<void> restoreClient(qint64 id);

    // The queries, shared with measurements that run the same SQL.
    static Select clientsWithCountsQuery(const std::optional<QString> &therapyStatus);

    // Finds or creates a system client on the worker, inside another operation.
    static qint64 ensureExpressClient(SqlExecutor &ex, const QString &now);
    static qint64 ensureSystemEventClient(SqlExecutor &ex, const QString &now);

private:
    std::shared_ptr<PracticeDatabase> m_db;
};

} // namespace tz::db
