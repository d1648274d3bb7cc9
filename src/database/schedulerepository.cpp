/*
 * Reads and writes booked sessions, day exceptions and weekly working hours through requests on
 * m_db. Static builders produce the Select objects; watch methods keep lists built from them up to
 * date, while one-off requests run them inside a lambda that gets an SqlExecutor and captured
 * copies of the arguments. Whether two sessions overlap is decided in C++ by one helper, which the
 * slot check, the overlap search and both replacing bookings share. Canceling changes a session's
 * status and removing an exception sets isDeleted, so the rows stay and a query has to filter them
 * out itself. Timestamps are taken when a method is called, before its request runs.
 */
#include "database/schedulerepository.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/timeofday.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/repository.h"

#include <QDate>

#include <algorithm>

namespace tz::db {

using namespace repo;

namespace {

Expr liveNotCanceled() { return live<Session>() && isNot(col(&Session::status), SessionStatus::canceled); }

// Weekdays follow QDate::dayOfWeek, 1 for Monday to 7 for Sunday, because readFreeSlotDay passes
// that number here.
Expr dayIs(qint64 dayOfWeek) { return col(&WorkingHour::dayOfWeek) == SqlValue(dayOfWeek); }

// The timed sessions of the date that overlap start..end. They are compared here, not in SQL: an
// end not after its start is on the next day (23:30-00:20 overlaps 23:50-00:40, which a text
// comparison misses); times that do not parse compare as text.
QList<Session> overlappingSessions(SqlExecutor &ex, const QString &date, const QString &start, const QString &end) {
    // SQL narrows the rows to one date, without canceled or deleted ones; the loop then tests the
    // times of what is left.
    const Select day = ScheduleRepository::timedDaySessionsQuery(date);
    QList<Session> found;
    for (const Session &c : ex.selectRecords<Session>(day)) {
        // The query has already left out rows with a null time, so the empty fallbacks only
        // satisfy the parameter types.
        if (timesOverlap(start, end, c.startTime.value_or(QString()), c.endTime.value_or(QString())))
            found.append(c);
    }
    return found;
}

std::optional<WorkingHour> readWorkingHour(SqlExecutor &ex, qint64 dayOfWeek) {
    return ex.selectSingle<WorkingHour>(Select::from<WorkingHour>().where(dayIs(dayOfWeek)));
}

// Writes the whole row of one weekday and returns false when there is none; it never inserts.
// removeBreak relies on toCompanion(false) passing empty break times on as nulls to write: if they
// became absent columns, the old break would stay.
bool writeWorkingHour(SqlExecutor &ex, const WorkingHour &hour, const QString &now) {
    WorkingHoursCompanion c = hour.toCompanion(false);
    // The weekday is the key of the where clause, so it is left out of the columns to set.
    c.dayOfWeek = Value<qint64>::absent();
    c.updatedAt = now;
    return ex.update(c, dayIs(hour.dayOfWeek)) > 0;
}

} // namespace

// The agenda's rows are the day's sessions, the planned ones and the system clients' client
// sessions. One OR of the three would scan every session; each is found through an index
// instead: the day by its date, the other two client by client (a few hundred lookups of the
// client's index), and the rows are those whose id one of the three finds.
Select ScheduleRepository::agendaQuery(const QString &today) {
    // Each branch of the union begins with this text and must yield the session id alone, since
    // the result feeds an IN list.
    const QString ids = QStringLiteral("SELECT ") + col(&Session::id).sql + QStringLiteral(" FROM ");
    // In SQLite, CROSS JOIN fixes the loop order: clients outside, sessions inside. With a plain
    // JOIN the planner could start from the sessions and scan them all. Only the sql of the join
    // condition is used, because comparing two columns binds no values.
    const QString perClient = ids + tableNameOf<Client>() + QStringLiteral(" CROSS JOIN ") + tableNameOf<Session>() +
                              QStringLiteral(" ON ") + (col(&Session::clientId) == col(&Client::id)).sql +
                              QStringLiteral(" WHERE ");
    // This branch has no check for deleted rows of its own; the outer where clause adds it.
    // Canceled sessions of the day stay in, unlike in the other session queries here.
    const Expr onDay = col(&Session::sessionDate) == SqlValue(today);
    const Expr planned = col(&Session::status) == SqlValue(SessionStatus::planned) && live<Session>();
    // The event type keeps other kinds of events filed under a system client out of this branch.
    const Expr systemClient = col(&Client::isSystem) == SqlValue(1) &&
                              col(&Session::eventType) == SqlValue(EventType::client) && live<Session>();
    // The parameters are bound by position, so they must be joined in the order in which the
    // conditions stand in the text: day, planned, system client. UNION ALL may give an id twice,
    // for example a planned session of today, but IN still returns that row once.
    const Expr found(col(&Session::id).sql + QStringLiteral(" IN (") + ids + tableNameOf<Session>() +
                         QStringLiteral(" WHERE ") + onDay.sql + QStringLiteral(" UNION ALL ") + perClient +
                         planned.sql + QStringLiteral(" UNION ALL ") + perClient + systemClient.sql + QLatin1Char(')'),
                     onDay.params + planned.params + systemClient.params);
    return std::move(Select::from<Session>()
                         .join<Client>(JoinKind::Inner, col(&Client::id) == col(&Session::clientId))
                         .where(live<Session>() && found)
                         .orderBy({asc(col(&Session::sessionDate)), asc(col(&Session::startTime))}));
}

// In the table's own order, whichever index SQLite reads the day through.
Select ScheduleRepository::timedDaySessionsQuery(const QString &date) {
    return std::move(Select::from<Session>()
                         .where(col(&Session::sessionDate) == SqlValue(date) && liveNotCanceled() &&
                                isNotNull(col(&Session::startTime)) && isNotNull(col(&Session::endTime)))
                         .orderBy({asc(col(&Session::id))}));
}

// readFreeSlotDay picks these by position: 0 is the working hours, 1 the exception, 2 the
// sessions. Keep the order when adding a query.
QList<Select> ScheduleRepository::freeSlotQueries(const QString &date, qint64 dayOfWeek) {
    return {Select::from<WorkingHour>().where(dayIs(dayOfWeek)),
            Select::from<ScheduleException>().where(col(&ScheduleException::date) == SqlValue(date) &&
                                                    live<ScheduleException>()),
            timedDaySessionsQuery(date)};
}

// Sessions without a start time are included, and SQLite sorts their nulls first.
Select ScheduleRepository::daySessionsQuery(const QString &date) {
    return std::move(Select::from<Session>()
                         .where(col(&Session::sessionDate) == SqlValue(date) && liveNotCanceled())
                         .orderBy({asc(col(&Session::startTime))}));
}

// Dates are not part of the order: 09:00 on the 5th comes before 10:00 on the 3rd. A caller that
// shows days has to group the rows by sessionDate.
Select ScheduleRepository::sessionsBetweenQuery(const QString &from, const QString &to) {
    return std::move(Select::from<Session>()
                         .where(between(col(&Session::sessionDate), from, to) && liveNotCanceled())
                         .orderBy({asc(col(&Session::startTime))}));
}

namespace {
// Both tables of the joined row have an id column, so each record is mapped with its table's name
// to tell the columns apart.
SessionWithClient sessionWithClientOf(const SqlRow &r) {
    static const QString sessions = tableNameOf<Session>();
    static const QString clients = tableNameOf<Client>();
    return {mapRow<Session>(r, sessions), mapRow<Client>(r, clients)};
}
} // namespace

// The first ten characters of the ISO text are the date: 2024-03-09T14:30 gives 2024-03-09, the
// form that session dates are compared in.
Watch<QList<SessionWithClient>> *ScheduleRepository::watchAgendaSessions(QObject *parent) {
    return watchItems<SessionWithClient>(*m_db, agendaQuery(isoText(m_db->now()).left(10)), &sessionWithClientOf,
                                         parent);
}

Watch<QList<Session>> *ScheduleRepository::watchDaySessions(const QString &date, QObject *parent) {
    return watchList<Session>(*m_db, daySessionsQuery(date), parent);
}

Watch<QList<Session>> *ScheduleRepository::watchSessionsBetween(const QString &from, const QString &to,
                                                               QObject *parent) {
    return watchList<Session>(*m_db, sessionsBetweenQuery(from, to), parent);
}

// No order is requested, so callers must not rely on the sequence of the rows. Exceptions come
// through whatever their isBlocked value.
Watch<QList<ScheduleException>> *ScheduleRepository::watchExceptionsBetween(const QString &from, const QString &to,
                                                                           QObject *parent) {
    return watchList<ScheduleException>(
        *m_db,
        Select::from<ScheduleException>().where(between(col(&ScheduleException::date), from, to) &&
                                                live<ScheduleException>()),
        parent);
}

FreeSlotDay ScheduleRepository::readFreeSlotDay(SqlExecutor &ex, const QString &day) {
    const QDate date = dateFromKey(day);
    if (!date.isValid())
        throw Error(QStringLiteral("Некорректная дата: \"%1\"").arg(day));
    FreeSlotDay data;
    // Building the queries reads nothing yet; each one runs only when it is handed to ex.
    const QList<Select> reads = freeSlotQueries(day, date.dayOfWeek());
    data.hours = ex.selectSingle<WorkingHour>(reads.at(0));
    // Without working hours the other two reads are skipped. An empty occupied list therefore says
    // nothing about the day's sessions unless hours is set.
    if (data.hours) {
        data.exception = ex.selectSingle<ScheduleException>(reads.at(1));
        data.occupied = ex.selectRecords<Session>(reads.at(2));
    }
    return data;
}

QFuture<std::optional<WorkingHour>> ScheduleRepository::getWorkingHour(qint64 dayOfWeek) {
    return m_db->run([dayOfWeek](SqlExecutor &ex) { return readWorkingHour(ex, dayOfWeek); });
}

Watch<QList<WorkingHour>> *ScheduleRepository::watchWorkingHours(QObject *parent) {
    return watchList<WorkingHour>(*m_db, Select::from<WorkingHour>().orderBy({asc(col(&WorkingHour::dayOfWeek))}),
                                  parent);
}

// Working hours are not consulted, so a slot outside them can still come back as not taken.
// Completed sessions count as taking the slot. Passing a session's own id as excludeId lets it be
// moved without colliding with itself.
QFuture<bool> ScheduleRepository::isSlotTaken(const QString &date, const QString &start, const QString &end,
                                              qint64 excludeId) {
    return m_db->run([=](SqlExecutor &ex) {
        const auto exception = ex.selectSingle<ScheduleException>(Select::from<ScheduleException>().where(
            col(&ScheduleException::date) == SqlValue(date) && live<ScheduleException>()));
        // An exception that does not block the date decides nothing here, and the sessions are
        // still tested.
        if (exception && exception->isBlocked == 1)
            return true;
        const QList<Session> overlapping = overlappingSessions(ex, date, start, end);
        return std::any_of(overlapping.cbegin(), overlapping.cend(),
                           [excludeId](const Session &other) { return other.id != excludeId; });
    });
}

QFuture<QList<Session>> ScheduleRepository::findOverlappingSessions(const QString &date, const QString &start,
                                                                   const QString &end) {
    return m_db->run([=](SqlExecutor &ex) { return overlappingSessions(ex, date, start, end); });
}

// isBlocked is stored as the caller gives it. Clearing isDeleted is what brings a removed date
// back.
QFuture<void> ScheduleRepository::upsertException(const ScheduleExceptionsCompanion &exception) {
    ScheduleExceptionsCompanion row = exception;
    row.updatedAt = m_db->stamp();
    row.isDeleted = qint64(0);
    // A row of the date, live or deleted, is revived in place: its id and notes stay.
    ScheduleExceptionsCompanion revive = row;
    // Absent columns are left alone by the update, so notes passed by the caller reach the table
    // only when a new row is inserted.
    revive.id = Value<qint64>::absent();
    revive.notes = Value<std::optional<QString>>::absent();
    return m_db->run([row, revive](SqlExecutor &ex) {
        // The date is the conflict target, which SQLite accepts only with a unique constraint or
        // index on that column.
        ex.upsert(row, QStringList{colName(&ScheduleException::date)}, std::optional(revive));
    });
}

// The row is only marked as deleted, which is what allows upsertException to revive it later with
// its id and notes.
QFuture<int> ScheduleRepository::removeException(const QString &date) {
    ScheduleExceptionsCompanion c;
    c.isDeleted = qint64(1);
    return updateStamped(*m_db, c, col(&ScheduleException::date) == SqlValue(date));
}

// An invalid month, such as 13, comes back as a failed future instead of a throw, so the caller
// handles it where it handles a failed request.
QFuture<int> ScheduleRepository::resetMonthExceptions(int year, int month) {
    const QDate first(year, month, 1);
    if (!first.isValid())
        return QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(
            AppException(QStringLiteral("Некорректный месяц: %1.%2").arg(month).arg(year))));
    const QString from = first.toString(QStringLiteral("yyyy-MM-dd"));
    // Stepping to the next month and back one day gives the right last day: 2024-02-01 becomes
    // 2024-03-01, then 2024-02-29. The fixed-width format makes the text range match the date
    // range.
    const QString to = first.addMonths(1).addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
    ScheduleExceptionsCompanion c;
    c.isDeleted = qint64(1);
    return updateStamped(*m_db, c, between(col(&ScheduleException::date), from, to));
}

