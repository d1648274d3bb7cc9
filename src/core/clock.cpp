#include "core/clock.h"

#include <QMutex>

namespace tz {

namespace {
QMutex g_clockMutex;
std::function<QDateTime()> g_provider;
} // namespace

QDateTime systemNow() { return QDateTime::currentDateTime(); }

qint64 systemSteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QDateTime Clock::now() {
    {
        QMutexLocker lock(&g_clockMutex);
        if (g_provider)
            return g_provider();
    }
    return systemNow();
}

void Clock::setNowProvider(std::function<QDateTime()> provider) {
    QMutexLocker lock(&g_clockMutex);
    g_provider = std::move(provider);
}

QString isoText(const QDateTime &t) {
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString nowText() { return isoText(Clock::now()); }

} // namespace tz
