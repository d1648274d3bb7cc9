/*
 * Implements Delay as a coroutine that suspends on a QCoro timer and resumes its awaiter once it
 * fires.
 */
#include "core/delay.h"

#include <QCoroTimer>

namespace tz {

namespace {
class TimerDelay : public Delay {
public:
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override {
        auto sleeping = QCoro::sleepFor(duration);
        co_await sleeping;
    }
};
} // namespace

std::shared_ptr<Delay> timerDelay() { return std::make_shared<TimerDelay>(); }

} // namespace tz
