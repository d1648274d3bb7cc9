/*
 * Keeps the photographs picked for supervision as one list of ids and derives everything else from
 * it by comparing it with the sessions passed in. The sessions are not stored, so callers must
 * pass the current list to each query. The list keeps the order of picking, while albumSelection
 * regroups the ids by session for the album.
 */
#include "reports/supervisionselection.h"

#include <algorithm>

namespace tz::reports {

QList<SessionWithPhotos> sortedByDate(QList<SessionWithPhotos> sessions) {
    std::stable_sort(sessions.begin(), sessions.end(), [](const SessionWithPhotos &a, const SessionWithPhotos &b) {
        return a.session.sessionDate < b.session.sessionDate;
    });
    return sessions;
}

db::Client albumClient(const db::Client &client, bool hideName) {
    if (!hideName)
        return client;
    db::Client out = client;
    out.fullName = QStringLiteral("Клиент ") + QString::number(client.id);
    return out;
}

PhotoSelection::PhotoSelection(const QList<qint64> &preselected) {
    // A repeated id is kept once, at its first place: 5, 3, 5 becomes 5, 3. A second copy would
    // survive the single removeOne in toggle, and the photograph would stay picked.
    for (qint64 id : preselected)
        if (!m_ids.contains(id))
            m_ids.append(id);
}

void PhotoSelection::toggle(qint64 id) {
    if (!m_ids.removeOne(id))
        m_ids.append(id);
}

bool PhotoSelection::isFullySelected(const SessionWithPhotos &session) const {
    return !session.photos.isEmpty() &&
           std::all_of(session.photos.begin(), session.photos.end(),
                       [this](const db::ImageItem &p) { return contains(p.id); });
}

void PhotoSelection::toggleSession(const SessionWithPhotos &session) {
    // Settled before the loop, because the loop changes the ids it is computed from. With
    // photographs 1, 2, 3 and only 2 picked, the list becomes 2, 1, 3.
    const bool full = isFullySelected(session);
    for (const db::ImageItem &p : session.photos) {
        if (full)
            m_ids.removeOne(p.id);
        else if (!contains(p.id))
            m_ids.append(p.id);
    }
}

int PhotoSelection::total(const QList<SessionWithPhotos> &sessions) {
    int n = 0;
    for (const SessionWithPhotos &s : sessions)
        n += int(s.photos.size());
    return n;
}

bool PhotoSelection::allSelected(const QList<SessionWithPhotos> &sessions) const {
    // Without this, std::all_of would call an empty list fully selected and the button would offer
    // to clear nothing.
    if (total(sessions) == 0)
        return false;
    return std::all_of(sessions.begin(), sessions.end(),
                       [this](const SessionWithPhotos &s) { return s.photos.isEmpty() || isFullySelected(s); });
}

QString PhotoSelection::selectAllText(const QList<SessionWithPhotos> &sessions) const {
    return allSelected(sessions) ? kClearAll : kSelectAll;
}

void PhotoSelection::toggleAll(const QList<SessionWithPhotos> &sessions) {
    // Must be asked before the ids are cleared. Clearing also drops ids that belong to none of the
    // listed sessions.
    const bool all = allSelected(sessions);
    m_ids.clear();
    if (all)
        return;
    for (const SessionWithPhotos &s : sessions)
        for (const db::ImageItem &p : s.photos)
            m_ids.append(p.id);
}

AlbumSelection PhotoSelection::albumSelection(const QList<SessionWithPhotos> &sessions) const {
    AlbumSelection out;
    for (const SessionWithPhotos &s : sessions) {
        QList<db::ImageItem> picked;
        for (const db::ImageItem &p : s.photos)
            if (contains(p.id))
                picked.append(p);
        if (!picked.isEmpty())
            out.append({s.session, picked});
    }
    return out;
}

} // namespace tz::reports