// Writes all columns of the given record, so values changed since the caller read it are
// overwritten. For a change to single columns use updateWorkingHour.
QFuture<bool> ScheduleRepository::saveWorkingHour(const WorkingHour &hour) {
    return m_db->run([hour, now = m_db->stamp()](SqlExecutor &ex) { return writeWorkingHour(ex, hour, now); });
}

QFuture<bool> ScheduleRepository::updateWorkingHour(qint64 dayOfWeek, const WorkingHoursCompanion &changes) {
    return m_db->run([dayOfWeek, changes, now = m_db->stamp()](SqlExecutor &ex) {
        WorkingHoursCompanion c = changes;
        // A weekday in changes is dropped; otherwise the update could turn this row into another
        // day's.
        c.dayOfWeek = Value<qint64>::absent();
        c.updatedAt = now;
        return ex.update(c, dayIs(dayOfWeek)) > 0;
    });
}

QFuture<void> ScheduleRepository::removeBreak(qint64 dayOfWeek) {
    return m_db->run([dayOfWeek, now = m_db->stamp()](SqlExecutor &ex) {
        // The row is read again inside the request, so the columns written back along with the
        // cleared break are the current ones, not those a caller saw earlier. A missing weekday
        // ends quietly.
        std::optional<WorkingHour> hour = readWorkingHour(ex, dayOfWeek);
        if (!hour)
            return;
        hour->breakStartTime.reset();
        hour->breakEndTime.reset();
        writeWorkingHour(ex, *hour, now);
    });
}

