#pragma once

#include "database/resultrecords.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>

// The clients tab's initials, chips and list filter; no widgets.
namespace tz::clients {

inline const QString kAllLabel = QStringLiteral("Все");

// "Все", "В работе", "Завершили".
const QStringList &statusFilterLabels();
// "Все", "Дети", "Подростки", "Взрослые".
const QStringList &ageFilterLabels();
// The therapy_status a status chip passes to the query; none for "Все" (and unknown labels).
std::optional<QString> therapyStatusForFilter(const QString &statusLabel);

// Up to two upper-case initials of a name split at single spaces; may be empty.
QString nameInitials(const QString &fullName);

// Whether the client passes the search (untrimmed, case-insensitive substring) and the age chip.
bool matchesClientFilters(const db::ClientWithCounts &item, const QString &searchText, const QString &ageFilter,
                          const QDate &today = {});

} // namespace tz::clients
