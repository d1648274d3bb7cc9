/*
 * Tells whether a session still waits for its real client; the optional and index forms only find
 * the owner and pass it to the first form.
 */
#include "database/sessionrules.h"

#include "database/codevalues.h"

namespace tz::db {

bool isUnidentifiedSession(const Session &session, const Client &owner) {
    return owner.isSystem && session.eventType == EventType::client;
}

bool isUnidentifiedSession(const Session &session, const std::optional<Client> &owner) {
    return owner && isUnidentifiedSession(session, *owner);
}

bool isUnidentifiedSession(const Session &session, const ClientIndex &clients) {
    const auto it = clients.constFind(session.clientId);
    // An id missing from the index gives false, the same answer as an empty optional.
    return it != clients.constEnd() && isUnidentifiedSession(session, *it);
}

} // namespace tz::db
