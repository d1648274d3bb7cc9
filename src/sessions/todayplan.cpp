/*
 * Chooses the one view the today panel shows by testing cases in a fixed order: no agenda, nothing
 * today and nothing open, a session card, the day summary, then the next-session line. A first
 * pass over the agenda gathers today's entries and the open earlier ones; a second sorts today's
 * by the clock into card candidates, completed totals and ended sessions. Lists and totals are
 * complete before the card is considered, so every view from there on carries them.
 */
#include "sessions/todayplan.h"

#include "core/timeofday.h"
#include "database/codevalues.h"
#include "database/sessionrules.h"

namespace tz::sessions {

namespace {

// The time on the day of `now`; none for a text that is not a time of day.
std::optional<QDateTime> onDayOf(const QDateTime &now, const QString &time) {
    // A negative result marks unreadable text; 570 minutes become 09:30.
    const int minutes = tryParseTimeOfDay(time);
    if (minutes < 0)
        return std::nullopt;
    return QDateTime(now.date(), QTime(minutes / 60, minutes % 60));
}

// Whole minutes from a to b, fractions dropped toward zero.
qint64 wholeMinutes(const QDateTime &a, const QDateTime &b) { return a.msecsTo(b) / 60000; }

} // namespace

bool isUnidentified(const db::SessionWithClient &entry) { return isUnidentifiedSession(entry.session, entry.client); }

QString firstNameWord(const QString &fullName) { return fullName.split(QLatin1Char(' ')).value(0); }

TodayPlan planToday(const std::optional<QList<db::SessionWithClient>> &agenda, const QDateTime &now,
                    bool summaryDismissed) {
    TodayPlan plan;
    if (!agenda)
        return plan;
    const QString todayKey = formatDateKey(now.date());
    // Stored times are compared with this as text, which orders them correctly only when they are
    // zero-padded too: "9:05" would sort after "10:00".
    const QString clock = now.toString(QStringLiteral("HH:mm"));

    // The loops take entries by reference because the addresses kept must be those of the agenda's
    // own elements, not of copies.
    QList<const db::SessionWithClient *> earlierOpen;
    for (const auto &entry : *agenda) {
        const QString &date = entry.session.sessionDate;
        if (date == todayKey)
            plan.todaySessions << entry;
        // An unidentified session waits to be closed whatever its date, today's included.
        if ((date < todayKey && entry.session.status == db::SessionStatus::planned) || isUnidentified(entry))
            earlierOpen << &entry;
    }
    if (plan.todaySessions.isEmpty() && earlierOpen.isEmpty()) {
        plan.view = TodayView::NoSessions;
        return plan;
    }

    std::optional<db::SessionWithClient> inProgress, preparation, postSession;
    QList<const db::SessionWithClient *> endedToday;
    for (const auto &entry : *agenda) {
        const db::Session &s = entry.session;
        if (s.sessionDate != todayKey)
            continue;
        if (s.status == db::SessionStatus::completed) {
            ++plan.completedCount;
            plan.completedSum += s.sessionCost;
            continue;
        }
        if (s.status == db::SessionStatus::canceled || !s.startTime || !s.endTime)
            continue;
        // An entry whose times cannot be read is passed over, so one bad row does not blank the panel.
        const auto start = onDayOf(now, *s.startTime);
        const auto end = onDayOf(now, *s.endTime);
        if (!start || !end)
            continue;
        // The end is exclusive: 10:00-11:00 is in progress at 10:59 and over at 11:00. Of
        // overlapping sessions the last in the agenda wins, while the other two candidates keep
        // the first.
        if (*s.startTime <= clock && clock < *s.endTime) {
            inProgress = entry;
        } else if (clock < *s.startTime) {
            // Dropped fractions widen the limit: at 09:59:01 an 11:00 start is 60 min 59 s away,
            // counts as 60 and still qualifies.
            if (wholeMinutes(now, *start) <= 60 && !preparation)
                preparation = entry;
        } else {
            if (wholeMinutes(*end, now) <= 30 && !postSession)
                postSession = entry;
            // Today's unidentified session is already among the earlier open ones: listed once.
            if (!isUnidentified(entry))
                endedToday << &entry;
        }
    }
    plan.toClose = earlierOpen + endedToday;

    // A separate pass, because the one above skips sessions without readable times, and these
    // still count as planned.
    for (const auto &entry : plan.todaySessions) {
        if (entry.session.status == db::SessionStatus::planned) {
            ++plan.plannedCount;
            plan.plannedSum += entry.session.sessionCost;
        }
    }

    // The order is the priority: at 10:50 a session running until 11:00 takes the card from one
    // that starts at 11:00.
    const std::pair<const std::optional<db::SessionWithClient> *, SmartButtonState> candidates[] = {
        {&inProgress, SmartButtonState::inProgress},
        {&preparation, SmartButtonState::preparation},
        {&postSession, SmartButtonState::postSession}};
    for (const auto &[candidate, state] : candidates) {
        if (*candidate) {
            plan.view = TodayView::SmartCard;
            plan.focus = *candidate;
            plan.state = state;
            return plan;
        }
    }

    // An empty day gets this far only when earlier sessions are still open, and it counts as over.
    bool dayOver = plan.todaySessions.isEmpty();
    if (!dayOver) {
        const db::Session &last = plan.todaySessions.last().session;
        const auto lastEnd = last.endTime ? onDayOf(now, *last.endTime) : std::nullopt;
        // With a last end of 18:00 the day is over just after 18:30:00; a last session without a
        // readable end makes it over at once.
        dayOver = !lastEnd || now > lastEnd->addSecs(30 * 60);
    }
    if (dayOver && !summaryDismissed) {
        plan.view = TodayView::DaySummary;
        return plan;
    }
    if (!plan.todaySessions.isEmpty()) {
        plan.view = TodayView::NextLine;
        // The last session stays in focus unless one starting at this minute or later is found;
        // its status is not looked at.
        plan.focus = plan.todaySessions.last();
        for (const auto &entry : plan.todaySessions) {
            if (entry.session.startTime && !(*entry.session.startTime < clock)) {
                plan.focus = entry;
                break;
            }
        }
        return plan;
    }
    // Reached when only earlier open sessions exist and the summary was dismissed; toClose still
    // lists them.
    plan.view = TodayView::NoSessions;
    return plan;
}

} // namespace tz::sessions
