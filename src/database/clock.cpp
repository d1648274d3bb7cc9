/*
 * Supplies the current time, from an installed provider or else the system clock, and a
 * hand-driven time for Qt animations. Both providers sit behind one mutex, while the animation
 * driver keeps its own count.
 */
#include "clock.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QMutex>

namespace tz {

namespace {
QMutex g_clockMutex;
std::function<QDateTime()> g_provider;
std::function<qint64()> g_steadyProvider;
} // namespace

QDateTime Clock::now() {
    {
        QMutexLocker lock(&g_clockMutex);
        // Called with the lock held, and QMutex is not recursive: a provider that calls back into
        // Clock would deadlock.
        if (g_provider)
            return g_provider();
    }
    return QDateTime::currentDateTime();
}

qint64 Clock::steadyMs() {
    {
        QMutexLocker lock(&g_clockMutex);
        if (g_steadyProvider)
            return g_steadyProvider();
    }
    using namespace std::chrono;
    // Its zero point is arbitrary, so only differences between two readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Clock::setNowProvider(std::function<QDateTime()> provider) {
    QMutexLocker lock(&g_clockMutex);
    g_provider = std::move(provider);
}

void Clock::setSteadyProvider(std::function<qint64()> provider) {
    QMutexLocker lock(&g_clockMutex);
    g_steadyProvider = std::move(provider);
}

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
        // Makes elapsed() restart at 0: started at 100 and stepped by 40, it gives 140 - 100 = 40.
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
    // Stepped last, so animations begun above get the full ms.
    m_driver->step(ms);
}

QString isoText(const QDateTime &t) {
    // An invalid date-time gives an empty string.
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString nowText() { return isoText(Clock::now()); }

} // namespace tz
