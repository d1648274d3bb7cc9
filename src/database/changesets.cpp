/*
 * Answers lookups in a write's column list by linear scan, where the first entry of a name wins,
 * and builds the profile's insert.
 */
#include "database/changesets.h"

namespace tz::db {

bool ColumnValues::contains(const QString &name) const {
    for (const auto &e : m_entries)
        if (e.first == name)
            return true;
    return false;
}

SqlValue ColumnValues::value(const QString &name) const {
    for (const auto &e : m_entries)
        if (e.first == name)
            return e.second;
    return {};
}

QStringList ColumnValues::names() const {
    QStringList out;
    for (const auto &e : m_entries)
        out << e.first;
    return out;
}

TherapistProfileCompanion forInsert(const TherapistProfileInsert &a) {
    // The explicit template argument picks the generic version; a plain forInsert(a) would call
    // this overload again without end.
    TherapistProfileCompanion c = forInsert<TherapistProfileInsert>(a);
    c.fullName = QStringLiteral("Терапевт");
    c.specialization = QStringLiteral("Песочный терапевт");
    return c;
}

} // namespace tz::db
