/*
 * Checks, stores and upgrades the PIN and the master password of the profile row. A check reads
 * the row, has the stored value compared with the entered text, and on MatchOldForm waits for the
 * Argon2id rewrite before it answers. A failing upgrade write is logged and dropped, while
 * storePin and setMasterPassword let such an exception reach their caller. makeDatabaseManager
 * ties the PIN upgrade to the opening of a database, so that it does not depend on somebody
 * entering the PIN.
 */
#include "security/credentials.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "security/secrethash.h"

#include <QCoroFuture>

namespace tz::security {

namespace {

// An old-form value has matched: store the Argon2id form. The check itself has succeeded, so a
// failure here only leaves the old form for the next time.
QCoro::Task<void> upgradeStoredForm(db::ProfileRepository repository, db::TherapistProfileCompanion changes,
                                    QString what) {
    try {
        QFuture<bool> write = repository.saveProfile(changes);
        co_await write;
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("Не удалось обновить форму хранения ") + what + QStringLiteral(": ") + errorText(e));
    }
}

// A PIN kept in an older form, stored anew in the Argon2id form.
QCoro::Task<void> storeHashedPin(db::ProfileRepository repository, QString pin) {
    auto hashing = hashSecretAsync(pin);
    const QString hash = co_await hashing;
    db::TherapistProfileCompanion changes;
    changes.pinCode = hash;
    const QString what = QStringLiteral("PIN-кода");
    auto upgrading = upgradeStoredForm(repository, changes, what);
    co_await upgrading;
}

// Both columns are set together because isMasterPasswordSet wants both non-empty: a hash beside a
// missing salt text would count as no password at all.
db::TherapistProfileCompanion masterPasswordChanges(const QString &argon2Hash) {
    db::TherapistProfileCompanion changes;
    changes.masterPasswordHash = std::optional<QString>(argon2Hash);
    changes.masterPasswordSalt = std::optional<QString>(kArgon2SaltMarker);
    return changes;
}

} // namespace

// The range test admits '0' to '9' only, where QChar::isDigit would also take digits of other
// scripts. "0042" passes, "12a4" stops at its third character and "123" at the length.
bool isValidPin(const QString &pin) {
    if (pin.size() != 4)
        return false;
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QCoro::Task<bool> checkPin(db::ProfileRepository repository, QString entered) {
    QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await read;
    if (!profile)
        co_return entered == defaultPin();
    auto checking = checkStoredPin(profile->pinCode, entered);
    const SecretCheck check = co_await checking;
    // On MatchOldForm the entered text equals the stored PIN, so it can be hashed in its place.
    if (check == SecretCheck::MatchOldForm) {
        auto upgrading = storeHashedPin(repository, entered);
        co_await upgrading;
    }
    co_return check != SecretCheck::Mismatch;
}

QCoro::Task<void> storePlainPinHashed(db::ProfileRepository repository) {
    QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await read;
    // An Argon2id string must not be hashed again, or the string itself would become the PIN.
    if (!profile || profile->pinCode.isEmpty() || isArgon2Hash(profile->pinCode))
        co_return;
    auto upgrading = storeHashedPin(repository, profile->pinCode);
    co_await upgrading;
}

QCoro::Task<void> storePin(db::ProfileRepository repository, QString pin) {
    auto hashing = hashSecretAsync(pin);
    const QString hash = co_await hashing;
    QFuture<bool> write = repository.savePin(hash);
    co_await write;
}

QCoro::Task<bool> checkMasterPassword(db::ProfileRepository repository, QString password) {
    // Trimming serves the length test only; the comparison takes the password as typed. Seven
    // letters between two spaces count as 7 and are refused, while eight letters and a trailing
    // space pass and are compared with that space.
    if (password.trimmed().size() < kMinMasterPasswordLength)
        co_return false;
    QFuture<std::optional<db::TherapistProfileData>> read = repository.getProfile();
    const std::optional<db::TherapistProfileData> profile = co_await read;
    if (!profile)
        co_return false;
    auto checking = checkStoredMasterPassword(profile->masterPasswordHash, profile->masterPasswordSalt, password);
    const SecretCheck check = co_await checking;
    if (check == SecretCheck::MatchOldForm) {
        auto hashing = hashSecretAsync(password);
        const QString hash = co_await hashing;
        const db::TherapistProfileCompanion changes = masterPasswordChanges(hash);
        const QString what = QStringLiteral("мастер-пароля");
        auto upgrading = upgradeStoredForm(repository, changes, what);
        co_await upgrading;
    }
    co_return check != SecretCheck::Mismatch;
}

QCoro::Task<void> setMasterPassword(db::ProfileRepository repository, QString password) {
    auto hashing = hashSecretAsync(password);
    const QString hash = co_await hashing;
    const db::TherapistProfileCompanion changes = masterPasswordChanges(hash);
    QFuture<bool> write = repository.saveProfile(changes);
    co_await write;
}

// The lambda is not a coroutine itself: the repository is a by-value parameter of
// storePlainPinHashed and so lives in that coroutine's frame through its waits.
db::DatabaseManager::OpenHook pinUpgradeHook() {
    return [](std::shared_ptr<db::PracticeDatabase> handle) {
        return storePlainPinHashed(db::ProfileRepository(handle));
    };
}

std::shared_ptr<db::DatabaseManager> makeDatabaseManager(std::shared_ptr<FileSystem> fs, std::shared_ptr<Delay> delay,
                                                         NowSource clock) {
    auto manager = std::make_shared<db::DatabaseManager>(std::move(fs), std::move(delay), std::move(clock));
    // Added before any caller gets the manager, so no caller can open a database ahead of the
    // hook.
    manager->addOpenHook(pinUpgradeHook());
    return manager;
}

} // namespace tz::security
