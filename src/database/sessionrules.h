#pragma once

#include "database/records.h"

#include <QHash>
#include <optional>

// Rules about sessions that the schedule, the today panel and the session page share.
namespace tz::db {

// Client id to client, system clients included.
using ClientIndex = QHash<qint64, Client>;
// An express session whose real client has not been named yet: a "CLIENT" session of a system
// client (a professional event of the system-event client is none). Only such a session is
// offered, and taken, for identification. owner is the session's own client.
bool isUnidentifiedSession(const Session &session, const Client &owner);
bool isUnidentifiedSession(const Session &session, const std::optional<Client> &owner);
bool isUnidentifiedSession(const Session &session, const ClientIndex &clients);

} // namespace tz::db
