/*
 * Condenses session lists into month and year figures, formats them for display, and turns points
 * and drags on the planning grid into day-off writes. The folds are single passes over the list
 * and do not filter it, so the caller decides which sessions count. For a drag, hitTestPlanningDay
 * gives the day under the pointer; PlanningPaint then takes date keys, with start fixing the value
 * that later update calls repeat until end clears it.
 */
#include "schedule/periodstats.h"

#include "database/codevalues.h"

#include <QDate>
#include <cmath>

namespace tz::schedule {

// Sessions of any other status count only towards the total. The percentage stays in integers: 1
// completed of 8 gives (200 + 8) / 16 = 13, where the exact value is 12.5. An empty list gives 0
// instead of dividing by zero.
MonthFigures foldMonthFigures(const QList<db::Session> &sessions) {
    MonthFigures f;
    for (const db::Session &s : sessions) {
        ++f.total;
        if (s.status == db::SessionStatus::completed) {
            ++f.completed;
            f.revenue += s.sessionCost;
        } else if (s.status == db::SessionStatus::planned) {
            ++f.planned;
        }
    }
    // Integer rounding of completed / total × 100, halves up (the values are never negative).
    f.completion = f.total == 0 ? 0 : (200 * f.completed + f.total) / (2 * f.total);
    return f;
}

int quarterOf(int month) { return (month - 1) / 3; }

QString monthFirstKey(int year, int month) { return formatDateKey(QDate(year, month, 1)); }

QString monthLastKey(int year, int month) {
    const QDate first(year, month, 1);
    // Counts on from the first day, so leap years need no case of their own: a February of 29 days
    // adds 28.
    return formatDateKey(first.addDays(first.daysInMonth() - 1));
}

int YearStatistics::countOf(int month) const {
    for (const auto &[m, c] : monthCounts)
        if (m == month)
            return c;
    return 0;
}

YearStatistics foldYearStatistics(const QList<db::Session> &sessions) {
    YearStatistics y;
    for (const db::Session &s : sessions) {
        // Revenue and the completed count take completed sessions only, while the month counts
        // below take every status.
        if (s.status == db::SessionStatus::completed) {
            ++y.completed;
            y.revenue += s.sessionCost;
        }
        const QStringList parts = s.sessionDate.split(QLatin1Char('-'));
        bool ok = false;
        const int month = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        // A date without a readable month is left out of the month counts, but a completed session
        // has already been added to the sums above.
        if (!ok)
            continue;
        auto it = std::find_if(y.monthCounts.begin(), y.monthCounts.end(), [month](const auto &e) {
            return e.first == month;
        });
        if (it == y.monthCounts.end())
            y.monthCounts.append({month, 1});
        else
            ++it->second;
    }
    if (!y.monthCounts.isEmpty()) {
        // The default of 1 holds only for a list without months; here the real maximum replaces
        // it.
        y.maximum = 0;
        int best = 0;
        int bestCount = 0;
        for (const auto &[m, c] : y.monthCounts) {
            y.maximum = std::max(y.maximum, c);
            // A later month takes the place unless the current one is strictly greater.
            if (!y.bestMonth || !(bestCount > c)) {
                best = m;
                bestCount = c;
                y.bestMonth = best;
            }
        }
    }
    return y;
}

qreal densityOpacity(int count, int maximum) {
    // Runs from 0.1 to 0.8 for counts up to the maximum: 3 of 6 gives 0.45. A maximum below 1 is
    // raised to 1 to keep the division valid.
    return qreal(count) / qreal(std::max(1, maximum)) * 0.7 + 0.1;
}

QString shortMonthName(int month) {
    static const char *const names[] = {"Янв", "Фев", "Мар", "Апр", "Май", "Июн",
                                        "Июл", "Авг", "Сен", "Окт", "Ноя", "Дек"};
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

QString formatRevenueShort(qint64 v) {
    if (v >= 1000000)
        return QString::number(double(v) / 1000000.0, 'f', 1) + QStringLiteral("M ₽");
    if (v >= 1000) {
        // Whole thousands drop the decimal: 45000 gives 45k, 45500 gives 45.5k.
        if (v % 1000 == 0)
            return QString::number(v / 1000) + QStringLiteral("k ₽");
        return QString::number(double(v) / 1000.0, 'f', 1) + QStringLiteral("k ₽");
    }
    return QString::number(v) + QStringLiteral(" ₽");
}

std::optional<int> hitTestPlanningDay(qreal x, qreal y, int firstWeekday, int daysInMonth, qreal cell) {
    // floor keeps a point left of or above the grid negative, so it is rejected; truncation would
    // pull it into the first cell. A point in a gap belongs to the cell before it.
    const int column = int(std::floor(x / (cell + kPlanningGap)));
    const int row = int(std::floor(y / (cell + kPlanningGap)));
    if (column < 0 || column > 6 || row < 0)
        return std::nullopt;
    // firstWeekday counts from 1. With 3, column 2 of row 0 gives 2 + 0 - 3 + 2 = 1, the first of
    // the month.
    const int day = column + 7 * row - firstWeekday + 2;
    if (day < 1 || day > daysInMonth)
        return std::nullopt;
    return day;
}

std::optional<DayOffWrite> PlanningPaint::start(const std::optional<QString> &key, const DayExceptionMap &month) {
    painted.clear();
    if (!key)
        return std::nullopt;
    // The first day decides for the whole drag: if it already has an exception the drag clears
    // days off, otherwise it sets them.
    value = !month.contains(*key);
    painted.insert(*key);
    return DayOffWrite{*key, *value};
}

std::optional<DayOffWrite> PlanningPaint::update(const std::optional<QString> &key) {
    // Writes nothing while no value is set, and at most once per date, however often the pointer
    // crosses the same cell.
    if (!key || !value || painted.contains(*key))
        return std::nullopt;
    painted.insert(*key);
    return DayOffWrite{*key, *value};
}

} // namespace tz::schedule
