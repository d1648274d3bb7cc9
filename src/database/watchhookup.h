#pragma once

// The one way a screen (or a service) keeps a watched query: started at once, delivered to
// callbacks while its owner lives, started anew after the database has been replaced.

#include "database/connection.h"

#include <QPointer>
#include <functional>

namespace tz::db {

class DatabaseManager;

// Calls onReplaced (while context lives) each time the database handle has been replaced.
using ReplacementSource = std::function<void(QObject *context, std::function<void()> onReplaced)>;

// The replacements that a DatabaseManager announces.
ReplacementSource replacementsOf(DatabaseManager *manager);

// One watched query kept for its owner (the QObject parent). restart() and every replacement
// drop the current stream and start a new one; deliveries of a dropped stream never arrive. A
// failure to start (the services are not there yet) and a failed query reach onFailed, at once
// for the first. The stream of a closed database ends quietly; the replacement starts the next.
class WatchHookup : public QObject {
    Q_OBJECT
public:
    using Start = std::function<WatchBase *(QObject *parent)>;

    WatchHookup(QObject *owner, Start start, std::function<void(WatchBase &)> onDelivered,
                std::function<void(const QString &)> onFailed, const ReplacementSource &replacements);

    void restart();
    // The current stream; none after a failed start.
    WatchBase *current() const { return m_watch; }

private:
    Start m_start;
    std::function<void(WatchBase &)> m_onDelivered;
    std::function<void(const QString &)> m_onFailed;
    QPointer<WatchBase> m_watch;
};

// Each delivery is moved into onData: a callback that takes T by value owns the only copy.
template <class T>
WatchHookup *keepWatching(QObject *owner, std::function<Watch<T> *(QObject *parent)> start,
                          std::function<void(T)> onData, std::function<void(const QString &)> onFailed,
                          const ReplacementSource &replacements) {
    return new WatchHookup(
        owner, [start = std::move(start)](QObject *parent) -> WatchBase * { return start(parent); },
        [onData = std::move(onData)](WatchBase &w) { onData(static_cast<Watch<T> &>(w).take()); },
        std::move(onFailed), replacements);
}

} // namespace tz::db
