#include "schedule/schedulestate.h"

#include "core/clock.h"

namespace tz::schedule {

ScheduleState::ScheduleState(QObject *parent) : QObject(parent), m_selectedDate(Clock::now()) {}

void ScheduleState::setSelectedDate(const QDateTime &date) {
    m_selectedDate = date;
    emit changed();
}

void ScheduleState::shiftSelectedDate(int days) {
    // Calendar days: a span of 24 hours would skip or repeat a day across a clock change.
    m_selectedDate = m_selectedDate.addDays(days);
    emit changed();
}

QString ScheduleState::selectedDateKey() const {
    const QDate d = m_selectedDate.date();
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

} // namespace tz::schedule
