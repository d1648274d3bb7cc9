#include "schedule/freeslots.h"

#include "core/errors.h"
#include "core/timeofday.h"

namespace tz::schedule {

namespace {

constexpr int kStepMinutes = 15;
constexpr int kMaxSlots = 5;

} // namespace

QStringList computeFreeSlots(const QString &day, int durationMinutes, const db::FreeSlotDay &data,
                             const QDateTime &now) {
    const QDate date = dateFromKey(day);
    if (!date.isValid())
        throw Error(QStringLiteral("Некорректная дата: \"%1\"").arg(day));
    if (!data.hours)
        return {};
    const db::WorkingHour &hours = *data.hours;
    const bool closed = data.exception ? data.exception->isBlocked == 1 : hours.isDayOff == 1;
    if (closed)
        return {};

    int start = parseTimeOfDay(hours.startTime);
    const int end = parseTimeOfDay(hours.endTime);
    if (day == formatDateKey(now.date())) {
        const int present = now.time().hour() * 60 + now.time().minute();
        if (present > start)
            start = now.time().hour() * 60 + (now.time().minute() + 4) / 5 * 5;
    }

    // A break whose end is not after its start (entered backwards, or being mended) blocks
    // nothing, as the day view draws it; it never runs into the next day.
    std::optional<TimeInterval> pause;
    if (hours.breakStartTime && hours.breakEndTime) {
        const TimeInterval b{parseTimeOfDay(*hours.breakStartTime), parseTimeOfDay(*hours.breakEndTime)};
        if (b.end > b.start)
            pause = b;
    }
    QList<TimeInterval> windows;
    for (const db::Session &s : data.occupied) {
        TimeInterval w = timeInterval(*s.startTime, *s.endTime);
        w.start -= int(hours.defaultBufferMinutes);
        w.end += int(hours.defaultBufferMinutes);
        windows.append(w);
    }

    // Candidates run hour by hour: from the start minute in the first hour, from :00 in the
    // others, every 15 minutes. Ends are counted in minutes, so nothing wraps past midnight.
    QStringList result;
    for (int hour = start / 60; hour <= end / 60; ++hour) {
        for (int minute = hour == start / 60 ? start % 60 : 0; minute < 60; minute += kStepMinutes) {
            const TimeInterval candidate{hour * 60 + minute, hour * 60 + minute + durationMinutes};
            if (candidate.end > end)
                break;
            if (pause && intervalsOverlap(candidate, *pause))
                continue;
            const bool blocked = std::any_of(windows.cbegin(), windows.cend(),
                                             [&](const TimeInterval &w) { return intervalsOverlap(candidate, w); });
            if (blocked)
                continue;
            result.append(formatTimeOfDay(candidate.start));
            if (result.size() == kMaxSlots)
                return result;
        }
    }
    return result;
}

QFuture<QStringList> findFreeSlots(const db::ScheduleRepository &repository, const QString &day, int durationMinutes,
                                   const QDateTime &now) {
    return repository.withFreeSlotDay(day, [day, durationMinutes, now](const db::FreeSlotDay &data) {
        return computeFreeSlots(day, durationMinutes, data, now);
    });
}

} // namespace tz::schedule
