/*
 * Two ways to wait behind one interface: a real timer, and a recorder that notes the full duration
 * but sleeps a scaled one.
 */
#include "delay.h"

#include <QCoroTimer>

namespace tz::db {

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

QCoro::Task<void> RecordingDelay::wait(std::chrono::milliseconds duration) {
    m_requested.append(int(duration.count()));
    // With a scale of 0.5, 300 ms become 150; a fraction is cut off.
    const std::chrono::milliseconds scaled(qint64(double(duration.count()) * m_scale));
    auto sleeping = QCoro::sleepFor(scaled);
    co_await sleeping;
}

} // namespace tz::db
