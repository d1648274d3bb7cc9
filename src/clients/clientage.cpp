/*
 * Reads a free-text birth date into whole years and turns the years into a Russian phrase or an
 * age group. The label and the group both go through ageFromBirthDate, so they agree on which
 * texts are readable. A missing, unreadable or future date travels as nullopt and ends as the "not
 * specified" phrase or the unknown group.
 */
#include "clients/clientage.h"

#include "core/plural.h"
#include "database/practicedatabase.h"

#include <QStringList>

namespace tz::clients {

namespace {

std::optional<int> yearsBetween(int year, int month, int day, const QDate &today) {
    int age = today.year() - year;
    // A birthday still ahead this year takes one off: born 15.06.2010, on 14.06.2024 the
    // difference of 14 becomes 13.
    if (today.month() < month || (today.month() == month && today.day() < day))
        --age;
    if (age < 0)
        return std::nullopt;
    return age;
}

} // namespace

std::optional<int> ageFromBirthDate(const std::optional<QString> &birthDate, const QDate &today) {
    if (!birthDate)
        return std::nullopt;
    const QString text = birthDate->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    QChar separator;
    // The first candidate in this order wins, wherever it stands: "2010-06-15 10:20:30.5" splits
    // at its dot into two parts and so falls through to the parser.
    for (const QChar candidate : {QLatin1Char('.'), QLatin1Char('/'), QLatin1Char('-')}) {
        if (text.contains(candidate)) {
            separator = candidate;
            break;
        }
    }
    if (!separator.isNull()) {
        const QStringList parts = text.split(separator);
        if (parts.size() == 3) {
            // A four-character first part means year, month, day; otherwise the order is day,
            // month, year.
            const bool yearFirst = parts[0].size() == 4;
            bool ok[3];
            const int a = parts[0].toInt(&ok[0]);
            const int b = parts[1].toInt(&ok[1]);
            const int c = parts[2].toInt(&ok[2]);
            if (ok[0] && ok[1] && ok[2])
                return yearFirst ? yearsBetween(a, b, c, today) : yearsBetween(c, b, a, today);
        }
    }
    // Also reached when a part is not a number, like the "15T00:00:00" of "2010-06-15T00:00:00".
    const std::optional<QDateTime> parsed = db::tryParseDateTime(text);
    if (!parsed)
        return std::nullopt;
    const QDate d = parsed->date();
    return yearsBetween(d.year(), d.month(), d.day(), today);
}

std::optional<int> clientAge(const db::Client &client, const QDate &today) {
    return ageFromBirthDate(client.dateOfBirth, today);
}

QString formatAgeWords(std::optional<int> age) {
    if (!age)
        return QStringLiteral("Возраст не указан");
    return QString::number(*age) + QLatin1Char(' ') +
           russianPlural(*age, QStringLiteral("год"), QStringLiteral("года"), QStringLiteral("лет"));
}

QString clientAgeLabel(const db::Client &client, const QDate &today) { return formatAgeWords(clientAge(client, today)); }

QString ageGroupFromBirthDate(const std::optional<QString> &birthDate, const QDate &today) {
    const std::optional<int> age = ageFromBirthDate(birthDate, today);
    if (!age)
        return AgeGroup::unknown;
    if (*age < 12)
        return AgeGroup::children;
    // Both bounds belong to the teenagers: 12 and 17 reach the last return.
    if (*age > 17)
        return AgeGroup::adults;
    return AgeGroup::teenagers;
}

QString clientAgeGroup(const db::Client &client, const QDate &today) {
    return ageGroupFromBirthDate(client.dateOfBirth, today);
}

} // namespace tz::clients
