#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace tz::security {

// How the PIN and the master password are kept: Argon2id strings ("$argon2id$..."). Older
// databases hold a plain PIN and, for the master password, a SHA-256 hex digest of the
// password followed by its salt text; both are still accepted and replaced after their first
// successful check.

// The value of master_password_salt beside an Argon2id hash (the salt lives inside the hash).
inline const QString kArgon2SaltMarker = QStringLiteral("argon2id");

// True when the stored text is an Argon2id string.
bool isArgon2Hash(const QString &stored);

// Argon2id string of the secret's UTF-8 bytes (interactive limits). Blocks for a noticeable
// time: use the async form on the window thread.
QString hashSecret(const QString &secret);
bool verifySecret(const QString &argon2Hash, const QString &secret);
// The same on a pool thread, so that the window does not freeze.
QCoro::Task<QString> hashSecretAsync(QString secret);
QCoro::Task<bool> verifySecretAsync(QString argon2Hash, QString secret);

// The older master-password form: SHA-256 of the UTF-8 bytes of password + salt text, 64
// lower-case hex digits.
QString hashMasterPassword(const QString &password, const QString &salt);
// 16 secure random bytes in standard Base64 with padding (24 characters).
QString generateSalt();

enum class SecretCheck {
    Mismatch,
    Match,        // an Argon2id value matched
    MatchOldForm, // an older value matched: the caller stores the Argon2id form
};

// A stored PIN (Argon2id or plain text, compared exactly as entered).
QCoro::Task<SecretCheck> checkStoredPin(QString stored, QString entered);
// Whether the profile holds a master password: both columns given and not empty.
bool isMasterPasswordSet(const std::optional<QString> &hash, const std::optional<QString> &salt);
// A stored master password; none set never matches.
QCoro::Task<SecretCheck> checkStoredMasterPassword(std::optional<QString> hash, std::optional<QString> salt,
                                                   QString password);

} // namespace tz::security
