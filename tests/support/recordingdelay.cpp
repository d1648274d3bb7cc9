/*
 * Notes the asked length before sleeping the scaled one: at scale 0.5, 300 ms is recorded and 150
 * slept.
 */
#include "recordingdelay.h"

#include <QCoroTimer>

namespace tz::test {

QCoro::Task<void> RecordingDelay::wait(std::chrono::milliseconds duration) {
    m_requested.append(int(duration.count()));
    const std::chrono::milliseconds scaled(qint64(double(duration.count()) * m_scale));
    auto sleeping = QCoro::sleepFor(scaled);
    co_await sleeping;
}

} // namespace tz::test
