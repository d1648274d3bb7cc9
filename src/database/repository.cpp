/*
 * Wires Qt signals between a combined watch and its parts; the receiver is each connection's
 * context object, so destroying either side drops the connection.
 */
#include "database/repository.h"

namespace tz::db::repo {

void linkWatches(WatchBase *combined, std::initializer_list<WatchBase *> parts) {
    for (WatchBase *part : parts) {
        QObject::connect(part, &WatchBase::failed, combined, [combined](const QString &text) { combined->fail(text); });
        QObject::connect(part, &WatchBase::ended, combined, [combined] { combined->end(); });
        QObject::connect(combined, &WatchBase::ended, part, [part] { part->cancel(); });
    }
}

} // namespace tz::db::repo
