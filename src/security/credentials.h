#pragma once

#include "core/delay.h"
#include "core/filesystem.h"
#include "database/databasemanager.h"
#include "database/profilerepository.h"

#include <QCoroTask>
#include <memory>

namespace tz::security {

// The PIN and the master password of the profile row. Values in the older forms are accepted
// and rewritten as Argon2id strings after their first successful check (see secrethash.h).
// The repository is taken by value (it is only a handle), so that a database reload during a
// wait cannot leave it dangling.

// Whether the entered PIN opens the application: the profile's PIN, or the default PIN
// (preference security/default_pin) when there is no profile row. No trimming. A failing read
// reaches the caller.
QCoro::Task<bool> checkPin(db::ProfileRepository repository, QString entered);
// Stores the PIN in the Argon2id form (creating the profile row when missing).
QCoro::Task<void> storePin(db::ProfileRepository repository, QString pin);
// A PIN kept in the clear (an older database) is stored in the Argon2id form; nothing else
// changes. A failing write is logged and leaves the old form, which checkPin still upgrades.
QCoro::Task<void> storePlainPinHashed(db::ProfileRepository repository);
// The open hook that runs storePlainPinHashed on every newly opened handle: a database from
// elsewhere (an old file, a restore, a download) may hold the PIN in the clear, and it is stored
// in its hashed form before anything copies the file.
db::DatabaseManager::OpenHook pinUpgradeHook();
// A DatabaseManager with pinUpgradeHook as its first open hook: the one every part of the
// program uses.
std::shared_ptr<db::DatabaseManager> makeDatabaseManager(std::shared_ptr<FileSystem> fs = realFileSystem(),
                                                         std::shared_ptr<Delay> delay = timerDelay(),
                                                         NowSource clock = systemNow);
// Exactly four ASCII digits.
bool isValidPin(const QString &pin);

// The shortest master password, counted after trimming.
inline constexpr int kMinMasterPasswordLength = 8;

// Whether the password matches the master password. No, without looking at the stored value,
// for a password shorter than kMinMasterPasswordLength after trimming (an older release could
// store the hash of an empty one); no when none is set.
QCoro::Task<bool> checkMasterPassword(db::ProfileRepository repository, QString password);
// Stores the password in the Argon2id form; master_password_salt then holds kArgon2SaltMarker.
QCoro::Task<void> setMasterPassword(db::ProfileRepository repository, QString password);

} // namespace tz::security
