#pragma once

#include "database/practicedatabase.h"
#include "database/resultrecords.h"
#include "database/sessionrepository.h"

#include <QFuture>
#include <memory>
#include <optional>

namespace tz::db {

// The columns of a session that the workspace and the booking dialog change; a column left as
// none keeps its value.
struct SessionFieldChanges {
    std::optional<QString> startTime{};
    std::optional<QString> endTime{};
    std::optional<qint64> durationMinutes{};
    std::optional<qint64> sessionCost{};
    std::optional<qint64> isConflicted{};
    std::optional<QString> lastInteractedAt{};
    std::optional<QString> status{};

    bool operator==(const SessionFieldChanges &) const = default;
};

// A client session booked on the calendar.
struct ClientSessionFields {
    qint64 clientId = 0;
    qint64 durationMinutes = 50;
    std::optional<QString> endTime{};
    qint64 sessionCost = 0;
    QString sessionDate{};
    std::optional<QString> startTime{};
    QString status{};
};

// What a booking that replaced the sessions in its way left behind.
struct ReplacedBooking {
    qint64 id = 0;      // the new session
    int cancelled = 0;  // sessions set to "CANCELED"
    int kept = 0;       // completed sessions left in place; the new session is marked conflicted
};

// What the free-slot search (schedule/freeslots.h) reads of one day.
struct FreeSlotDay {
    std::optional<WorkingHour> hours;
    // The day's live exception, if any.
    std::optional<ScheduleException> exception;
    // The day's live, not canceled sessions with both times set.
    QList<Session> occupied;
};

// The calendar: sessions by day and range, the agenda, day exceptions and the weekly working
// hours.
class ScheduleRepository {
public:
    explicit ScheduleRepository(std::shared_ptr<PracticeDatabase> db) : m_db(std::move(db)) {}

    // Today's sessions of every status, planned ones of any date and unidentified express
    // sessions; "today" is fixed when the stream is made.
    Watch<QList<SessionWithClient>> *watchAgendaSessions(QObject *parent);
    // Live, not canceled sessions of the date by start time.
    Watch<QList<Session>> *watchDaySessions(const QString &date, QObject *parent);
    // Live, not canceled sessions of the dates from..to (both included), by start time only.
    Watch<QList<Session>> *watchSessionsBetween(const QString &from, const QString &to, QObject *parent);
    Watch<QList<ScheduleException>> *watchExceptionsBetween(const QString &from, const QString &to, QObject *parent);
    QFuture<std::optional<WorkingHour>> getWorkingHour(qint64 dayOfWeek);
    Watch<QList<WorkingHour>> *watchWorkingHours(QObject *parent);
    // True on a blocked date, or when a timed session of the date other than excludeId overlaps
    // start..end (touching intervals do not overlap).
    QFuture<bool> isSlotTaken(const QString &date, const QString &start, const QString &end, qint64 excludeId);
    QFuture<QList<Session>> findOverlappingSessions(const QString &date, const QString &start, const QString &end);
    // What the free-slot search needs of the day (YYYY-MM-DD), in one request: the weekday's
    // working hours and, when there are some, the day's exception and timed sessions. Throws on a
    // day that does not parse.
    static FreeSlotDay readFreeSlotDay(SqlExecutor &ex, const QString &day);
    // use(the day) in the same request, on the worker. Qt 6.4 may run a continuation attached to
    // a future twice when the worker finishes it meanwhile, so none is attached to a request.
    template <class F> auto withFreeSlotDay(const QString &day, F use) const {
        return m_db->run([day, use = std::move(use)](SqlExecutor &ex) { return use(readFreeSlotDay(ex, day)); });
    }

    // Blocks a date: inserts its row or revives the existing one (notes kept).
    QFuture<void> upsertException(const ScheduleExceptionsCompanion &exception);
    QFuture<int> removeException(const QString &date);
    QFuture<int> resetMonthExceptions(int year, int month);
    QFuture<bool> saveWorkingHour(const WorkingHour &hour);
    // Writes only the columns present in changes (and updated_at) on the weekday's row, so two
    // quick edits of one day never undo each other; false when the row is missing.
    QFuture<bool> updateWorkingHour(qint64 dayOfWeek, const WorkingHoursCompanion &changes);
    QFuture<void> removeBreak(qint64 dayOfWeek);
    QFuture<int> updateSessionFields(qint64 id, const SessionFieldChanges &changes);
    QFuture<qint64> addClientSession(const ClientSessionFields &session);
    // Cancels every session that overlaps the booking's date and times, completed ones excepted,
    // and inserts the booking, in one transaction: a failed insert leaves the old sessions as they
    // were.
    QFuture<ReplacedBooking> replaceWithClientSession(const ClientSessionFields &session);
    QFuture<ReplacedBooking> replaceWithProfessionalEvent(const ProfessionalEventFields &event);

    // The queries, shared with measurements that run the same SQL.
    static Select agendaQuery(const QString &today);
    static Select daySessionsQuery(const QString &date);
    static Select sessionsBetweenQuery(const QString &from, const QString &to);
    // The live, not canceled sessions of the date with both times set: what the overlap and the
    // free-slot searches test.
    static Select timedDaySessionsQuery(const QString &date);
    // The free-slot search's reads: the weekday's working hours, the date's live exception and
    // its timed sessions.
    static QList<Select> freeSlotQueries(const QString &date, qint64 dayOfWeek);

private:
    std::shared_ptr<PracticeDatabase> m_db;
};

} // namespace tz::db
