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

ClientsCompanion forInsert(const ClientInsert &a) {
    ClientsCompanion c;
    c.fullName = a.fullName;
    c.createdAt = a.createdAt;
    c.updatedAt = a.updatedAt;
    c.dateOfBirth = a.dateOfBirth;
    c.phone = a.phone;
    c.email = a.email;
    c.notes = a.notes;
    c.primaryRequest = a.primaryRequest;
    c.firstContactDate = a.firstContactDate;
    c.therapyStatus = a.therapyStatus;
    c.isSystem = a.isSystem;
    return c;
}

SessionsCompanion forInsert(const SessionInsert &a) {
    SessionsCompanion c;
    c.clientId = a.clientId;
    c.sessionDate = a.sessionDate;
    c.createdAt = a.createdAt;
    c.updatedAt = a.updatedAt;
    c.startTime = a.startTime;
    c.endTime = a.endTime;
    c.durationMinutes = a.durationMinutes;
    c.sessionCost = a.sessionCost;
    c.isConflicted = a.isConflicted;
    c.status = a.status;
    c.eventType = a.eventType;
    c.title = a.title;
    c.linkedClientId = a.linkedClientId;
    c.therapyNotes = a.therapyNotes;
    return c;
}

ImagesCompanion forInsert(const ImageInsert &a) {
    ImagesCompanion c;
    c.sessionId = a.sessionId;
    c.filePath = a.filePath;
    c.originalFilename = a.originalFilename;
    c.createdAt = a.createdAt;
    c.updatedAt = a.updatedAt;
    c.categoryId = a.categoryId;
    return c;
}

CategoriesCompanion forInsert(const CategoryInsert &a) {
    CategoriesCompanion c;
    c.name = a.name;
    c.description = a.description;
    c.colorHex = a.colorHex;
    return c;
}

TherapistProfileCompanion forInsert(const TherapistProfileInsert &a) {
    TherapistProfileCompanion c;
    c.fullName = QStringLiteral("Терапевт");
    c.specialization = QStringLiteral("Песочный терапевт");
    c.pinCode = a.pinCode;
    c.updatedAt = a.updatedAt;
    return c;
}

} // namespace tz::db
