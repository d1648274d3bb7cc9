#pragma once

#include "core/logging.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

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
    // Replaces steadyMs() until reset (nullptr restores the steady system clock).
    static void setSteadyProvider(std::function<qint64()> provider);
};

// Local time as ISO-8601 text without a zone: "YYYY-MM-DDTHH:mm:ss.zzz".
QString isoText(const QDateTime &t);
// The now text: isoText(Clock::now()).
QString nowText();

} // namespace tz
