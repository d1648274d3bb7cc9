#pragma once

#include "reports/pdfalbumservice.h"

#include "database/records.h"

#include <QList>
#include <QString>

namespace tz::reports {

// One session of the client with its live photographs (by createdAt).
struct SessionWithPhotos {
    db::Session session;
    QList<db::ImageItem> photos;
};

// What the supervision dialog hides or shows.
struct SupervisionOptions {
    bool hideName = true;
    bool hideDates = false;
    bool showPrimaryRequest = true;
    bool showNotes = true;
    bool showAiTags = true;
};

// Sessions by sessionDate (as text), the repository's order kept for equal dates.
QList<SessionWithPhotos> sortedByDate(QList<SessionWithPhotos> sessions);

// The client row the album is made for: with the name hidden, "Клиент " and the id in its place.
db::Client albumClient(const db::Client &client, bool hideName);

// The photographs picked in the supervision dialog, in the order they were picked.
class PhotoSelection {
public:
    static inline const QString kSelectAll = QStringLiteral("Выбрать все");
    static inline const QString kClearAll = QStringLiteral("Снять выделение");

    explicit PhotoSelection(const QList<qint64> &preselected = {});

    const QList<qint64> &ids() const { return m_ids; }
    bool isEmpty() const { return m_ids.isEmpty(); }
    bool contains(qint64 id) const { return m_ids.contains(id); }

    // Removes the photograph when picked, else adds it.
    void toggle(qint64 id);

    // Every photograph of the session is picked (a session without photographs never is).
    bool isFullySelected(const SessionWithPhotos &session) const;
    // Unpicks all of the session's photographs when it is fully selected, else picks the missing ones.
    void toggleSession(const SessionWithPhotos &session);

    // The number of photographs over all listed sessions.
    static int total(const QList<SessionWithPhotos> &sessions);
    // Every listed photograph is picked.
    bool allSelected(const QList<SessionWithPhotos> &sessions) const;
    // "Снять выделение" when all are picked, else "Выбрать все".
    QString selectAllText(const QList<SessionWithPhotos> &sessions) const;
    // Empties the selection when all are picked, else picks every listed photograph, session by
    // session in list order.
    void toggleAll(const QList<SessionWithPhotos> &sessions);

    // The picked photographs of each session in the session's own photo order; sessions without
    // any are left out.
    AlbumSelection albumSelection(const QList<SessionWithPhotos> &sessions) const;

private:
    QList<qint64> m_ids;
};

} // namespace tz::reports
