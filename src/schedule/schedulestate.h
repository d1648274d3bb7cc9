#pragma once

#include "core/clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace tz::schedule {

// The date the schedule tab shows; it survives tab changes and the rebuilding of the main shell.
// Notifies (changed) after every change, also when the value stays the same.
class ScheduleState : public QObject {
    Q_OBJECT
public:
    // Starts at start, the current local date and time unless given another.
    explicit ScheduleState(QDateTime start = systemNow(), QObject *parent = nullptr);

    QDateTime selectedDate() const { return m_selectedDate; }
    void setSelectedDate(const QDateTime &date);
    // Moves by whole calendar days (negative: back), keeping the time of day.
    void shiftSelectedDate(int days);
    // The calendar date as YYYY-MM-DD.
    QString selectedDateKey() const;

signals:
    void changed();

private:
    QDateTime m_selectedDate;
};

} // namespace tz::schedule
