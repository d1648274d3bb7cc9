/*
 * Computes the client feed's next therapy status, contact links, row titles and session counts
 * from the arguments alone.
 */
#include "clients/clientfeed.h"

#include "database/codevalues.h"

namespace tz::clients {

QString toggledTherapyStatus(const QString &current) {
    // Any value other than completed, even an unknown one, turns into completed.
    return current == db::TherapyStatus::completed ? db::TherapyStatus::inProgress : db::TherapyStatus::completed;
}

QUrl contactUrl(const QString &scheme, const QString &value) {
    QUrl url;
    url.setScheme(scheme);
    url.setPath(value, QUrl::DecodedMode);
    return url;
}

QString sessionRowTitle(const QString &sessionDate) {
    const qsizetype t = sessionDate.indexOf(QLatin1Char('T'));
    // "2024-05-01T10:00" is cut to "2024-05-01"; a text without a "T" is shown whole.
    return QStringLiteral("Сеанс от ") + (t < 0 ? sessionDate : sessionDate.left(t));
}

FeedCounts feedCounts(const QList<db::Session> &sessions) {
    FeedCounts counts;
    counts.sessions = int(sessions.size());
    for (const db::Session &s : sessions) {
        if (s.status == db::SessionStatus::completed)
            ++counts.completed;
    }
    return counts;
}

} // namespace tz::clients
