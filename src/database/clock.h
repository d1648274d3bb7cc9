#pragma once

#include "logging.h"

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

// The time every Qt animation of this thread runs on (page fades and slides, overlays, switches).
// Normally the screen's refresh timer moves it; while a ManualAnimationTime lives it stands still
// and moves only by advance(), so a test sees a transition at the point it chooses, however busy
// the machine is.
class ManualAnimationTime {
public:
    ManualAnimationTime();
    ~ManualAnimationTime();
    ManualAnimationTime(const ManualAnimationTime &) = delete;
    ManualAnimationTime &operator=(const ManualAnimationTime &) = delete;

    // Lets animations started since the last call begin (Qt starts them from the event loop), then
    // moves time on by ms and steps every running animation to it.
    void advance(int ms);

    class Driver;

private:
    std::unique_ptr<Driver> m_driver;
};

// Local time as ISO-8601 text without a zone: "YYYY-MM-DDTHH:mm:ss.zzz".
QString isoText(const QDateTime &t);
// The now text: isoText(Clock::now()).
QString nowText();

} // namespace tz
