/*
 * Converts between a client row and the editor's list of texts, and works out what an edit
 * changed. The list is addressed by position, so both directions have to keep the same order.
 */
#include "clients/clientfields.h"

#include "database/changedcolumns.h"

namespace tz::clients {

namespace {
std::optional<QString> optionalText(const QString &text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}
} // namespace

// The fields are named in the record's order, not the form's, so the indexes jump: the birth date
// is t[2] and the phone t[1].
db::NewClientFields clientFieldsFromTexts(const QStringList &t) {
    Q_ASSERT(t.size() == kClientFieldCount);
    return db::NewClientFields{.fullName = t[0].trimmed(),
                               .dateOfBirth = optionalText(t[2]),
                               .phone = optionalText(t[1]),
                               .email = optionalText(t[3]),
                               .primaryRequest = optionalText(t[5]),
                               .firstContactDate = optionalText(t[4]),
                               .notes = optionalText(t[6])};
}

// Both lists get the same trimming and NULL rule before the comparison, so a phone changed from ""
// to "  " is no change.
db::ClientsCompanion clientFieldChanges(const QStringList &opened, const QStringList &typed) {
    return db::changedColumns(db::clientCardColumns(clientFieldsFromTexts(opened)),
                              db::clientCardColumns(clientFieldsFromTexts(typed)));
}

QStringList clientFieldTexts(const db::Client &c) {
    return {c.fullName,
            c.phone.value_or(QString()),
            c.dateOfBirth.value_or(QString()),
            c.email.value_or(QString()),
            c.firstContactDate.value_or(QString()),
            c.primaryRequest.value_or(QString()),
            c.notes.value_or(QString())};
}

} // namespace tz::clients
