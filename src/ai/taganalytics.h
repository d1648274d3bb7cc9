#pragma once

// The client's tag analytics: the objects recognised on all photographs of one client, summed by
// category, by session and by name. One pure fold over the client's photo stream.

#include "ai/taglist.h"

#include "database/resultrecords.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>

class QObject;

namespace tz::db {
class SessionRepository;
template <class T>
class Watch;
} // namespace tz::db

namespace tz::ai {

struct SessionTagStats {
    // The session's number in the client's history, as the photo stream carries it.
    qint64 sessionNumber = 0;
    // Tagged objects per category name, as written in the tag lists.
    QMap<QString, qint64> categoryCounts;

    qint64 total() const;
    qint64 count(const QString &category) const { return categoryCounts.value(category, 0); }
    bool operator==(const SessionTagStats &) const = default;
};

struct ClientTagAnalytics {
    // One entry per session with at least one readable tag list, by session number.
    QList<SessionTagStats> sessionStats;
    QMap<QString, qint64> categoryTotals;
    // At most kTopObjectCount names, highest count first; equal counts in first-counted order.
    QList<std::pair<QString, qint64>> topObjects;

    static constexpr int kTopObjectCount = 15;

    // Nothing to chart: no session and no category.
    bool isEmpty() const { return sessionStats.isEmpty() && categoryTotals.isEmpty(); }
    bool operator==(const ClientTagAnalytics &) const = default;
};

// The tag lists a fold has read, by their text. A caller that folds the same photographs again
// after every change keeps one, so that only the lists that changed are read anew.
using TagListCache = QHash<QString, TagListContent>;

// Sums the tag lists of the photo items (in the stream's order). An unreadable tag list is logged
// as "Analytics Parse Error: ..." and left out.
ClientTagAnalytics buildTagAnalytics(const QList<db::ClientPhotoItem> &items, TagListCache *cache = nullptr);

// The top of the session chart's scale: the largest session total plus one; 1 without sessions.
qint64 sessionChartMaxY(const ClientTagAnalytics &analytics);

// The tooltip of a session bar: the heading, and one "category: count" line per display
// category counted in the session, in display order.
QString sessionTooltipTitle(const SessionTagStats &stats);
QStringList sessionTooltipLines(const SessionTagStats &stats);

// The analytics of a client, re-built on the database's thread whenever the client's photo
// stream changes.
db::Watch<ClientTagAnalytics> *watchClientTagAnalytics(db::SessionRepository &repository, qint64 clientId,
                                                       QObject *parent);

} // namespace tz::ai
