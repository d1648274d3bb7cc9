#include "clientreminder.h"

#include <QDate>

namespace tz::sessions {

namespace {

bool isSet(const std::optional<QString> &text) { return text && !text->isEmpty(); }

} // namespace

QString buildClientReminderText(const db::Client &client, const db::TherapistProfileData &profile,
                                const db::Session &session) {
    const QString greeting = QStringLiteral("Здравствуйте, ") + client.fullName;
    if (!isSet(session.startTime))
        return greeting + QStringLiteral("! Напоминаю о нашей встрече. Точное время уточняется.");

    const QDate date = QDate::fromString(session.sessionDate, QStringLiteral("yyyy-MM-dd"));
    const QString dateText = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : session.sessionDate;
    QStringList lines{greeting + QLatin1Char('!'),
                      QStringLiteral("Напоминаю о нашей встрече: ") + dateText + QStringLiteral(" в ") +
                          *session.startTime + QLatin1Char('.')};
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
