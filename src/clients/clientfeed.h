#pragma once

#include "database/records.h"

#include <QList>
#include <QString>
#include <QUrl>

// The client feed's texts, counts and links; no widgets.
namespace tz::clients {

// What the status toggle sets: back to work when finished, else finished.
QString toggledTherapyStatus(const QString &current);

// A "tel:" or "mailto:" link to a stored value. The value is the link's path, percent-encoded,
// so that it can never add a query (a "?cc=" in an e-mail) or a fragment to the link.
QUrl contactUrl(const QString &scheme, const QString &value);

// "Сеанс от " and the date text up to its first "T".
QString sessionRowTitle(const QString &sessionDate);

struct FeedCounts {
    int sessions = 0;  // the listed (not cancelled) sessions
    int completed = 0; // of them, the completed ones
};
FeedCounts feedCounts(const QList<db::Session> &sessions);

} // namespace tz::clients
