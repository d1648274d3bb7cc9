/*
 * Reads and writes client rows: watched lists and single clients, inserts and updates, two system
 * cards created on demand, and archiving that takes the client's sessions along. A read builds a
 * Select and hands it to a watch or get helper. A write prepares its values and time stamp first,
 * then passes m_db a function that captures them by value and works on the executor it is given.
 * Writes that span clients and sessions run in one transaction, so that both tables change
 * together or not at all.
 */
#include "database/clientrepository.h"

#include "core/clock.h"
#include "database/codevalues.h"
#include "database/repository.h"

namespace tz::db {

using namespace repo;

// ensureSystemClient finds the two system cards by these exact texts, so a changed text would no
// longer match the stored row and a second card would be inserted.
const QString ClientRepository::expressClientName = QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]");
const QString ClientRepository::systemEventClientName = QStringLiteral("[СИСТЕМНОЕ СОБЫТИЕ]");

namespace {

Select clientsOrdered(const Expr &where) {
    return std::move(Select::from<Client>().where(where).orderBy({asc(col(&Client::fullName))}));
}

// Keeps the cards made by ensureSystemClient out of a list.
Expr notSystem() { return col(&Client::isSystem) == SqlValue(0); }

// Holds references to the name and the status, so both strings must outlive it.
struct SystemClient {
    const QString &name;
    const char *notes;
    const QString &therapyStatus;
};

// Returns the id of the system card, inserting it when the lookup finds none. The lookup asks for
// the system flag as well as the name, so an ordinary client with the same name is not taken for
// it. It does not ask whether the row is deleted, so a card marked so is reused, not doubled.
qint64 ensureSystemClient(SqlExecutor &ex, const SystemClient &which, const QString &now) {
    // A merge of two databases can leave two rows of the name: the oldest one serves.
    const auto rows = ex.select(Select::from<Client>()
                                    .onlyAddedColumns()
                                    .addColumn(col(&Client::id), QStringLiteral("id"))
                                    .where(col(&Client::isSystem) == SqlValue(1) &&
                                           col(&Client::fullName) == SqlValue(which.name))
                                    .orderBy({asc(col(&Client::id))})
                                    .limit(1));
    // The query selects the id alone, so it is column 0.
    if (!rows.isEmpty())
        return rows.first().at(0).intValue();
    return ex.insert(forInsert(ClientInsert{.fullName = which.name,
                                            .createdAt = now,
                                            .updatedAt = now,
                                            .notes = std::optional(QString::fromUtf8(which.notes)),
                                            .therapyStatus = which.therapyStatus,
                                            .isSystem = true}));
}

const SystemClient kExpress{ClientRepository::expressClientName,
                            "Временная карточка для сеансов, начатых без предварительной записи.",
                            TherapyStatus::inProgress};
const SystemClient kSystemEvent{ClientRepository::systemEventClientName,
                                "Служебная карточка для учета обучения, супервизий и личного времени.",
                                TherapyStatus::completed};

} // namespace

// Yields no client once the row is archived; watchClientRecord goes on delivering it.
Watch<std::optional<Client>> *ClientRepository::watchClient(qint64 id, QObject *parent) {
    return watchRow<Client>(*m_db, Select::from<Client>().where(col(&Client::id) == SqlValue(id) && live<Client>()),
                            parent);
}

Watch<std::optional<Client>> *ClientRepository::watchClientRecord(qint64 id, QObject *parent) {
    return watchRow<Client>(*m_db, Select::from<Client>().where(col(&Client::id) == SqlValue(id)), parent);
}

QFuture<std::optional<Client>> ClientRepository::getClient(qint64 id) {
    return getRow<Client>(*m_db, Select::from<Client>().where(col(&Client::id) == SqlValue(id) && live<Client>()));
}

