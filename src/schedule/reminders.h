#pragma once

#include "database/records.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tz::schedule {

// One reminder before a planned session.
struct SessionReminder {
    qint64 sessionId = 0;
    QDateTime time; // local
    QString text;

    bool operator==(const SessionReminder &) const = default;
};

// "Сеанс с клиентом <name> начнется через <N> мин."
QString reminderText(const QString &clientName, qint64 minutesBefore);

// The session's start (the date part of sessionDate before any "T", and startTime as H:m) minus
// minutesBefore minutes, local time. Throws AppException when the date or time is not readable.
QDateTime reminderTime(const QString &sessionDate, const QString &startTime, qint64 minutesBefore);

// The reminder the recomputation pass issues for a planned session: none without a start time
// or when its time is not strictly later than now. Throws like reminderTime.
std::optional<SessionReminder> plannedSessionReminder(const db::Session &session, const db::Client &client,
                                                      qint64 minutesBefore, const QDateTime &now);

} // namespace tz::schedule
