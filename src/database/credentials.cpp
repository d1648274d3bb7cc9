/*
 * Checks and stores a four-digit PIN and a master password, both kept as hashes in the profile.
 * Each check reads the profile, compares the entered text with the stored value, and on a match in
 * the old form hashes that text again and writes it back before answering. The store functions
 * hash first and write after, so the plain text never goes to the repository.
 */
#include "credentials.h"

#include "clock.h"
#include "errors.h"
#include "preferences.h"
#include "secrethash.h"

#include <QCoroFuture>

namespace tz::db {

namespace {

// An old-form value has matched: store the Argon2id form. The check itself has succeeded, so a
// failure here only leaves the old form for the next time.
QCoro::Task<void> upgradeStoredForm(ProfileRepository repository, TherapistProfileCompanion changes, QString what) {
    try {
        QFuture<bool> write = repository.saveProfile(changes);
        co_await write;
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("Не удалось обновить форму хранения ") + what + QStringLiteral(": ") + errorText(e));
    }
}

// Hash and salt marker travel in one change set, so a new hash is never saved beside the salt of
// an old one.
TherapistProfileCompanion masterPasswordChanges(const QString &argon2Hash) {
    TherapistProfileCompanion changes;
    changes.masterPasswordHash = std::optional<QString>(argon2Hash);
    changes.masterPasswordSalt = std::optional<QString>(kArgon2SaltMarker);
    return changes;
}

} // namespace

bool isValidPin(const QString &pin) {
    if (pin.size() != 4)
        return false;
    // The range test takes ASCII digits only, where QChar::isDigit would also take digits of other
    // scripts: "12a4" fails at its third character.
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Parameters are taken by value because the coroutine uses them after suspending, when a caller's
// temporaries may be gone.
QCoro::Task<bool> checkPin(ProfileRepository repository, QString entered) {
    QFuture<std::optional<TherapistProfileData>> read = repository.getProfile();
    const std::optional<TherapistProfileData> profile = co_await read;
    if (!profile)
        co_return entered == defaultPin();
    const SecretCheck check = co_await checkStoredPin(profile->pinCode, entered);
    if (check == SecretCheck::MatchOldForm) {
        const QString hash = co_await hashSecretAsync(entered);
        TherapistProfileCompanion changes;
        changes.pinCode = hash;
        const QString what = QStringLiteral("PIN-кода");
        co_await upgradeStoredForm(repository, changes, what);
    }
    // A match in the old form counts as success too, whether or not its upgrade was written.
    co_return check != SecretCheck::Mismatch;
}

QCoro::Task<void> storePin(ProfileRepository repository, QString pin) {
    const QString hash = co_await hashSecretAsync(pin);
    QFuture<bool> write = repository.savePin(hash);
    co_await write;
}

QCoro::Task<bool> checkMasterPassword(ProfileRepository repository, QString password) {
    // Trimming serves only the length test: "  abc  " counts as 3, yet all seven characters are
    // compared and hashed.
    if (password.trimmed().size() < kMinMasterPasswordLength)
        co_return false;
    QFuture<std::optional<TherapistProfileData>> read = repository.getProfile();
    const std::optional<TherapistProfileData> profile = co_await read;
    if (!profile)
        co_return false;
    const SecretCheck check =
        co_await checkStoredMasterPassword(profile->masterPasswordHash, profile->masterPasswordSalt, password);
    if (check == SecretCheck::MatchOldForm) {
        const QString hash = co_await hashSecretAsync(password);
        const TherapistProfileCompanion changes = masterPasswordChanges(hash);
        const QString what = QStringLiteral("мастер-пароля");
        co_await upgradeStoredForm(repository, changes, what);
    }
    co_return check != SecretCheck::Mismatch;
}

// Expects a password that meets kMinMasterPasswordLength once trimmed, since checkMasterPassword
// turns shorter ones down before reading the profile.
QCoro::Task<void> setMasterPassword(ProfileRepository repository, QString password) {
    const QString hash = co_await hashSecretAsync(password);
    const TherapistProfileCompanion changes = masterPasswordChanges(hash);
    QFuture<bool> write = repository.saveProfile(changes);
    co_await write;
}

} // namespace tz::db
