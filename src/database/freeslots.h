#pragma once

#include "database/records.h"

#include <QDateTime>
#include <QStringList>
#include <optional>

namespace tz::db {

// What the free-slot search reads of one day.
struct FreeSlotDay {
    std::optional<WorkingHour> hours;
    // The day's live exception, if any.
    std::optional<ScheduleException> exception;
    // The day's live, not canceled sessions with both times set.
    QList<Session> occupied;
};

// Up to five start times ("HH:MM", ascending) on `day` (YYYY-MM-DD) at which `durationMinutes`
// fit inside the working hours, outside the break and clear of every occupied session by the
// weekday's buffer. Throws on a day or a stored time that does not parse.
QStringList computeFreeSlots(const QString &day, int durationMinutes, const FreeSlotDay &data, const QDateTime &now);

} // namespace tz::db
