#include "schedule/schedulestate.h"

#include "core/timeofday.h"

namespace tz::schedule {

ScheduleState::ScheduleState(QDateTime start, QObject *parent) : QObject(parent), m_selectedDate(std::move(start)) {}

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
    return formatDateKey(d.year(), d.month(), d.day());
}

} // namespace tz::schedule