// None means "keep", so this method cannot set a start or end time back to null.
QFuture<int> ScheduleRepository::updateSessionFields(qint64 id, const SessionFieldChanges &f) {
    SessionsCompanion c;
    if (f.startTime)
        c.startTime = f.startTime;
    if (f.endTime)
        c.endTime = f.endTime;
    if (f.durationMinutes)
        c.durationMinutes = *f.durationMinutes;
    if (f.sessionCost)
        c.sessionCost = *f.sessionCost;
    if (f.isConflicted)
        c.isConflicted = *f.isConflicted;
    if (f.lastInteractedAt)
        c.lastInteractedAt = f.lastInteractedAt;
    if (f.status)
        c.status = *f.status;
    return updateLiveRow(*m_db, c, id, kSessionNotFoundText);
}

// Overlaps are not looked for, and the session is stored as not conflicted. A caller that needs
// the check asks isSlotTaken first or books through replaceWithClientSession. The future gives the
// new session's id.
QFuture<qint64> ScheduleRepository::addClientSession(const ClientSessionFields &s) {
    const QString now = m_db->stamp();
    SessionInsert row = sessionInsert(s.clientId, s, now);
    row.isConflicted = qint64(0);
    const SessionsCompanion c = forInsert(row);
    return m_db->run([c](SqlExecutor &ex) { return ex.insert(c); });
}

