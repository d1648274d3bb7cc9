/*
 * Works out when a session's reminder is due and what it says. plannedSessionReminder is the entry
 * for the pass: it drops sessions without a start time, has reminderTime parse the stored strings
 * and subtract the lead time, and builds the text only for a reminder still ahead. Unreadable
 * input is reported by exception, not by an empty result.
 */
#include "schedule/reminders.h"

#include "core/errors.h"

#include <QStringList>

namespace tz::schedule {

namespace {

// The first `count` parts of text split at sep as decimal integers.
QList<int> decimalParts(const QString &text, QChar sep, int count, const QString &what) {
    const QStringList parts = text.split(sep);
    // Only too few parts are an error; further ones are ignored, so a time of 09:30:15 is read as
    // 9 and 30.
    if (parts.size() < count)
        throw AppException(QStringLiteral("Неверный формат ") + what + QStringLiteral(": ") + text);
    QList<int> out;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        const int v = parts.at(i).trimmed().toInt(&ok, 10);
        if (!ok)
            throw AppException(QStringLiteral("Неверный формат ") + what + QStringLiteral(": ") + text);
        out.append(v);
    }
    return out;
}

} // namespace

QString reminderText(const QString &clientName, qint64 minutesBefore) {
    return QStringLiteral("Сеанс с клиентом ") + clientName + QStringLiteral(" начнется через ") +
           QString::number(minutesBefore) + QStringLiteral(" мин.");
}

QDateTime reminderTime(const QString &sessionDate, const QString &startTime, qint64 minutesBefore) {
    const QString datePart = sessionDate.section(QLatin1Char('T'), 0, 0);
    const QList<int> d = decimalParts(datePart, QLatin1Char('-'), 3, QStringLiteral("даты"));
    const QList<int> t = decimalParts(startTime, QLatin1Char(':'), 2, QStringLiteral("времени"));
    const QDate date(d[0], d[1], d[2]);
    const QTime time(t[0], t[1]);
    // The parts may all be numbers and still name no real day or time, such as month 13 or hour
    // 25.
    if (!date.isValid())
        throw AppException(QStringLiteral("Неверный формат даты: ") + sessionDate);
    if (!time.isValid())
        throw AppException(QStringLiteral("Неверный формат времени: ") + startTime);
    // Subtracting from the full date and time lets the reminder fall on the day before: a start at
    // 00:10 with 30 minutes' notice gives 23:40.
    return QDateTime(date, time).addSecs(-minutesBefore * 60);
}

std::optional<SessionReminder> plannedSessionReminder(const db::Session &session, const db::Client &client,
                                                      qint64 minutesBefore, const QDateTime &now) {
    if (!session.startTime || session.startTime->isEmpty())
        return std::nullopt;
    const QDateTime time = reminderTime(session.sessionDate, *session.startTime, minutesBefore);
    if (time <= now)
        return std::nullopt;
    return SessionReminder{session.id, time, reminderText(client.fullName, minutesBefore)};
}

} // namespace tz::schedule
