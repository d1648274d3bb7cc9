#pragma once

#include "database/codevalues.h"
#include "database/records.h"

namespace tz::db {

// One client of the clients tab with the counters of its live sessions.
struct ClientWithCounts {
    Client client;
    qint64 plannedCount = 0;
    qint64 completedCount = 0;
    qint64 canceledCount = 0;

    bool operator==(const ClientWithCounts &) const = default;
};

// One photograph with its place in the client's history.
struct ClientPhotoItem {
    ImageItem photo;
    Session session;
    // 1-based position of the session among the client's live, not canceled sessions by date and
    // id; 0 when the session is not among them.
    qint64 sessionNumber = 0;
    // 1-based position of the photograph within its session.
    qint64 photoNumber = 0;

    bool operator==(const ClientPhotoItem &) const = default;
};

// One session of the agenda with the client it belongs to.
struct SessionWithClient {
    Session session;
    Client client;

    bool operator==(const SessionWithClient &) const = default;
};

// One session as its page follows it: the row with that id, deleted or not (none when there is
// no such row), and the live client it belongs to (none when it is deleted or archived).
struct SessionRecord {
    std::optional<Session> session;
    std::optional<Client> client;

    bool operator==(const SessionRecord &) const = default;
};

// One row of the finance history: only what the list shows; the session's other columns (its
// notes, transcript, summary) are read when the row is opened.
struct FinanceHistoryRow {
    qint64 id = 0;
    qint64 clientId = 0;
    QString sessionDate;
    std::optional<QString> startTime;
    qint64 sessionCost = 0;
    QString status;
    QString eventType;
    std::optional<QString> title;
    std::optional<qint64> linkedClientId;
    std::optional<QString> archivedClientName;

    bool operator==(const FinanceHistoryRow &) const = default;
};

} // namespace tz::db
