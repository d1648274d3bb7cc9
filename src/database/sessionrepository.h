#pragma once

#include "database/financesummary.h"
#include "database/practicedatabase.h"
#include "database/resultrecords.h"

#include <QFuture>
#include <functional>
#include <memory>
#include <optional>

namespace tz::db {

inline const QString kImageNotFoundText = QStringLiteral("Снимок не найден");

// A calendar entry that is not a client session (supervision, education, personal time...).
struct ProfessionalEventFields {
    qint64 durationMinutes = 50;
    std::optional<QString> endTime{};
    QString eventType{};
    std::optional<qint64> linkedClientId{};
    qint64 sessionCost = 0;
    QString sessionDate{};
    std::optional<QString> startTime{};
    QString status{};
    std::optional<QString> title{};
};

// Turns a photograph's stored tag list (none for NULL) into the list to store; none leaves the row
// as it is, and throwing refuses the edit. Runs on the database worker: it may use only what it
// holds by value.
using ImageTagsEdit = std::function<std::optional<QString>(const std::optional<QString> &stored)>;

// What an edit of a tag list left in the row.
struct ImageTagsWrite {
    int changed = 0;              // rows written: 0 without a row or when the edit kept the list
    std::optional<QString> tags;  // the stored list afterwards
};

// Sessions and the photographs of the sand tray that belong to them.
class SessionRepository {
public:
    explicit SessionRepository(std::shared_ptr<PracticeDatabase> db) : m_db(std::move(db)) {}

    // The note an express session starts with.
    static const QString expressNote;

    // Sessions.
    QFuture<std::optional<Session>> getSession(qint64 id);
    // The session's row (deleted ones too) with its live client, again after every change to
    // either.
    Watch<SessionRecord> *watchSessionRecord(qint64 id, QObject *parent);
    // Live, not canceled sessions of the client by date, then id.
    Watch<QList<Session>> *watchClientSessions(qint64 clientId, QObject *parent);
    // Every live session of the client by id.
    QFuture<QList<Session>> getClientSessions(qint64 clientId);
    QFuture<QList<Session>> getPlannedSessions();

    QFuture<int> updateTherapyNotes(qint64 id, const std::optional<QString> &notes);
    QFuture<int> markVoiceNoteTransferred(qint64 id);
    // Transcript and path are always written (NULL when none); the flag only when given.
    QFuture<int> updateVoiceNote(qint64 id, const std::optional<QString> &transcript,
                                 const std::optional<QString> &path, std::optional<qint64> transferred = {});
    QFuture<qint64> createExpressSession();
    QFuture<qint64> addProfessionalEvent(const ProfessionalEventFields &event);
    // Soft-deletes the session and all its photographs, all or nothing; the number of
    // sessions changed.
    QFuture<int> deleteSession(qint64 id);
    // Moves an express session to its real client (dropping the express note, keeping what the
    // therapist wrote), then moves the logical change time on.
    QFuture<void> assignSessionClient(qint64 sessionId, qint64 clientId);

    // Photographs.
    // One delivery per committed change to the client's sessions or photographs.
    Watch<QList<ClientPhotoItem>> *watchClientPhotos(qint64 clientId, QObject *parent);
    // The same stream passed through map on the database's thread, so that a fold or grouping
    // over a long list costs the window nothing.
    template <class T>
    Watch<T> *watchClientPhotosAs(qint64 clientId, std::function<T(const QList<ClientPhotoItem> &)> map,
                                  QObject *parent) {
        ClientPhotosReader reader = clientPhotosReader(clientId);
        const QSet<QString> tables = reader.tables;
        return m_db->watch<T>(tables, [read = std::move(reader.read), map = std::move(map)](SqlExecutor &ex) {
            return map(read(ex));
        }, parent);
    }
    Watch<QList<ClientPhotoItem>> *watchSessionPhotos(qint64 sessionId, QObject *parent);
    // Live photographs of the session by created_at.
    QFuture<QList<ImageItem>> getSessionImages(qint64 sessionId);
    // Deleted photographs included.
    QFuture<std::optional<ImageItem>> getImage(qint64 id);
    // One photograph, deleted or not; none when there is no row.
    Watch<std::optional<ImageItem>> *watchImage(qint64 id, QObject *parent);
    QFuture<QList<ImageItem>> getAllSessionImages(qint64 sessionId);

    QFuture<qint64> addImage(qint64 sessionId, const QString &filePath, const QString &originalFilename);
    QFuture<int> updateImageTags(qint64 id, const std::optional<QString> &tags);
    // Only the therapist's comment (and "[]" as the markers of a row that has none);
    // NotFoundError (kImageNotFoundText) on a deleted photograph.
    QFuture<int> updateImageComment(qint64 id, const std::optional<QString> &comment);
    // Reads the stored tag list, applies the edit to it and writes the result in one transaction,
    // so that an edit never works on a stale copy and keeps what others wrote meanwhile.
    QFuture<ImageTagsWrite> editImageTags(qint64 id, ImageTagsEdit edit);
    QFuture<int> updateImageAnnotations(qint64 id, const std::optional<QString> &markers,
                                        const std::optional<QString> &comment);
    QFuture<int> deleteImage(qint64 id);
    QFuture<int> setImageQuarterTurns(qint64 id, qint64 quarterTurns);

    // Finances: the totals of the sessions dated start..end (both included) and the sessions of
    // one finance category, newest first (the first `limit` of them when a limit is given).
    Watch<FinanceSummary> *watchFinanceSummary(const QString &start, const QString &end, QObject *parent);
    Watch<QList<FinanceHistoryRow>> *watchFinanceHistory(const QString &category, const QString &start,
                                                         const QString &end, QObject *parent, int limit = -1);

    // The queries, shared with measurements that run the same SQL.
    static Select financeSummaryQuery(const QString &start, const QString &end);
    static Select financeHistoryQuery(const QString &category, const QString &start, const QString &end,
                                      int limit = -1);
    static Select clientSessionsQuery(qint64 clientId);
    static Select clientPhotosQuery(qint64 clientId);
    // The client's numbered photographs read in one go, with the tables the read depends on; the
    // SQL is built once.
    struct ClientPhotosReader {
        std::function<QList<ClientPhotoItem>(SqlExecutor &)> read;
        QSet<QString> tables;
    };
    static ClientPhotosReader clientPhotosReader(qint64 clientId);
    // Numbers the photographs (in the photo query's order) by the client's session list.
    static QList<ClientPhotoItem> numberClientPhotos(const QList<Session> &sessions, const QList<ImageItem> &photos);

    // The therapist's notes with the express note taken out; none when nothing else is left.
    static std::optional<QString> withoutExpressNote(const std::optional<QString> &notes);

private:
    std::shared_ptr<PracticeDatabase> m_db;
};

} // namespace tz::db
