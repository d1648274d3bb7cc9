/*
 * Holds the date arithmetic and lookup tables of the schedule views, as free functions that keep
 * no state between calls.
 */
#include "schedule/ui/schedulecalendar.h"

#include "app/ui/pickers.h"
#include "database/codevalues.h"

namespace tz::schedule {

QStringList scheduleViewModes() { return {kModeDay, kModeWeek, kModeMonth, kModeQuarter, kModeYear}; }

QString formatMonthTitle(const QDate &date) {
    return app::russianMonthName(date.month()) + QLatin1Char(' ') + QString::number(date.year());
}

QString schedulePeriodTitle(const QString &mode, const QDate &date) {
    if (mode == kModeDay)
        return date.toString(QStringLiteral("dd.MM.")) + QString::number(date.year());
    return formatMonthTitle(date);
}

int navigationStep(const QString &mode) {
    if (mode == kModeDay)
        return 1;
    if (mode == kModeWeek)
        return 7;
    return 30;
}

// dayOfWeek is 1 for Monday and 7 for Sunday, so Thursday moves back 3 days and Sunday 6.
QDate weekStart(const QDate &date) { return date.addDays(1 - date.dayOfWeek()); }

QList<QDate> weekDays(const QDate &date) {
    const QDate first = weekStart(date);
    QList<QDate> days;
    for (int j = 0; j < 7; ++j)
        days.append(first.addDays(j));
    return days;
}

// 1 March 2025 is a Saturday, day 6, so five cells stay empty before it.
int monthLeadingCells(int year, int month) { return QDate(year, month, 1).dayOfWeek() - 1; }

QColor sessionStatusColor(const db::Session &session) {
    // Tested first, so a completed session that is in conflict shows red, not green.
    if (session.isConflicted == 1)
        return QColor(0xEF, 0x47, 0x6F);
    if (session.status == db::SessionStatus::completed)
        return QColor(0x06, 0xD6, 0xA0);
    return QColor(0xFF, 0xD1, 0x66);
}

QHash<QString, int> sessionCountsByDate(const QList<db::Session> &sessions) {
    QHash<QString, int> counts;
    for (const db::Session &s : sessions)
        ++counts[s.sessionDate];
    return counts;
}

DayExceptionMap exceptionMap(const QList<db::ScheduleException> &exceptions) {
    DayExceptionMap map;
    // Unblocked entries are kept as false, because the month view marks a date by the key's
    // presence.
    for (const db::ScheduleException &e : exceptions)
        map.insert(e.date, e.isBlocked == 1);
    return map;
}

} // namespace tz::schedule
