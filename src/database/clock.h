#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>

namespace tz {

// The time source of the whole program; tests replace it.
class Clock {
public:
    // Local wall-clock time.
    static QDateTime now();
    // A steady count of milliseconds, for deadlines that must not jump with the wall clock.
    static qint64 steadyMs();

    // Replaces now() until reset (nullptr restores the system clock).
    static void setNowProvider(std::function<QDateTime()> provider);
};

// Local time as ISO-8601 text without a zone: "YYYY-MM-DDTHH:mm:ss.zzz".
QString isoText(const QDateTime &t);
// The now text: isoText(Clock::now()).
QString nowText();

// Writes one line to the debug log.
void logLine(const QString &line);

} // namespace tz
