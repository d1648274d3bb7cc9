#pragma once

#include "database/records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace tz::sessions {

// The brief's countdown: "Начинаем" under one second, "MM:SS" under an hour, else "H ч MM м".
QString formatBriefCountdown(qint64 remainingMs);

// The session's start as a local time, read as the reminders read it; none without a start time
// or when either text cannot be read.
std::optional<QDateTime> briefStartOf(const db::Session &session);

// Milliseconds from now to the start, never negative; none when the start is unknown.
std::optional<qint64> briefRemainingMs(const db::Session &session, const QDateTime &now);

// The client's completed session other than this one with the greatest date text (of several on
// that date, the one read last); none when there is none.
std::optional<db::Session> previousCompletedSession(const QList<db::Session> &clientSessions, qint64 sessionId);

// The name of a photograph imported into a session: "import_<ms>_<index>" and the picked file's
// extension (with its dot, none when it has none).
QString importedPhotoName(qint64 ms, int index, const QString &pickedPath);

} // namespace tz::sessions
