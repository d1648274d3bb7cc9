#pragma once

#include "database/records.h"

#include <QDate>
#include <QString>
#include <optional>

// A client's age in whole years, its Russian words and its age group, read leniently from the
// free-text birth date.
namespace tz::clients {

namespace AgeGroup {
inline const QString unknown = QStringLiteral("Не определена");
inline const QString children = QStringLiteral("Дети");
inline const QString teenagers = QStringLiteral("Подростки");
inline const QString adults = QStringLiteral("Взрослые");
} // namespace AgeGroup

// Counted on the day "today", which the caller reads from its clock.
std::optional<int> ageFromBirthDate(const std::optional<QString> &birthDate, const QDate &today);
std::optional<int> clientAge(const db::Client &client, const QDate &today);
QString formatAgeWords(std::optional<int> age);
QString clientAgeLabel(const db::Client &client, const QDate &today);
QString ageGroupFromBirthDate(const std::optional<QString> &birthDate, const QDate &today);
QString clientAgeGroup(const db::Client &client, const QDate &today);

} // namespace tz::clients
