#pragma once

#include "core/timeofday.h"
#include "database/records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

// The figures of the quarter and year views and the arithmetic of weekend planning.
namespace tz::schedule {

// The figures of one month's (not cancelled) sessions, every event type.
struct MonthFigures {
    int total = 0;
    int completed = 0;
    int planned = 0;
    qint64 revenue = 0; // cost of the completed ones
    int completion = 0; // percent, halves away from zero
};
MonthFigures foldMonthFigures(const QList<db::Session> &sessions);

// 0 to 3.
int quarterOf(int month);
// First and last day keys of a month.
QString monthFirstKey(int year, int month);
QString monthLastKey(int year, int month);

struct YearStatistics {
    int completed = 0;
    qint64 revenue = 0;
    // Month to count, in the order each month first occurs in the list.
    QList<std::pair<int, int>> monthCounts;
    int maximum = 1;
    std::optional<int> bestMonth;
    int countOf(int month) const;
};
YearStatistics foldYearStatistics(const QList<db::Session> &sessions);

// Opacity of a density cell with a count (0 has its own look).
qreal densityOpacity(int count, int maximum);
QString shortMonthName(int month);

// "2.5M ₽", "45k ₽", "45.5k ₽", "999 ₽".
QString formatRevenueShort(qint64 roubles);

// The day of the month under a point of the planning grid (cells of size `cell`, 8 apart), or none.
std::optional<int> hitTestPlanningDay(qreal x, qreal y, int firstWeekday, int daysInMonth, qreal cell);
inline constexpr int kPlanningGap = 8;

// One write of weekend planning: the date and whether it becomes a day off.
struct DayOffWrite {
    QString key;
    bool dayOff = false;
    bool operator==(const DayOffWrite &) const = default;
};

// The paint state of a drag over the planning grid, and what each step writes.
struct PlanningPaint {
    std::optional<bool> &value;
    QSet<QString> &painted;

    std::optional<DayOffWrite> start(const std::optional<QString> &key, const DayExceptionMap &month);
    std::optional<DayOffWrite> update(const std::optional<QString> &key);
    void end() { value.reset(); }
};

} // namespace tz::schedule
