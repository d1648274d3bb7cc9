/*
 * Works out what a session's brief shows: the time left until the start, as a number and as text,
 * the client's previous completed session, and a name for an imported photograph. A start that the
 * reminder code rejects with AppException becomes an empty optional, which the remaining time
 * passes on.
 */
#include "sessions/sessionbrief.h"

#include "core/errors.h"
#include "database/codevalues.h"
#include "schedule/reminders.h"

#include <QFileInfo>
#include <algorithm>

namespace tz::sessions {

QString formatBriefCountdown(qint64 remainingMs) {
    // The division drops the fraction, so 999 ms already reads as the start and 3599999 ms as
    // 59:59.
    const qint64 seconds = std::max<qint64>(0, remainingMs) / 1000;
    if (seconds == 0)
        return QStringLiteral("Начинаем");
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return two(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
    // Seconds are left out here: 3725 s gives "1 ч 02 м".
    return QString::number(seconds / 3600) + QStringLiteral(" ч ") + two((seconds % 3600) / 60) + QStringLiteral(" м");
}

std::optional<QDateTime> briefStartOf(const db::Session &session) {
    if (!session.startTime)
        return std::nullopt;
    try {
        return schedule::reminderTime(session.sessionDate, *session.startTime, 0);
    } catch (const AppException &) {
        return std::nullopt;
    }
}

std::optional<qint64> briefRemainingMs(const db::Session &session, const QDateTime &now) {
    const auto start = briefStartOf(session);
    if (!start)
        return std::nullopt;
    return std::max<qint64>(0, now.msecsTo(*start));
}

std::optional<db::Session> previousCompletedSession(const QList<db::Session> &clientSessions, qint64 sessionId) {
    std::optional<db::Session> chosen;
    for (const db::Session &s : clientSessions) {
        if (s.status != db::SessionStatus::completed || s.id == sessionId)
            continue;
        // "Not less" instead of "greater" lets a later entry win a tie. The dates compare as text,
        // which follows the calendar only while they are stored year first and zero-padded.
        if (!chosen || !(s.sessionDate < chosen->sessionDate))
            chosen = s;
    }
    return chosen;
}

QString importedPhotoName(qint64 ms, int index, const QString &pickedPath) {
    // Only the suffix of the picked name is used, so no separator can reach the new name.
    const QString suffix = QFileInfo(pickedPath).suffix();
    // With ms 5 and index 0, "a.b.jpg" becomes "import_5_0.jpg", as the suffix is what follows the
    // last dot.
    QString name = QStringLiteral("import_%1_%2").arg(ms).arg(index);
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return name;
}

} // namespace tz::sessions
