/*
 * Decides which clients the list shows and supplies its chip labels and initials. The status chip
 * becomes a query value, while the search text and the age chip are tested on each loaded row.
 */
#include "clients/clientfilters.h"

#include "clients/clientage.h"
#include "database/codevalues.h"

namespace tz::clients {

const QStringList &statusFilterLabels() {
    static const QStringList labels{kAllLabel, QStringLiteral("В работе"), QStringLiteral("Завершили")};
    return labels;
}

const QStringList &ageFilterLabels() {
    // The chips reuse the AgeGroup strings, which lets matchesClientFilters compare a chip
    // directly with a client's group.
    static const QStringList labels{kAllLabel, AgeGroup::children, AgeGroup::teenagers, AgeGroup::adults};
    return labels;
}

std::optional<QString> therapyStatusForFilter(const QString &statusLabel) {
    // Positions 1 and 2 are tied to the order in statusFilterLabels.
    if (statusLabel == statusFilterLabels().at(1))
        return db::TherapyStatus::inProgress;
    if (statusLabel == statusFilterLabels().at(2))
        return db::TherapyStatus::completed;
    return std::nullopt;
}

QString nameInitials(const QString &fullName) {
    const QStringList parts = fullName.trimmed().split(QLatin1Char(' '));
    QString result;
    // A blank name still splits into one empty part, and front() must not be called on it.
    if (!parts.isEmpty() && !parts[0].isEmpty())
        result += parts[0].front();
    if (parts.size() >= 2 && !parts[1].isEmpty())
        result += parts[1].front();
    return result.toUpper();
}

bool matchesClientFilters(const db::ClientWithCounts &item, const QString &searchText, const QString &ageFilter,
                          const QDate &today) {
    // Every name contains the empty search: no lower-case copy of each name for it.
    if (!searchText.isEmpty() && !item.client.fullName.toLower().contains(searchText.toLower()))
        return false;
    // The age is not worked out for kAllLabel, so today matters only with a group chip; a client
    // of unknown age passes kAllLabel alone.
    return ageFilter == kAllLabel || clientAgeGroup(item.client, today) == ageFilter;
}

} // namespace tz::clients
