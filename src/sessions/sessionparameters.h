#pragma once

#include <QList>
#include <QString>
#include <QTime>

// The arithmetic of the session page's parameters and countdown; no widgets.
namespace tz::sessions {

// A picked time moved to the nearest quarter hour; 53-59 go to the next hour, never past 23.
QTime snapToQuarterHour(const QTime &picked);
// The start a picker opens with: "H:M" read leniently (12 and 0 where a part is not a number),
// 12:00 when the text is not two parts.
QTime pickerStartOf(const QString &start);
// The durations offered (ascending, no repeats), the current one included.
QList<int> timerDurationChoices(int current);
QString durationLabel(int minutes);
// MM:SS with at least two minute digits (7200 s is "120:00").
QString formatTimer(int seconds);

inline constexpr int kDefaultDuration = 50;

} // namespace tz::sessions
