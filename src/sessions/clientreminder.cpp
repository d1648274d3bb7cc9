/*
 * Composes the plain-text reminder from the client, the therapist's profile and the session, one
 * line per fact. Optional texts are tested for presence first, so a missing or empty one drops its
 * whole line instead of leaving a bare label.
 */
#include "sessions/clientreminder.h"

#include <QDate>

namespace tz::sessions {

namespace {

bool isSet(const std::optional<QString> &text) { return text && !text->isEmpty(); }

} // namespace

QString shownSessionDate(const QString &stored) {
    // Only what precedes the first "T" is parsed, so "2024-03-05T10:00" and "2024-03-05" both give
    // 05.03.2024.
    const QDate date = QDate::fromString(stored.section(QLatin1Char('T'), 0, 0), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : stored;
}

QString buildClientReminderText(const db::Client &client, const db::TherapistProfileData &profile,
                                const db::Session &session) {
    const QString greeting = QStringLiteral("Здравствуйте, ") + client.fullName;
    // Without a start time the short text replaces everything below, the date included.
    if (!isSet(session.startTime))
        return greeting + QStringLiteral("! Напоминаю о нашей встрече. Точное время уточняется.");

    QStringList lines{greeting + QLatin1Char('!'),
                      QStringLiteral("Напоминаю о нашей встрече: ") + shownSessionDate(session.sessionDate) +
                          QStringLiteral(" в ") + *session.startTime + QLatin1Char('.')};
    // The empty string makes a blank line before the address; directions given without an address
    // follow the appointment line with no gap.
    if (isSet(profile.officeAddress))
        lines << QString() << QStringLiteral("Адрес: ") + *profile.officeAddress;
    if (isSet(profile.drivingDirections))
        lines << QStringLiteral("Как добраться: ") + *profile.drivingDirections;
    lines << QString() << QStringLiteral("Ваш терапевт: ") + profile.fullName;
    if (isSet(profile.phone))
        lines << QStringLiteral("Телефон для связи: ") + *profile.phone;
    QString text;
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

} // namespace tz::sessions
