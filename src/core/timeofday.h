#pragma once

#include <QDate>
#include <QHash>
#include <QString>

// Times of day ("HH:MM"), dates as keys, and the calendar rules every screen shares.
namespace tz {

constexpr int kMinutesPerDay = 24 * 60;

// Minutes since midnight of an "HH:MM" text (one or two hour digits, two minute digits, 00-23 and
// 00-59). Throws tz::Error with a Russian text on anything else.
int parseTimeOfDay(const QString &text);
// The same, or -1 when the text is not a time of day.
int tryParseTimeOfDay(const QString &text);
// "HH:MM" of a minute count, wrapped into one day (so 24:20 is "00:20" and -10 is "23:50").
QString formatTimeOfDay(int minutes);
// What addMinutesToTime reads in place of a start that does not read: the hour in place of an
// hour that is not a number (the minute is 0 then likewise), the whole end for a text that is
// not two parts. The session page's rule by default; the booking has its own.
struct TimeFallback {
    int hour = 12;
    QString end = QStringLiteral("13:00");
};
// "H:M" plus minutes on a 24-hour clock, as "HH:MM" (past midnight wraps), read leniently.
QString addMinutesToTime(const QString &time, int minutes, const TimeFallback &fallback = {});

// A time interval on one calendar day, in minutes; an end that is not after its start lies on
// the next day (23:30-00:20 ends at 24:20).
struct TimeInterval {
    int start = 0;
    int end = 0;
};
TimeInterval timeInterval(int startMinutes, int endMinutes);
// Throws like parseTimeOfDay.
TimeInterval timeInterval(const QString &start, const QString &end);
// Touching intervals do not overlap.
bool intervalsOverlap(const TimeInterval &a, const TimeInterval &b);
// Two "HH:MM" intervals with the midnight rule; texts that are not times compare as text.
bool timesOverlap(const QString &startA, const QString &endA, const QString &startB, const QString &endB);

// "yyyy-MM-dd" of a date, the form session and exception dates are stored in. The day is not
// checked against the month, so day 31 closes the key range of any month.
QString formatDateKey(int year, int month, int day);
// Empty for an invalid date.
QString formatDateKey(const QDate &date);
QDate dateFromKey(const QString &key);

// The exceptions of a period: date key to "the day is blocked".
using DayExceptionMap = QHash<QString, bool>;
// An exception decides; without one Saturday and Sunday are days off (weekday 1 = Monday).
bool isDateDayOff(const QString &dateKey, int weekday, const DayExceptionMap &exceptions);

} // namespace tz
