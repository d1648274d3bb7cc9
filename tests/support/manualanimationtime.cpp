#include "manualanimationtime.h"

#include <QAbstractAnimation>
#include <QCoreApplication>

namespace tz::test {

// Qt asks the installed driver how long animations have been running since it last started them.
class ManualAnimationTime::Driver : public QAnimationDriver {
public:
    void step(int ms) {
        m_now += ms;
        advanceAnimation();
    }
    qint64 elapsed() const override { return m_now - m_startedAt; }

protected:
    void start() override {
        m_startedAt = m_now;
        QAnimationDriver::start();
    }

private:
    qint64 m_now = 0;
    qint64 m_startedAt = 0;
};

ManualAnimationTime::ManualAnimationTime() : m_driver(std::make_unique<Driver>()) { m_driver->install(); }

ManualAnimationTime::~ManualAnimationTime() { m_driver->uninstall(); }

void ManualAnimationTime::advance(int ms) {
    // A started animation reaches the running state through two queued calls.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    m_driver->step(ms);
}

} // namespace tz::test