namespace {
// Cancels what is in the booking's way, except held sessions: a completed session stays in the
// finances and the history, so the booking then overlaps it.
ReplacedBooking cancelOverlappingSessions(SqlExecutor &ex, const QString &date, const std::optional<QString> &start,
                                          const std::optional<QString> &end, const QString &now) {
    ReplacedBooking r;
    // Without both times there is no interval to compare: nothing is canceled, and kept stays 0,
    // so the booking is not marked as conflicted.
    if (!start || !end)
        return r;
    SessionsCompanion c;
    c.status = SessionStatus::canceled;
    c.updatedAt = now;
    // The list is complete before the first update, so changing rows does not disturb the loop.
    // With one completed and two planned sessions in the way, kept ends at 1 and cancelled at 2.
    for (const Session &s : overlappingSessions(ex, date, *start, *end)) {
        if (s.status == SessionStatus::completed)
            ++r.kept;
        else
            r.cancelled += ex.update(c, liveRow<Session>(s.id));
    }
    return r;
}
} // namespace

QFuture<ReplacedBooking> ScheduleRepository::replaceWithClientSession(const ClientSessionFields &s) {
    const QString now = m_db->stamp();
    return m_db->transaction([s, now](SqlExecutor &ex) {
        // Canceling must come before the insert: the new row has the same date and times and would
        // otherwise be found as overlapping itself.
        ReplacedBooking r = cancelOverlappingSessions(ex, s.sessionDate, s.startTime, s.endTime, now);
        SessionInsert row = sessionInsert(s.clientId, s, now);
        row.isConflicted = qint64(r.kept > 0 ? 1 : 0);
        r.id = ex.insert(forInsert(row));
        return r;
    });
}

QFuture<ReplacedBooking> ScheduleRepository::replaceWithProfessionalEvent(const ProfessionalEventFields &e) {
    const QString now = m_db->stamp();
    return m_db->transaction([e, now](SqlExecutor &ex) {
        ReplacedBooking r = cancelOverlappingSessions(ex, e.sessionDate, e.startTime, e.endTime, now);
        // The system client is looked up or created inside the transaction, so a failed insert
        // undoes that step too.
        SessionInsert row = sessionInsert(ClientRepository::ensureSystemEventClient(ex, now), e, now);
        row.isConflicted = qint64(r.kept > 0 ? 1 : 0);
        row.eventType = e.eventType;
        row.title = e.title;
        // The session's clientId is taken by the system client, so the client an event concerns is
        // recorded here.
        row.linkedClientId = e.linkedClientId;
        r.id = ex.insert(forInsert(row));
        return r;
    });
}

} // namespace tz::db