// Gets each client and its three session counts in one query. The outer join keeps clients without
// sessions, and grouping by client id folds the joined rows into one. A client with two planned
// sessions, one completed and one deleted gets 2, 1 and 0.
Select ClientRepository::clientsWithCountsQuery(const std::optional<QString> &therapyStatus) {
    Select q = Select::from<Client>().join<Session>(JoinKind::LeftOuter, col(&Session::clientId) == col(&Client::id));
    q.onlyAddedColumns();
    addRecordColumns<Client>(q);
    // The test for live sessions belongs in the count: in the query's where it would drop every
    // client without a live session, as the joined session columns are NULL there.
    const auto count = [](const QString &status) {
        return countFilter(col(&Session::id), col(&Session::status) == SqlValue(status) && live<Session>());
    };
    // clientWithCountsOf reads the counters by position, so their order here must match the order
    // there.
    q.addColumn(count(SessionStatus::planned), QStringLiteral("planned_count"))
        .addColumn(count(SessionStatus::completed), QStringLiteral("completed_count"))
        .addColumn(count(SessionStatus::canceled), QStringLiteral("canceled_count"));
    q.where(live<Client>() && notSystem());
    if (therapyStatus)
        q.where(col(&Client::therapyStatus) == SqlValue(*therapyStatus));
    q.groupBy({col(&Client::id)}).orderBy({asc(col(&Client::fullName))});
    return q;
}

namespace {
// Finds the counters from the end of the row, so a column added to the client record does not
// shift them: in a row of 20 values they are at 17, 18 and 19.
ClientWithCounts clientWithCountsOf(const SqlRow &r) {
    // The three counters follow the client's columns; NULL reads as 0.
    const int n = r.size();
    const auto count = [&](int i) { return r.at(i).isInt() ? r.at(i).intValue() : 0; };
    return {mapRow<Client>(r), count(n - 3), count(n - 2), count(n - 1)};
}
} // namespace

Watch<QList<ClientWithCounts>> *ClientRepository::watchClientsWithCounts(const std::optional<QString> &therapyStatus,
                                                                         QObject *parent) {
    return watchItems<ClientWithCounts>(*m_db, clientsWithCountsQuery(therapyStatus), &clientWithCountsOf, parent);
}

Watch<QList<Client>> *ClientRepository::watchActiveClients(QObject *parent) {
    return watchList<Client>(*m_db, clientsOrdered(live<Client>() && notSystem()), parent);
}

// Unlike watchActiveClients, this list includes the system cards.
Watch<QList<Client>> *ClientRepository::watchNonDeletedClients(QObject *parent) {
    return watchList<Client>(*m_db, clientsOrdered(live<Client>()), parent);
}

Watch<QList<Client>> *ClientRepository::watchArchivedClients(QObject *parent) {
    return watchList<Client>(*m_db, clientsOrdered(col(&Client::isDeleted) == SqlValue(1) && notSystem()), parent);
}

QFuture<qint64> ClientRepository::createClient(const NewClientFields &f) {
    const QString now = m_db->stamp();
    // The system flag is not given, so the column default decides it.
    const ClientsCompanion c = forInsert(ClientInsert{.fullName = f.fullName,
                                                      .createdAt = now,
                                                      .updatedAt = now,
                                                      .dateOfBirth = f.dateOfBirth,
                                                      .phone = f.phone,
                                                      .email = f.email,
                                                      .notes = f.notes,
                                                      .primaryRequest = f.primaryRequest,
                                                      .firstContactDate = f.firstContactDate,
                                                      .therapyStatus = TherapyStatus::inProgress});
    return m_db->run([c](SqlExecutor &ex) { return ex.insert(c); });
}

// Writes back the whole record, not just what was edited, so it overwrites what others changed
// since the record was read; updateClientColumns writes only the given columns.
QFuture<void> ClientRepository::updateClient(const Client &client) {
    ClientsCompanion c = client.toCompanion(false);
    c.id = Value<qint64>::absent();
    c.updatedAt = m_db->stamp();
    const qint64 id = client.id;
    // The row may have been archived since it was read. The update then matches nothing, and
    // requireChanged reports that instead of letting it pass as saved.
    return m_db->run([c, id](SqlExecutor &ex) { requireChanged(ex.update(c, liveRow<Client>(id)), kClientNotFoundText); });
}

// Gives all the card's fields, even the empty ones, so that clearing a field on the card clears
// the column too. The therapy status is not among them and stays as stored.
ClientsCompanion clientCardColumns(const NewClientFields &f) {
    ClientsCompanion c;
    c.fullName = f.fullName;
    c.dateOfBirth = f.dateOfBirth;
    c.phone = f.phone;
    c.email = f.email;
    c.notes = f.notes;
    c.primaryRequest = f.primaryRequest;
    c.firstContactDate = f.firstContactDate;
    return c;
}

