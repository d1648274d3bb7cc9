#pragma once

#include "core/delay.h"

#include <QList>

namespace tz::test {

// Records every wait asked for and waits only scale times as long (0: the next turn of the
// event loop).
class RecordingDelay : public Delay {
public:
    explicit RecordingDelay(double scale = 0.0) : m_scale(scale) {}
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override;
    // The waits asked for, in milliseconds, in order.
    QList<int> requested() const { return m_requested; }
    void clear() { m_requested.clear(); }

private:
    double m_scale;
    QList<int> m_requested;
};

} // namespace tz::test
