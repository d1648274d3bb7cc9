/*
 * Reads the system clocks and formats date-times as text.
 */
#include "core/clock.h"

namespace tz {

QDateTime systemNow() { return QDateTime::currentDateTime(); }

// Only differences between two readings mean anything: steady_clock has no fixed epoch.
qint64 systemSteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString isoText(const QDateTime &t) {
    return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

} // namespace tz
