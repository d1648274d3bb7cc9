#pragma once

#include <QCoroTask>
#include <QList>
#include <chrono>
#include <memory>

namespace tz::db {

// A fixed wait of the program, awaited without blocking the event loop; tests record and
// shorten the waits.
class Delay {
public:
    virtual ~Delay() = default;
    virtual QCoro::Task<void> wait(std::chrono::milliseconds duration) = 0;
};

// Waits for real, on a timer.
std::shared_ptr<Delay> timerDelay();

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

} // namespace tz::db
