/*
 * Makes a caller wait longer after each full round of failed attempts. The failure count and the
 * time of the last failure live in the user preferences under the given key, so they outlast the
 * object. recordFailure updates both, remainingMs works out the wait from them, and reset removes
 * them. Nothing here blocks: the caller has to ask remainingMs before an attempt and report the
 * outcome afterwards.
 */
#include "app/attemptlimiter.h"

#include "core/preferences.h"

#include <algorithm>

namespace tz::app {

namespace {

// A count edited by hand or damaged cannot overflow.
constexpr int kMostFailures = 1'000'000;

// Text that is no number reads as 0, and a negative count is raised to 0.
int storedFailures(const QSettings &prefs, const QString &key) {
    return std::clamp(prefs.value(key, 0).toInt(), 0, kMostFailures);
}

} // namespace

AttemptLimiter::AttemptLimiter(QString key, NowSource now)
    : m_failuresKey(key + QStringLiteral("/failures")), m_lastFailureKey(key + QStringLiteral("/last_failure_ms")),
      m_now(std::move(now)) {}

qint64 AttemptLimiter::waitAfter(int failures) {
    if (failures < kAttemptsPerRound || failures % kAttemptsPerRound != 0)
        return 0;
    qint64 wait = kFirstWaitMs;
    // The wait doubles per round: the third gives four times kFirstWaitMs unless the cap is lower.
    // Stopping at the cap keeps a huge count from overflowing the product.
    for (int round = failures / kAttemptsPerRound; round > 1 && wait < kLongestWaitMs; --round)
        wait *= 2;
    return std::min(wait, kLongestWaitMs);
}

int AttemptLimiter::failures() const {
    return storedFailures(*userPreferences(), m_failuresKey);
}

qint64 AttemptLimiter::remainingMs() const {
    const auto prefs = userPreferences();
    const qint64 wait = waitAfter(storedFailures(*prefs, m_failuresKey));
    if (wait == 0)
        return 0;
    const qint64 now = m_now().toMSecsSinceEpoch();
    const qint64 last = prefs->value(m_lastFailureKey, now).toLongLong();
    // The clock was set back. Counting from the stored time would stretch the wait beyond its full
    // length, so the wait starts afresh from now.
    if (now < last) {
        prefs->setValue(m_lastFailureKey, now);
        return wait;
    }
    return std::max<qint64>(0, wait - (now - last));
}

void AttemptLimiter::recordFailure() {
    const auto prefs = userPreferences();
    prefs->setValue(m_failuresKey, std::min(storedFailures(*prefs, m_failuresKey) + 1, kMostFailures));
    prefs->setValue(m_lastFailureKey, m_now().toMSecsSinceEpoch());
}

void AttemptLimiter::reset() {
    const auto prefs = userPreferences();
    prefs->remove(m_failuresKey);
    prefs->remove(m_lastFailureKey);
}

// Rounds up, so 1 ms shows as 1 s and 1001 ms as 2 s; zero appears only once the wait is over.
qint64 retryWaitSeconds(qint64 remainingMs) { return (std::max<qint64>(0, remainingMs) + 999) / 1000; }

QString retryWaitText(qint64 remainingMs) {
    return QStringLiteral("Повторите через %1 с").arg(retryWaitSeconds(remainingMs));
}

} // namespace tz::app
