#include "core/clock.h"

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

QString isoText(const QDateTime &t) {
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString nowText() { return isoText(Clock::now()); }

} // namespace tz
