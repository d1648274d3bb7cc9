#pragma once

#include "database/records.h"

#include <QList>
#include <QString>
#include <optional>

// Where the day timeline puts things, in logical pixels; pure arithmetic so that it can be tested
// without painting.
namespace tz::schedule::timeline {

inline constexpr qreal kPxPerMinute = 1.5;
inline constexpr int kLabelColumn = 60;
inline constexpr int kHeight = 2160;       // 24 hours
inline constexpr int kBottomSpace = 100;   // empty space below 24:00
inline constexpr int kBlockRightMargin = 8;
inline constexpr int kBlockVerticalMargin = 2;

// Minutes of an "H:MM" text split at ":" (two whole numbers), or none. "24:00" reads as 1440.
std::optional<int> readMinutes(const QString &text);

// The working hours of the day as minutes; none when the row's times do not read.
struct WorkingDay {
    int start = 0;
    int end = 0;
    std::optional<int> breakStart;
    std::optional<int> breakEnd;
};
std::optional<WorkingDay> readWorkingDay(const db::WorkingHour &row);

struct Band {
    int fromMinute = 0;
    int toMinute = 0;
    bool isBreak = false; // "ПЕРЕРЫВ" (white 5 %), else "ВНЕ РАБОЧЕГО ВРЕМЕНИ" (white 3 %)
    qreal y() const { return fromMinute * kPxPerMinute; }
    qreal height() const { return (toMinute - fromMinute) * kPxPerMinute; }
};
QList<Band> workingHoursBands(const WorkingDay &day);

struct HourChip {
    int hour = 0;
    QString label; // "10:00"
    bool taken = false;
    bool inBreak = false;
};
// One chip for every hour from the start hour to the end hour, both included.
QList<HourChip> buildHourChips(const db::WorkingHour &row, const QList<db::Session> &sessions);

// The area of one session: the block and, below it, the pause strip of the buffer.
struct SessionArea {
    qint64 sessionId = 0;
    int startMinute = 0;
    int endMinute = 0;
    qreal y = 0;
    qreal blockHeight = 0;
    qreal pauseHeight = 0;
    bool twoLines = false; // label area taller than 30: the times under the name
    qreal height() const { return blockHeight + pauseHeight; }
};
// None for a session without a start or with times that do not read.
std::optional<SessionArea> sessionArea(const db::Session &session, int bufferMinutes);

// A vertical stretch of the timeline, from top to bottom.
struct Span {
    qreal top = 0;
    qreal bottom = 0;
    qreal height() const { return bottom - top; }
    bool operator==(const Span &) const = default;
};
// The tallest part of within that none of the taken spans covers, or none when no part of at
// least minHeight is left. A label goes there so that nothing drawn over its band or strip
// (a session, another label) meets it.
std::optional<Span> freeSpan(Span within, const QList<Span> &taken, qreal minHeight);

// The quarter-hour time a tap at y (0 at 00:00) books; the last minutes of the day give 23:00.
QString snappedTapTime(qreal y);

// True when the time lies outside the working time or in the break of a working day (the tap then
// explains instead of booking). Times compare as texts, as everywhere in the schedule.
bool isOutsideWorkingTime(const QString &time, const db::WorkingHour &row);

// Where the timeline scrolls by itself: an hour before now on today, half an hour before the
// start of work on another day (08:00 without working hours); never negative.
qreal autoScrollOffset(bool today, int nowMinutes, const std::optional<db::WorkingHour> &row);
// A chip's hour 20 below the top of the view.
qreal hourScrollOffset(int hour);

} // namespace tz::schedule::timeline
