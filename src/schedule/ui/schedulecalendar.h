#pragma once

#include "core/timeofday.h"
#include "database/records.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

// What the schedule views work out from the selected date before they draw anything.
namespace tz::schedule {

// The five view modes, in the order of the selector.
QStringList scheduleViewModes();
inline const QString kModeDay = QStringLiteral("День");
inline const QString kModeWeek = QStringLiteral("Неделя");
inline const QString kModeMonth = QStringLiteral("Месяц");
inline const QString kModeQuarter = QStringLiteral("Квартал");
inline const QString kModeYear = QStringLiteral("Год");

// "Март 2025": the month's name and the year.
QString formatMonthTitle(const QDate &date);
// "05.03.2025" in the day mode, the month title in every other one.
QString schedulePeriodTitle(const QString &mode, const QDate &date);
// Days one arrow press moves the selected date in a mode.
int navigationStep(const QString &mode);

// Monday of the calendar week holding the date (weeks run Monday to Sunday).
QDate weekStart(const QDate &date);
QList<QDate> weekDays(const QDate &date);

// Empty cells before day 1 in a Monday-first grid.
int monthLeadingCells(int year, int month);

// Conflicted red, completed green, otherwise planned yellow.
QColor sessionStatusColor(const db::Session &session);

// Sessions per date key.
QHash<QString, int> sessionCountsByDate(const QList<db::Session> &sessions);
DayExceptionMap exceptionMap(const QList<db::ScheduleException> &exceptions);

} // namespace tz::schedule
