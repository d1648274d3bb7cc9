#pragma once

#include "database/clientrepository.h"

#include <QStringList>

namespace tz::clients {

// The editor's seven texts in their order on the form: name, phone, birth date, e-mail, first
// contact date, primary request, notes.
inline constexpr int kClientFieldCount = 7;
// Trimmed; an empty optional text becomes NULL.
db::NewClientFields clientFieldsFromTexts(const QStringList &texts);
// The texts the form starts with for a row (NULL: empty).
QStringList clientFieldTexts(const db::Client &client);
// The card columns whose value the typed texts change against the texts the form opened with:
// what an edit writes, so that a column changed elsewhere meanwhile keeps its new value.
db::ClientsCompanion clientFieldChanges(const QStringList &opened, const QStringList &typed);

} // namespace tz::clients
