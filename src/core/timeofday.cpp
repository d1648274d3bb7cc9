/*
 * Converts times of day between text and minutes since midnight, compares intervals, and builds
 * and reads date keys. The throwing parser and the overlap test rest on one strict parser, while
 * addMinutesToTime reads its text leniently by itself. An interval past midnight keeps an end
 * above 1440 instead of wrapping, so plain comparisons still order it.
 */
#include "core/timeofday.h"

#include "core/errors.h"

#include <QStringList>

namespace tz {

int tryParseTimeOfDay(const QString &text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The length fixes the minutes at two digits: "9:05" passes, "9:5" and "9:005" do not.
    if (colon < 1 || colon > 2 || text.size() != colon + 3)
        return -1;
    int value[2] = {0, 0};
    const QStringView parts[2] = {QStringView(text).left(colon), QStringView(text).mid(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        for (const QChar c : parts[i]) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
            value[i] = value[i] * 10 + (c.unicode() - '0');
        }
    }
    if (value[0] > 23 || value[1] > 59)
        return -1;
    return value[0] * 60 + value[1];
}

int parseTimeOfDay(const QString &text) {
    const int minutes = tryParseTimeOfDay(text);
    if (minutes < 0)
        throw Error(QStringLiteral("Некорректное время: \"%1\" (ожидается ЧЧ:ММ)").arg(text));
    return minutes;
}

QString formatTimeOfDay(int minutes) {
    // The remainder of a negative count is negative, hence the added day: -10 becomes 1430,
    // "23:50".
    const int m = ((minutes % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay;
    return QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

QString addMinutesToTime(const QString &time, int minutes, const TimeFallback &fallback) {
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return fallback.end;
    bool ok = false;
    int hour = parts[0].toInt(&ok);
    if (!ok)
        hour = fallback.hour;
    int minute = parts[1].toInt(&ok);
    if (!ok)
        minute = 0;
    // The parts are not range-checked, only wrapped: "25:70" plus 0 is 1570 minutes, which gives
    // "02:10".
    return formatTimeOfDay(hour * 60 + minute + minutes);
}

TimeInterval timeInterval(int startMinutes, int endMinutes) {
    // Equal times make a full day: 600 and 600 give 600-2040.
    return {startMinutes, endMinutes > startMinutes ? endMinutes : endMinutes + kMinutesPerDay};
}

TimeInterval timeInterval(const QString &start, const QString &end) {
    return timeInterval(parseTimeOfDay(start), parseTimeOfDay(end));
}

bool intervalsOverlap(const TimeInterval &a, const TimeInterval &b) {
    return a.start < b.end && a.end > b.start;
}

bool timesOverlap(const QString &startA, const QString &endA, const QString &startB, const QString &endB) {
    const int times[] = {tryParseTimeOfDay(startA), tryParseTimeOfDay(endA), tryParseTimeOfDay(startB),
                         tryParseTimeOfDay(endB)};
    for (int t : times) {
        // One unreadable time is enough to compare all four as text, without the midnight rule.
        if (t < 0)
            return startA < endB && endA > startB;
    }
    return intervalsOverlap(timeInterval(times[0], times[1]), timeInterval(times[2], times[3]));
}

QString formatDateKey(int year, int month, int day) {
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'));
}

QString formatDateKey(const QDate &date) {
    return date.isValid() ? formatDateKey(date.year(), date.month(), date.day()) : QString();
}

QDate dateFromKey(const QString &key) { return QDate::fromString(key, QStringLiteral("yyyy-MM-dd")); }

bool isDateDayOff(const QString &key, int weekday, const DayExceptionMap &exceptions) {
    // The stored value wins both ways: false turns a Saturday into a working day.
    const auto it = exceptions.constFind(key);
    if (it != exceptions.constEnd())
        return it.value();
    return weekday > 5;
}

} // namespace tz
