/*
 * Reads, watches and changes sessions and their photographs through a shared PracticeDatabase.
 * Queries and multi-step writes run as closures on an SqlExecutor, and writes whose steps must
 * succeed together use a transaction. Those closures capture ids, values and time stamps by value,
 * because they run after the calling method may have returned. A session's number is its place
 * among the client's live, not canceled sessions by date and id, so the queries that number or
 * list them must keep the same filter and order. The client photo stream remembers its last result
 * and patches it when possible, while the single-session stream fixes its session data at the
 * start.
 */
#include "database/sessionrepository.h"
#include "database/sessionrules.h"

#include "core/clock.h"
#include "core/timeofday.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/repository.h"
#include "database/schedulerepository.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QPointer>

namespace tz::db {

using namespace repo;

// withoutExpressNote finds this text by exact match, so rewording it would leave the old wording
// in the notes of sessions already stored.
const QString SessionRepository::expressNote = QStringLiteral("Экспресс-сеанс: оформлен без предварительной записи.");

namespace {

Expr sessionIs(qint64 id) { return col(&Session::id) == SqlValue(id); }
Expr imageIs(qint64 id) { return col(&ImageItem::id) == SqlValue(id); }
Expr notCanceled() { return isNot(col(&Session::status), SessionStatus::canceled); }

// The session of a photo stream with its place among the client's sessions.
struct PhotoStreamHead {
    // The number stays 0 for a live session that is canceled, since such a session has no place in
    // the numbered list.
    Session session;
    qint64 number = 0;
};

} // namespace

// The order here defines the session numbers: the id settles the order of sessions on one date. If
// session 9 is dated before session 4, session 9 is number 1 and session 4 is number 2.
Select SessionRepository::clientSessionsQuery(qint64 clientId) {
    return std::move(Select::from<Session>()
                         .where(col(&Session::clientId) == SqlValue(clientId) && live<Session>() && notCanceled())
                         .orderBy({asc(col(&Session::sessionDate)), asc(col(&Session::id))}));
}

// The conditions on the session repeat those of clientSessionsQuery. If they drifted apart,
// numberClientPhotos would drop photographs whose session is not in its list. Sorting by session
// first and creation time second also gives the photographs their order within a session.
Select SessionRepository::clientPhotosQuery(qint64 clientId) {
    // The photographs' own columns: their sessions are the ones the session list reads.
    Select q = Select::from<ImageItem>()
                   .join<Session>(JoinKind::Inner, col(&Session::id) == col(&ImageItem::sessionId))
                   .onlyAddedColumns();
    addRecordColumns<ImageItem>(q);
    return std::move(q.where(col(&Session::clientId) == SqlValue(clientId) && live<ImageItem>() && live<Session>() &&
                             notCanceled())
                         .orderBy({asc(col(&Session::sessionDate)), asc(col(&Session::id)),
                                   asc(col(&ImageItem::createdAt)), asc(col(&ImageItem::id))}));
}

QFuture<std::optional<Session>> SessionRepository::getSession(qint64 id) {
    return getRow<Session>(*m_db, Select::from<Session>().where(sessionIs(id) && live<Session>()));
}

Watch<SessionRecord> *SessionRepository::watchSessionRecord(qint64 id, QObject *parent) {
    // This SQL is fixed and built once, while the client query has to be built on each run,
    // because the client id comes from the session row just read and changes when the session is
    // assigned to someone else.
    const BuiltQuery session(Select::from<Session>().where(sessionIs(id)));
    return m_db->watch<SessionRecord>(
        {tableNameOf<Session>(), tableNameOf<Client>()},
        [session](SqlExecutor &ex) {
            SessionRecord out;
            out.session = mapSingle<Session>(session.run(ex));
            // A deleted client leaves out.client empty while the session is still delivered;
            // without a session row both stay empty.
            if (out.session)
                out.client = mapSingle<Client>(ex.select(Select::from<Client>().where(
                    col(&Client::id) == SqlValue(out.session->clientId) && live<Client>())));
            return out;
        },
        parent);
}

Watch<QList<Session>> *SessionRepository::watchClientSessions(qint64 clientId, QObject *parent) {
    return watchList<Session>(*m_db, clientSessionsQuery(clientId), parent);
}

// Canceled sessions are included here, unlike in watchClientSessions, so positions in this list
// are not session numbers.
QFuture<QList<Session>> SessionRepository::getClientSessions(qint64 clientId) {
    return getList<Session>(*m_db, Select::from<Session>()
                                       .where(col(&Session::clientId) == SqlValue(clientId) && live<Session>())
                                       .orderBy({asc(col(&Session::id))}));
}

// Covers the planned sessions of all clients, in no stated order.
QFuture<QList<Session>> SessionRepository::getPlannedSessions() {
    return getList<Session>(
        *m_db, Select::from<Session>().where(col(&Session::status) == SqlValue(SessionStatus::planned) && live<Session>()));
}

QFuture<int> SessionRepository::updateTherapyNotes(qint64 id, const std::optional<QString> &notes) {
    SessionsCompanion c;
    c.therapyNotes = notes;
    // Assigning an empty optional writes NULL, whereas a companion field left unassigned keeps its
    // column. The stored summary is therefore cleared with every write of the notes, even when the
    // text is the same.
    c.aiSummary = std::optional<QString>();
    return updateLiveRow(*m_db, c, id, kSessionNotFoundText);
}

QFuture<int> SessionRepository::markVoiceNoteTransferred(qint64 id) {
    SessionsCompanion c;
    c.isVoiceNoteTransferred = qint64(1);
    return updateLiveRow(*m_db, c, id, kSessionNotFoundText);
}

QFuture<int> SessionRepository::updateVoiceNote(qint64 id, const std::optional<QString> &transcript,
                                                const std::optional<QString> &path, std::optional<qint64> transferred) {
    SessionsCompanion c;
    c.voiceNoteTranscript = transcript;
    c.voiceNotePath = path;
    // Leaving the field unassigned keeps the stored flag, so a caller that passes no value cannot
    // reset it by accident.
    if (transferred)
        c.isVoiceNoteTransferred = *transferred;
    return updateLiveRow(*m_db, c, id, kSessionNotFoundText);
}

// Records a completed 50-minute session for the express client, starting at the last full quarter
// of an hour. The date and the start both derive from one reading of the clock, so they cannot
// fall on two sides of midnight.
QFuture<qint64> SessionRepository::createExpressSession() {
    const QDateTime now = m_db->now();
    const QString stamp = isoText(now);
    const QTime t = now.time();
    // Rounds down to a quarter: at 14:37 the remainder is 7, so the start is 14:30 and the end
    // 15:20. At 23:50 the start is 23:45 and the end wraps to 00:35.
    const QTime start(t.hour(), t.minute() - t.minute() % 15);
    const QString date = stamp.left(10);
    const QString startText = start.toString(QStringLiteral("HH:mm"));
    // On the clock face, as every other end: past midnight it wraps (the session keeps today's
    // date), and a daylight-saving change that night moves nothing.
    const QString endText = addMinutesToTime(startText, 50);
    const ClientSessionFields slot{.durationMinutes = 50,
                                   .endTime = endText,
                                   .sessionDate = date,
                                   .startTime = startText,
                                   .status = SessionStatus::completed};
    return m_db->run([slot, stamp](SqlExecutor &ex) {
        // The express client has to exist before the insert, because the row needs its id.
        SessionInsert row = sessionInsert(ClientRepository::ensureExpressClient(ex, stamp), slot, stamp);
        row.therapyNotes = std::optional(expressNote);
        return ex.insert(forInsert(row));
    });
}

// The row belongs to the system-event client, as an event has no client of its own. A real client
// it concerns is recorded in linkedClientId, which leaves the event out of that client's session
// list.
QFuture<qint64> SessionRepository::addProfessionalEvent(const ProfessionalEventFields &e) {
    const QString now = m_db->stamp();
    return m_db->run([e, now](SqlExecutor &ex) {
        SessionInsert row = sessionInsert(ClientRepository::ensureSystemEventClient(ex, now), e, now);
        row.eventType = e.eventType;
        row.title = e.title;
        row.linkedClientId = e.linkedClientId;
        return ex.insert(forInsert(row));
    });
}

QFuture<int> SessionRepository::deleteSession(qint64 id) {
    const QString now = m_db->stamp();
    return m_db->transaction([id, now](SqlExecutor &ex) {
        // The photographs are marked first and their count is dropped; the result counts sessions.
        // Both steps use the same time stamp, and requireChanged throws when no live session
        // matched.
        setDeleted<ImagesCompanion>(ex, col(&ImageItem::sessionId) == SqlValue(id), true, now);
        // A session deleted meanwhile rolls the whole write back.
        return requireChanged(setDeleted<SessionsCompanion>(ex, liveRow<Session>(id), true, now,
                                                            std::optional(DeletionReason::manual)),
                              kSessionNotFoundText);
    });
}

// Notes that do not contain the express text come back untouched, not even trimmed. Otherwise each
// occurrence is cut out and the rest trimmed: the express text followed by a line break and "Calm
// play" gives "Calm play", and the express text alone gives none.
std::optional<QString> SessionRepository::withoutExpressNote(const std::optional<QString> &notes) {
    if (!notes || !notes->contains(expressNote))
        return notes;
    const QString rest = QString(*notes).remove(expressNote).trimmed();
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

// Checks and update share one transaction, so the session, its present owner and the new client
// are judged in the same state that is then written. The returned future finishes after both the
// update and the following touch, or carries the exception of whichever failed.
QFuture<void> SessionRepository::assignSessionClient(qint64 sessionId, qint64 clientId) {
    const QString now = m_db->stamp();
    QFuture<void> update = m_db->transaction([sessionId, clientId, now](SqlExecutor &ex) {
        const std::optional<Session> session =
            ex.selectSingle<Session>(Select::from<Session>().where(liveRow<Session>(sessionId)));
        if (!session)
            throw NotFoundError(kSessionNotFoundText);
        // The owner is read without a filter on deletion, so a deleted one is still handed to
        // isUnidentifiedSession for the decision.
        const std::optional<Client> owner =
            ex.selectSingle<Client>(Select::from<Client>().where(col(&Client::id) == SqlValue(session->clientId)));
        // A professional event of the system-event client, or a session identified meanwhile,
        // keeps its client.
        if (!isUnidentifiedSession(*session, owner))
            throw Error(QStringLiteral("Клиента можно указать только для неопознанного сеанса"));
        // The new client must be live and not a system client, so a session cannot be moved on to
        // one of the placeholder clients.
        const std::optional<Client> target = ex.selectSingle<Client>(
            Select::from<Client>().where(liveRow<Client>(clientId) && col(&Client::isSystem) == SqlValue(0)));
        if (!target)
            throw NotFoundError(kClientNotFoundText);
        SessionsCompanion c;
        c.clientId = clientId;
        // Uses the notes read inside this transaction, so text the therapist saved shortly before
        // is kept.
        c.therapyNotes = withoutExpressNote(session->therapyNotes);
        c.updatedAt = now;
        requireChanged(ex.update(c, liveRow<Session>(sessionId)), kSessionNotFoundText);
    });
    // The promise joins two asynchronous steps into one future. The coroutine lambda takes what it
    // needs as parameters and captures nothing, because the lambda object is gone after the first
    // suspension while parameters live on in the coroutine frame. Its shared pointer also keeps
    // the database alive until touch is done.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    // touch runs only after the update has succeeded.
    [](std::shared_ptr<PracticeDatabase> db, QFuture<void> update,
       std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<> {
        try {
            co_await update;
            QFuture<void> touching = db->touch();
            co_await touching;
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Reached after success and after a stored exception alike; without it the caller's future
        // would never finish.
        promise->finish();
    }(m_db, update, promise);
    return done;
}

// Pairs each photograph with its session, the session's number and its own number within that
// session. For sessions 7 and 9 with photographs belonging to 7, 7, 9, the number pairs are (1,
// 1), (1, 2) and (2, 1). Sessions without photographs still use up a number, and the photographs
// must already be in display order, since the counter follows the input.
QList<ClientPhotoItem> SessionRepository::numberClientPhotos(const QList<Session> &sessions,
                                                             const QList<ImageItem> &photos) {
    QHash<qint64, qsizetype> at;
    at.reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        at.insert(sessions.at(i).id, i);
    QHash<qint64, qint64> counts;
    QList<ClientPhotoItem> out;
    out.reserve(photos.size());
    for (const ImageItem &photo : photos) {
        const auto found = at.constFind(photo.sessionId);
        if (found == at.cend())
            continue; // both reads select the same sessions, in one go
        out.append({photo, sessions.at(*found), *found + 1, ++counts[photo.sessionId]});
    }
    return out;
}

namespace {

// The client's photographs after writes that only updated columns of some photographs: the last
// result with those rows read again. None when the writes may have changed which photographs
// belong to the list or their order (rows added or removed, another table changed, a photograph
// moved, deleted or restamped); then the list is read whole.
std::optional<QList<ClientPhotoItem>> patchedClientPhotos(SqlExecutor &ex, const QList<ClientPhotoItem> &last,
                                                          const QHash<qint64, qsizetype> &at,
                                                          const QSet<qint64> &sessionIds) {
    // Without a record of the changes there is nothing to patch from, so the caller reads
    // everything.
    const TableChanges *changes = ex.changesSinceLastRun();
    if (!changes)
        return std::nullopt;
    const QString images = tableNameOf<ImageItem>();
    QList<SqlValue> ids;
    for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
        // A change to the sessions table could alter numbers, order or the session copies inside
        // the items, which a patch of photograph rows cannot repair.
        if (it.key() != images || it->other)
            return std::nullopt;
        for (qint64 id : it->updated)
            ids << SqlValue(id);
    }
    // Works on a copy: giving up halfway through the loop leaves the last result as it was.
    QList<ClientPhotoItem> items = last;
    if (ids.isEmpty())
        return items;
    for (const ImageItem &row :
         ex.selectRecords<ImageItem>(Select::from<ImageItem>().where(isIn(col(&ImageItem::id), ids)))) {
        const auto found = at.constFind(row.id);
        // An unknown row that is live and lies in a listed session has just joined the list, for
        // example by being restored, and would shift the numbers after it. Other unknown rows do
        // not concern this client's list.
        if (found == at.cend()) {
            // Another client's photograph, or one of this client's that is deleted.
            if (row.isDeleted == 0 && sessionIds.contains(row.sessionId))
                return std::nullopt;
            continue;
        }
        ImageItem &photo = items[*found].photo;
        // These three columns decide whether and where a photograph appears. While they are equal,
        // its position, session and numbers stay right and replacing the photo record is enough. A
        // new column in the photo query's filter or order would have to be compared here too.
        if (row.sessionId != photo.sessionId || row.isDeleted != photo.isDeleted || row.createdAt != photo.createdAt)
            return std::nullopt;
        photo = row;
    }
    return items;
}

} // namespace

// Builds a reader whose state outlives single runs: the first run reads both queries whole, and
// later runs try patchedClientPhotos before doing so again. Each call makes a reader with a state
// of its own, so two views never share one.
SessionRepository::ClientPhotosReader SessionRepository::clientPhotosReader(qint64 clientId) {
    const BuiltQuery sessions(clientSessionsQuery(clientId));
    const BuiltQuery photos(clientPhotosQuery(clientId));
    ClientPhotosReader reader;
    // The union of both queries' tables, so that a change to either sessions or photographs
    // triggers a new run.
    reader.tables = sessions.tables + photos.tables;
    // Every view of the client's photographs re-runs on the same change: one read serves them.
    const QString key = QStringLiteral("clientPhotos/") + QString::number(clientId);
    // What this view delivered last, so that a change of a few photographs' columns (a tag edit,
    // a comment) reads those rows only.
    struct Last {
        QList<ClientPhotoItem> items;
        QHash<qint64, qsizetype> at; // photo id -> position
        QSet<qint64> sessionIds;     // the client's listed sessions
        bool valid = false;
    };
    // Held by shared pointer because a std::function may be copied, and the copies must go on
    // using the same state.
    auto last = std::make_shared<Last>();
    reader.read = [sessions, photos, key, last](SqlExecutor &ex) {
        // Tells whether this reader's own lambda ran, or sharedRead returned a result that another
        // view had already read under the same key.
        bool ran = false;
        QList<ClientPhotoItem> items = ex.sharedRead<QList<ClientPhotoItem>>(key, [&] {
            ran = true;
            // After a successful patch the position index and the session ids remain valid, since
            // a patch never adds, removes or moves items. That is why they are rebuilt on the
            // whole read alone.
            if (last->valid) {
                if (auto patched = patchedClientPhotos(ex, last->items, last->at, last->sessionIds))
                    return *patched;
            }
            // The session ids come from the full session list, not from the photographs, so that a
            // first photograph in a so far empty session is recognised as belonging here.
            const QList<Session> listed = readItems<Session>(ex, sessions.sql, sessions.params, &recordOf<Session>);
            last->sessionIds.clear();
            for (const Session &s : listed)
                last->sessionIds.insert(s.id);
            last->at.clear();
            QList<ClientPhotoItem> read =
                numberClientPhotos(listed, readItems<ImageItem>(ex, photos.sql, photos.params, &recordOf<ImageItem>));
            last->at.reserve(read.size());
            // Positions are taken from the numbered list, because numberClientPhotos may skip
            // photographs and shift the ones after them.
            for (qsizetype i = 0; i < read.size(); ++i)
                last->at.insert(read.at(i).photo.id, i);
            return read;
        });
        // A result another view read leaves this one's own state behind: its next read is whole.
        last->valid = ran;
        // Example with two views of one client: after a change the first one reads and keeps its
        // items, and the second receives the shared result and clears its own. If the second one's
        // lambda runs at the next change, it finds valid false and reads whole.
        last->items = ran ? items : QList<ClientPhotoItem>();
        return items;
    };
    return reader;
}

Watch<QList<ClientPhotoItem>> *SessionRepository::watchClientPhotos(qint64 clientId, QObject *parent) {
    return watchClientPhotosAs<QList<ClientPhotoItem>>(
        clientId, [](const QList<ClientPhotoItem> &items) { return items; }, parent);
}

// Returns an empty watch at once and fills it later: the head is read first, then a photograph
// watch is started whose results are passed on to the returned one. Later changes to the session
// row or to its number do not show up in this stream.
Watch<QList<ClientPhotoItem>> *SessionRepository::watchSessionPhotos(qint64 sessionId, QObject *parent) {
    auto *out = new Watch<QList<ClientPhotoItem>>(parent);
    // The session and its number are read once; only the photographs are watched.
    QFuture<std::optional<PhotoStreamHead>> head = m_db->run([sessionId](SqlExecutor &ex) {
        std::optional<PhotoStreamHead> h;
        const auto session = ex.selectSingle<Session>(Select::from<Session>().where(sessionIs(sessionId) && live<Session>()));
        if (!session)
            return h;
        h = PhotoStreamHead{*session, 0};
        // Reads just the ids, with the filter and order of clientSessionsQuery, since a position
        // is all that is needed. With ids 7, 4, 9 in that order, session 9 is found at index 2 and
        // gets number 3.
        const auto rows = ex.select(Select::from<Session>()
                                        .onlyAddedColumns()
                                        .addColumn(col(&Session::id), QStringLiteral("id"))
                                        .where(col(&Session::clientId) == SqlValue(session->clientId) &&
                                               live<Session>() && notCanceled())
                                        .orderBy({asc(col(&Session::sessionDate)), asc(col(&Session::id))}));
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows.at(i).at(0).intValue() == sessionId)
                h->number = i + 1;
        return h;
    });
    const Select photos = Select::from<ImageItem>()
                              .where(col(&ImageItem::sessionId) == SqlValue(sessionId) && live<ImageItem>())
                              .orderBy({asc(col(&ImageItem::createdAt)), asc(col(&ImageItem::id))});
    // The weak pointer keeps a waiting stream from holding the database open, and the QPointer
    // turns null if the owner deletes the watch during the wait. Both are therefore checked again
    // after the co_await.
    [](std::weak_ptr<PracticeDatabase> weakDb, QFuture<std::optional<PhotoStreamHead>> head,
       QPointer<Watch<QList<ClientPhotoItem>>> out, Select photos) -> QCoro::Task<> {
        std::optional<PhotoStreamHead> h;
        try {
            h = co_await head;
        } catch (...) {
            if (out)
                out->fail(errorText(std::current_exception()));
            co_return;
        }
        if (!out || out->isEnded())
            co_return;
        // A deleted or unknown session gives one empty list and then the end, so that the receiver
        // is not left waiting.
        if (!h) {
            out->deliver({});
            out->end();
            co_return;
        }
        const auto db = weakDb.lock();
        if (!db) {
            out->end();
            co_return;
        }
        // The inner watch is a child of the returned one and goes away with it. The head is copied
        // into the mapping, which numbers the photographs from 1 in creation order.
        auto *images = watchMapped<QList<ClientPhotoItem>>(*db, photos, [h = *h](const QList<SqlRow> &rows) {
            QList<ClientPhotoItem> items;
            items.reserve(rows.size());
            for (qsizetype i = 0; i < rows.size(); ++i)
                items.append({mapRow<ImageItem>(rows.at(i)), h.session, h.number, i + 1});
            return items;
        }, out.data());
        Watch<QList<ClientPhotoItem>> *target = out.data();
        // Using target as the context object drops the connection when the target is destroyed, so
        // the raw pointers in the lambda are not used after that.
        QObject::connect(images, &WatchBase::delivered, target, [target, images] { target->deliver(images->value()); });
        linkWatches(target, {images});
    }(m_db, head, QPointer(out), photos);
    return out;
}

QFuture<QList<ImageItem>> SessionRepository::getSessionImages(qint64 sessionId) {
    return getList<ImageItem>(*m_db, Select::from<ImageItem>()
                                         .where(col(&ImageItem::sessionId) == SqlValue(sessionId) && live<ImageItem>())
                                         .orderBy({asc(col(&ImageItem::createdAt))}));
}

QFuture<std::optional<ImageItem>> SessionRepository::getImage(qint64 id) {
    return getRow<ImageItem>(*m_db, Select::from<ImageItem>().where(imageIs(id)));
}

Watch<std::optional<ImageItem>> *SessionRepository::watchImage(qint64 id, QObject *parent) {
    return watchRow<ImageItem>(*m_db, Select::from<ImageItem>().where(imageIs(id)), parent);
}

// Deleted photographs are included, in contrast to getSessionImages.
QFuture<QList<ImageItem>> SessionRepository::getAllSessionImages(qint64 sessionId) {
    return getList<ImageItem>(*m_db, Select::from<ImageItem>()
                                         .where(col(&ImageItem::sessionId) == SqlValue(sessionId))
                                         .orderBy({asc(col(&ImageItem::id))}));
}

// Adds the database row alone: the file at filePath is neither read nor checked here. Both time
// stamps get the same value, and the photograph starts without a category.
QFuture<qint64> SessionRepository::addImage(qint64 sessionId, const QString &filePath, const QString &originalFilename) {
    const QString now = m_db->stamp();
    const ImagesCompanion c = forInsert(ImageInsert{.sessionId = sessionId,
                                                    .filePath = filePath,
                                                    .originalFilename = originalFilename,
                                                    .createdAt = now,
                                                    .updatedAt = now,
                                                    .categoryId = std::optional<qint64>()});
    return m_db->run([c](SqlExecutor &ex) { return ex.insert(c); });
}

// Replaces the stored list without reading it. A change that depends on the present tags belongs
// in editImageTags, or tags written in between would be lost.
QFuture<int> SessionRepository::updateImageTags(qint64 id, const std::optional<QString> &tags) {
    ImagesCompanion c;
    c.aiTags = tags;
    return updateStamped(*m_db, c, imageIs(id));
}

QFuture<ImageTagsWrite> SessionRepository::editImageTags(qint64 id, ImageTagsEdit edit) {
    const QString now = m_db->stamp();
    return m_db->transaction([id, edit = std::move(edit), now](SqlExecutor &ex) {
        ImageTagsWrite out;
        const auto rows = ex.select(Select::from<ImageItem>()
                                        .onlyAddedColumns()
                                        .addColumn(col(&ImageItem::aiTags), QStringLiteral("ai_tags"))
                                        .where(imageIs(id)));
        // An unknown id is no error: the result has changed 0 and no tags.
        if (rows.isEmpty())
            return out;
        if (rows.first().at(0).isText())
            out.tags = rows.first().at(0).textValue();
        const std::optional<QString> next = edit(out.tags);
        // An empty answer means "keep", so an edit cannot set the column to NULL. An equal list
        // also skips the write: if "[]" is stored and the edit returns "[]", changed is 0 and the
        // row's updatedAt does not move.
        if (!next || next == out.tags)
            return out;
        ImagesCompanion c;
        c.aiTags = next;
        c.updatedAt = now;
        out.changed = ex.update(c, imageIs(id));
        out.tags = next;
        return out;
    });
}

// Writes both columns together, so passing none for one of them clears it. To change the comment
// and keep the markers, use updateImageComment.
QFuture<int> SessionRepository::updateImageAnnotations(qint64 id, const std::optional<QString> &markers,
                                                       const std::optional<QString> &comment) {
    ImagesCompanion c;
    c.interactiveMarkers = markers;
    c.analystComment = comment;
    return updateStamped(*m_db, c, imageIs(id));
}

QFuture<int> SessionRepository::updateImageComment(qint64 id, const std::optional<QString> &comment) {
    const QString now = m_db->stamp();
    return m_db->transaction([id, comment, now](SqlExecutor &ex) {
        ImagesCompanion c;
        c.analystComment = comment;
        c.updatedAt = now;
        // Comes before the marker step, so a deleted or unknown photograph throws while nothing
        // has been written yet.
        const int changed = requireChanged(ex.update(c, liveRow<ImageItem>(id)), kImageNotFoundText);
        // Markers the row does not have yet are stored as the empty list; others stay as they are.
        ImagesCompanion markers;
        markers.interactiveMarkers = std::optional<QString>(QStringLiteral("[]"));
        // The null check is part of the update's condition, so existing markers cannot be
        // overwritten. Its row count is ignored: the caller gets that of the comment update.
        ex.update(markers, imageIs(id) && isNull(col(&ImageItem::interactiveMarkers)));
        return changed;
    });
}

// Sets the flag and leaves the row in place, so getImage and getAllSessionImages still return it.
// The image file is not touched.
QFuture<int> SessionRepository::deleteImage(qint64 id) {
    ImagesCompanion c;
    c.isDeleted = qint64(1);
    return updateStamped(*m_db, c, imageIs(id));
}

// The value is stored as given, without reduction to a full turn: 5 stays 5 and is not turned into
// 1.
QFuture<int> SessionRepository::setImageQuarterTurns(qint64 id, qint64 quarterTurns) {
    ImagesCompanion c;
    c.quarterTurns = quarterTurns;
    return updateStamped(*m_db, c, imageIs(id));
}

} // namespace tz::db
