#pragma once

#include "core/clock.h"

#include <QString>

namespace tz::app {

// Wrong answers in a row to one secret (the PIN, the master password) and the wait they impose:
// after every fifth, the next answer is taken only after a wait of 30 s, doubled at each further
// five, at most 15 min. A four-digit PIN is otherwise found by trying in minutes.
//
// The count and the time of the last wrong answer live in the per-user preferences under `key`:
// a restart does not reset them, and neither does a database file put back from a backup or
// another computer. Time comes from the clock it is given.
class AttemptLimiter {
public:
    static constexpr int kAttemptsPerRound = 5;
    static constexpr qint64 kFirstWaitMs = 30'000;
    static constexpr qint64 kLongestWaitMs = 15 * 60'000;

    explicit AttemptLimiter(QString key, NowSource now = systemNow);

    // The wait that follows `failures` wrong answers in a row; 0 when there is none.
    static qint64 waitAfter(int failures);

    int failures() const;
    // Milliseconds until an answer is taken again; 0 when it is taken now. A clock turned back
    // counts as the start of the wait, so it never lasts longer than its own length.
    qint64 remainingMs() const;
    // Counts one wrong answer, at the current time.
    void recordFailure();
    // The secret was answered: the count starts again.
    void reset();

private:
    QString m_failuresKey;
    QString m_lastFailureKey;
    NowSource m_now;
};

// "Повторите через N с", N the whole seconds left, rounded up.
QString retryWaitText(qint64 remainingMs);
// The whole seconds left of a wait, a started second counting as one.
qint64 retryWaitSeconds(qint64 remainingMs);

} // namespace tz::app
