#pragma once

#include "database/schedulerepository.h"

#include <QDateTime>
#include <QFuture>
#include <QStringList>

namespace tz::schedule {

// Up to five start times ("HH:MM", ascending) on `day` (YYYY-MM-DD) at which `durationMinutes`
// fit inside the working hours, outside the break and clear of every occupied session by the
// weekday's buffer. Throws on a day or a stored time that does not parse.
QStringList computeFreeSlots(const QString &day, int durationMinutes, const db::FreeSlotDay &data,
                             const QDateTime &now);
// computeFreeSlots over the day as the repository holds it, at `now`; what it reads of the day is
// one request to the database.
QFuture<QStringList> findFreeSlots(const db::ScheduleRepository &repository, const QString &day, int durationMinutes,
                                   const QDateTime &now);

} // namespace tz::schedule