QFuture<void> ClientRepository::updateClientFields(qint64 id, const NewClientFields &f) {
    ClientsCompanion c = clientCardColumns(f);
    c.updatedAt = m_db->stamp();
    return m_db->run([c, id](SqlExecutor &ex) { requireChanged(ex.update(c, liveRow<Client>(id)), kClientNotFoundText); });
}

QFuture<void> ClientRepository::updateClientColumns(qint64 id, ClientsCompanion changes) {
    changes.id = Value<qint64>::absent();
    // This test must come before the stamp, which would itself make the set non-empty. With
    // nothing to write, the row keeps its old update time, but a missing or archived client still
    // fails as it would in a real update.
    if (changes.toColumns().isEmpty()) {
        return m_db->run([id](SqlExecutor &ex) {
            if (ex.select(Select::from<Client>().where(liveRow<Client>(id))).isEmpty())
                throw NotFoundError(kClientNotFoundText);
        });
    }
    changes.updatedAt = m_db->stamp();
    return m_db->run([changes, id](SqlExecutor &ex) {
        requireChanged(ex.update(changes, liveRow<Client>(id)), kClientNotFoundText);
    });
}

QFuture<int> ClientRepository::updateTherapyStatus(qint64 id, const QString &status) {
    ClientsCompanion c;
    c.therapyStatus = status;
    return updateLiveRow(*m_db, c, id, kClientNotFoundText);
}

// Takes the caller's executor, so a caller already inside a write can find or create the card as
// part of it.
qint64 ClientRepository::ensureExpressClient(SqlExecutor &ex, const QString &now) {
    return ensureSystemClient(ex, kExpress, now);
}

qint64 ClientRepository::ensureSystemEventClient(SqlExecutor &ex, const QString &now) {
    return ensureSystemClient(ex, kSystemEvent, now);
}

QFuture<qint64> ClientRepository::ensureExpressClient() {
    return m_db->run([now = m_db->stamp()](SqlExecutor &ex) { return ensureExpressClient(ex, now); });
}

QFuture<qint64> ClientRepository::ensureSystemEventClient() {
    return m_db->run([now = m_db->stamp()](SqlExecutor &ex) { return ensureSystemEventClient(ex, now); });
}

// Completed sessions stay live and receive the archived name; the client's other live sessions are
// deleted with a reason that marks them as archived along with the client. With three completed
// and two planned, three are kept and two deleted.
QFuture<void> ClientRepository::archiveClient(qint64 id, const std::optional<QString> &archivedName,
                                              const std::optional<QString> &reason) {
    const QString now = m_db->stamp();
    return m_db->transaction([id, archivedName, reason, now](SqlExecutor &ex) {
        // Sessions deleted earlier are left out and keep their own reason, so restoreClient does
        // not bring them back.
        const Expr ofClient = col(&Session::clientId) == SqlValue(id) && live<Session>();

        SessionsCompanion keep;
        keep.archivedClientName = archivedName;
        keep.updatedAt = now;
        ex.update(keep, ofClient && col(&Session::status) == SqlValue(SessionStatus::completed));

        setDeleted<SessionsCompanion>(ex, ofClient && isNot(col(&Session::status), SessionStatus::completed), true, now,
                                      std::optional(DeletionReason::clientArchived));
        // A client archived meanwhile rolls the session writes back.
        requireChanged(setDeleted<ClientsCompanion>(ex, liveRow<Client>(id), true, now, reason), kClientNotFoundText);
    });
}

QFuture<void> ClientRepository::restoreClient(qint64 id) {
    const QString now = m_db->stamp();
    return m_db->transaction([id, now](SqlExecutor &ex) {
        // Only an archived client matches, so restoring a live one fails before its sessions are
        // touched.
        requireChanged(setDeleted<ClientsCompanion>(
                           ex, col(&Client::id) == SqlValue(id) && col(&Client::isDeleted) == SqlValue(1), false, now),
                       kClientNotFoundText);
        // The reason picks out the sessions that archiveClient deleted; those deleted for another
        // reason stay deleted.
        setDeleted<SessionsCompanion>(ex,
                                      col(&Session::clientId) == SqlValue(id) && col(&Session::isDeleted) == SqlValue(1) &&
                                          col(&Session::deletionReason) == SqlValue(DeletionReason::clientArchived),
                                      false, now, std::optional<QString>());
    });
}

} // namespace tz::db
