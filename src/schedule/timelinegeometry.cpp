/*
 * Converts between stored clock times, minutes since midnight and vertical pixels of a day's
 * timeline, with kPxPerMinute as the common scale. The readers return nothing for text they cannot
 * parse, and the functions built on them pass that on or fall back to a default. buildHourChips
 * and isOutsideWorkingTime compare the time strings directly instead, which gives the right order
 * only for zero-padded HH:MM.
 */
#include "schedule/timelinegeometry.h"

#include <algorithm>

#include <cmath>

namespace tz::schedule::timeline {

namespace {

std::optional<int> readNumber(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Signs and spaces are refused along with other non-digits. The limit is tested before the
        // multiplication, so value cannot overflow an int.
        if (c < QLatin1Char('0') || c > QLatin1Char('9') || value > 100000)
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

QString hourLabel(int hour) { return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')); }

} // namespace

// Checks the form but not the range: 25:70 gives 1570. Parts after the minutes are ignored.
std::optional<int> readMinutes(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2)
        return std::nullopt;
    const auto h = readNumber(parts[0]);
    const auto m = readNumber(parts[1]);
    if (!h || !m)
        return std::nullopt;
    return *h * 60 + *m;
}

std::optional<WorkingDay> readWorkingDay(const db::WorkingHour &row) {
    const auto start = readMinutes(row.startTime);
    const auto end = readMinutes(row.endTime);
    if (!start || !end)
        return std::nullopt;
    WorkingDay day{*start, *end, std::nullopt, std::nullopt};
    // A break with only one end stored counts as no break, but one with both ends stored and
    // either unreadable rejects the whole row.
    if (row.breakStartTime && row.breakEndTime) {
        day.breakStart = readMinutes(*row.breakStartTime);
        day.breakEnd = readMinutes(*row.breakEndTime);
        if (!day.breakStart || !day.breakEnd)
            return std::nullopt;
    }
    return day;
}

QList<Band> workingHoursBands(const WorkingDay &day) {
    QList<Band> bands;
    if (day.start > 0)
        bands.append({0, day.start, false});
    if (day.end < 24 * 60)
        bands.append({day.end, 24 * 60, false});
    // An empty or reversed break gets no band.
    if (day.breakStart && day.breakEnd && *day.breakStart < *day.breakEnd)
        bands.append({*day.breakStart, *day.breakEnd, true});
    return bands;
}

QList<HourChip> buildHourChips(const db::WorkingHour &row, const QList<db::Session> &sessions) {
    const auto first = readNumber(QStringView(row.startTime).left(row.startTime.indexOf(QLatin1Char(':'))));
    const auto last = readNumber(QStringView(row.endTime).left(row.endTime.indexOf(QLatin1Char(':'))));
    QList<HourChip> chips;
    if (!first || !last || row.startTime.indexOf(QLatin1Char(':')) < 0 || row.endTime.indexOf(QLatin1Char(':')) < 0)
        return chips;
    // The closing hour gets a chip too: 09:00 to 18:00 gives chips 9 to 18.
    for (int h = *first; h <= *last && h <= 24; ++h) {
        HourChip chip;
        chip.hour = h;
        chip.label = hourLabel(h);
        const QString next = hourLabel(h + 1);
        // Overlap is strict at both ends: a session from 10:00 to 11:00 takes chip 10 but not chip
        // 11, since its end is not later than that label.
        for (const db::Session &s : sessions)
            if (s.startTime && s.endTime && *s.startTime < next && *s.endTime > chip.label) {
                chip.taken = true;
                break;
            }
        chip.inBreak = row.breakStartTime && row.breakEndTime && chip.label < *row.breakEndTime &&
                       next > *row.breakStartTime;
        chips.append(chip);
    }
    return chips;
}

std::optional<SessionArea> sessionArea(const db::Session &session, int bufferMinutes) {
    if (!session.startTime)
        return std::nullopt;
    const auto start = readMinutes(*session.startTime);
    if (!start)
        return std::nullopt;
    // The duration counts only when no end time is stored. A stored end that cannot be read yields
    // no area at all, not the duration.
    int end = *start + int(session.durationMinutes);
    if (session.endTime) {
        const auto e = readMinutes(*session.endTime);
        if (!e)
            return std::nullopt;
        end = *e;
    }
    // Gives every area a visible height: a session at 10:00 with duration 0 runs from 600 to 615.
    if (end <= *start)
        end = *start + 15;
    SessionArea a;
    a.sessionId = session.id;
    a.startMinute = *start;
    a.endMinute = end;
    a.y = *start * kPxPerMinute;
    a.blockHeight = (end - *start) * kPxPerMinute;
    a.pauseHeight = std::max(0, bufferMinutes) * kPxPerMinute;
    // 2 + 2 margin, 1 + 1 border, 4 + 4 inner spacing.
    a.twoLines = a.blockHeight - 14 > 30;
    return a;
}

// Finds the tallest gap of at least minHeight, walking the cuts from top to bottom. Within 0 to
// 100, with 20 to 40 and 30 to 60 taken and a minimum of 10, it offers 0 to 20, then 60 to 100,
// and returns the latter. Of equal gaps the upper one wins.
std::optional<Span> freeSpan(Span within, const QList<Span> &taken, qreal minHeight) {
    QList<Span> cuts = taken;
    std::sort(cuts.begin(), cuts.end(), [](const Span &a, const Span &b) { return a.top < b.top; });
    std::optional<Span> best;
    qreal from = within.top;
    auto offer = [&](qreal top, qreal bottom) {
        if (bottom - top >= minHeight && (!best || bottom - top > best->height()))
            best = Span{top, bottom};
    };
    for (const Span &cut : cuts) {
        // Also skips a cut lying wholly inside the part already passed, so overlapping cuts need
        // no merging beforehand.
        if (cut.bottom <= from || cut.top >= within.bottom)
            continue;
        offer(from, std::min(cut.top, within.bottom));
        from = std::max(from, cut.bottom);
        if (from >= within.bottom)
            break;
    }
    offer(from, within.bottom);
    return best;
}

QString snappedTapTime(qreal y) {
    const int minutes = int(std::floor(y / kPxPerMinute));
    // Rounds to the nearest quarter hour: minute 607 gives 600, or 10:00, and 608 gives 615, or
    // 10:15.
    const int snapped = ((minutes + 7) / 15) * 15;
    int hour = snapped / 60;
    if (hour == 24)
        hour = 23;
    const int minute = snapped % 60;
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

bool isOutsideWorkingTime(const QString &time, const db::WorkingHour &row) {
    // A day off has no working time to be outside of.
    if (row.isDayOff != 0)
        return false;
    // Intervals include their start and exclude their end, so the closing time is outside, while
    // the end of the break is working time again.
    if (time < row.startTime || time >= row.endTime)
        return true;
    return row.breakStartTime && row.breakEndTime && *row.breakStartTime <= time && time < *row.breakEndTime;
}

qreal autoScrollOffset(bool today, int nowMinutes, const std::optional<db::WorkingHour> &row) {
    // Today wins over the row: at 10:00 the view starts at 09:00. Other days start half an hour
    // before work; the fallback of 8:30 for an unreadable start leads back to the 8:00 used
    // without a row.
    int target = 8 * 60;
    if (today)
        target = nowMinutes - 60;
    else if (row)
        target = readMinutes(row->startTime).value_or(8 * 60 + 30) - 30;
    return std::max(0, target) * kPxPerMinute;
}

// Leaves 20 pixels above the hour line, except at the top, where the offset would turn negative.
qreal hourScrollOffset(int hour) { return std::max(0.0, hour * 60 * kPxPerMinute - 20); }

} // namespace tz::schedule::timeline
