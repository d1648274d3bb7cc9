#include "delay.h"

#include <QCoroTimer>

namespace tz::db {

namespace {
class TimerDelay : public Delay {
public:
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }
};
} // namespace

std::shared_ptr<Delay> timerDelay() { return std::make_shared<TimerDelay>(); }

QCoro::Task<void> RecordingDelay::wait(std::chrono::milliseconds duration) {
    m_requested.append(int(duration.count()));
    co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(double(duration.count()) * m_scale)));
}

} // namespace tz::db
