/*
 * Small conversions between picked or stored values and what the session page offers and displays.
 * They keep no state, and text that cannot be read as a start time yields a default instead of an
 * error.
 */
#include "sessions/sessionparameters.h"

#include <QStringList>
#include <algorithm>

namespace tz::sessions {

namespace {
int numberOr(const QString &text, int fallback) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n : fallback;
}
} // namespace

QTime snapToQuarterHour(const QTime &picked) {
    int hour = picked.hour();
    const int m = picked.minute();
    int minute = 0;
    // The limits lie midway between quarters: 10:07 gives 10:00, 10:08 gives 10:15 and 10:53 gives
    // 11:00.
    if (m <= 7)
        minute = 0;
    else if (m <= 22)
        minute = 15;
    else if (m <= 37)
        minute = 30;
    else if (m <= 52)
        minute = 45;
    else
        hour = std::min(hour + 1, 23);
    return QTime(hour, minute);
}

QTime pickerStartOf(const QString &start) {
    const QStringList parts = start.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return QTime(12, 0);
    // Each part falls back alone, so "9:xx" gives 09:00; "25:00" has two numbers but is no valid
    // time, so all of it becomes 12:00.
    const QTime t(numberOr(parts[0], 12), numberOr(parts[1], 0));
    return t.isValid() ? t : QTime(12, 0);
}

QList<int> timerDurationChoices(int current) {
    QList<int> choices{1, 30, 45, 50, 55, 60, 75, 90, 120};
    if (!choices.contains(current))
        choices.append(current);
    // An added 40 was appended last; sorting puts it between 30 and 45.
    std::sort(choices.begin(), choices.end());
    return choices;
}

QString durationLabel(int minutes) {
    return minutes == 1 ? QStringLiteral("1 мин (ТЕСТ)") : QString::number(minutes) + QStringLiteral(" мин");
}

QString formatTimer(int seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tz::sessions
