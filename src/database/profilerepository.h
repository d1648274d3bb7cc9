#pragma once

#include "database/practicedatabase.h"

#include <QFuture>
#include <memory>
#include <optional>

namespace tz::db {

// The single therapist profile, the row of therapist_profile with id 1.
class ProfileRepository {
public:
    explicit ProfileRepository(std::shared_ptr<PracticeDatabase> db) : m_db(std::move(db)) {}

    static constexpr qint64 profileId = 1;

    QFuture<std::optional<TherapistProfileData>> getProfile();
    Watch<std::optional<TherapistProfileData>> *watchProfile(QObject *parent);
    // Writes the given fields to row 1 with a fresh updated_at; creates the row from them and
    // the column defaults when it is missing.
    QFuture<bool> saveProfile(const TherapistProfileCompanion &changes);
    QFuture<bool> savePin(const QString &pin);

    // changes with id 1 and the given updated_at; every other field as it is in changes.
    static TherapistProfileCompanion asSingletonProfile(const TherapistProfileCompanion &changes,
                                                        const Value<QString> &updatedAt);

private:
    std::shared_ptr<PracticeDatabase> m_db;
};

} // namespace tz::db
