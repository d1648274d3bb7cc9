#pragma once

#include <QCoroTask>
#include <chrono>
#include <memory>

namespace tz {

// A fixed wait of the program, awaited without blocking the event loop; tests record and
// shorten the waits.
class Delay {
public:
    virtual ~Delay() = default;
    virtual QCoro::Task<void> wait(std::chrono::milliseconds duration) = 0;
};

// Waits for real, on a timer.
std::shared_ptr<Delay> timerDelay();

} // namespace tz
