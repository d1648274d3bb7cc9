/*
 * Reads and writes the therapist profile, a single row under a fixed id. Reading and watching
 * share one select. A write takes its stamp before the request starts and hands over two change
 * sets, one to update the row and one to create it if it is missing; both steps run inside the
 * same request.
 */
#include "database/profilerepository.h"

#include "core/clock.h"
#include "core/preferences.h"
#include "database/repository.h"

namespace tz::db {

using namespace repo;

namespace {

Select profileRow() {
    return std::move(Select::from<TherapistProfileData>().where(col(&TherapistProfileData::id) ==
                                                                SqlValue(ProfileRepository::profileId)));
}

// The update of row 1, and the row made from the same fields when there is none.
bool updateOrCreate(SqlExecutor &ex, const TherapistProfileCompanion &update, const TherapistProfileCompanion &create) {
    // SQLite counts a matched row as changed even when its values stay the same, so zero means
    // that the row is missing.
    if (ex.update(update, col(&TherapistProfileData::id) == SqlValue(ProfileRepository::profileId)) == 0)
        ex.insert(create, InsertMode::InsertOrReplace);
    return true;
}

} // namespace

QFuture<std::optional<TherapistProfileData>> ProfileRepository::getProfile() {
    return getRow<TherapistProfileData>(*m_db, profileRow());
}

Watch<std::optional<TherapistProfileData>> *ProfileRepository::watchProfile(QObject *parent) {
    return watchRow<TherapistProfileData>(*m_db, profileRow(), parent);
}

TherapistProfileCompanion ProfileRepository::asSingletonProfile(const TherapistProfileCompanion &changes,
                                                                const Value<QString> &updatedAt) {
    TherapistProfileCompanion out = changes;
    // Replaces any id the caller set, so a save cannot reach another row.
    out.id = profileId;
    out.updatedAt = updatedAt;
    return out;
}

QFuture<bool> ProfileRepository::saveProfile(const TherapistProfileCompanion &changes) {
    const TherapistProfileCompanion row = asSingletonProfile(changes, m_db->stamp());
    // A row made anew opens with the configured default PIN, as a new database does, not with
    // the column's built-in one.
    TherapistProfileCompanion create = row;
    // Only the row to create gets the default. The update leaves an absent PIN out, so saving
    // other fields keeps the stored one.
    if (!create.pinCode.present())
        create.pinCode = defaultPin();
    return m_db->run([row, create](SqlExecutor &ex) { return updateOrCreate(ex, row, create); });
}

QFuture<bool> ProfileRepository::savePin(const QString &pin) {
    const QString now = m_db->stamp();
    TherapistProfileCompanion update;
    update.pinCode = pin;
    update.updatedAt = now;
    TherapistProfileCompanion create = forInsert(TherapistProfileInsert{pin, now});
    // Without the fixed id the new row could get another number, and getProfile() would not find
    // it.
    create.id = profileId;
    return m_db->run([update, create](SqlExecutor &ex) { return updateOrCreate(ex, update, create); });
}

} // namespace tz::db
