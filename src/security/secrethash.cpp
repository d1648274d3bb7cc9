/*
 * Turns secrets into Argon2id strings with libsodium and compares entered text with stored values
 * in either form. The blocking functions do the work, and their async forms run them on Qt's
 * thread pool. The checkStored functions choose the comparison by the stored text's prefix and
 * report which form matched; they write nothing, so replacing an old value is left to the caller.
 */
#include "security/secrethash.h"

#include "core/errors.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtConcurrent>
#include <mutex>
#include <sodium.h>

namespace tz::security {

namespace {

// Pool threads can arrive here together, hence call_once. sodium_init gives 0 on success, 1 when
// already initialised and -1 on failure; a failure is remembered, so later calls throw without
// another try.
void ensureSodium() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready)
        throw AppException(QStringLiteral("Не удалось инициализировать криптографическую библиотеку"));
}

// Holds the secret's UTF-8 bytes and wipes them when done.
class SecretBytes {
public:
    explicit SecretBytes(const QString &s) : m_bytes(s.toUtf8()) {}
    // sodium_memzero is not optimised away as a plain memset before a free may be. Keep the array
    // unshared: non-const data() would detach and wipe only a new copy.
    ~SecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    const char *data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

} // namespace

bool isArgon2Hash(const QString &stored) { return stored.startsWith(QStringLiteral("$argon2id$")); }

QString hashSecret(const QString &secret) {
    ensureSodium();
    SecretBytes bytes(secret);
    // The buffer size includes the terminating zero, at which fromLatin1 stops. Each call draws a
    // new salt, so two hashes of one secret differ and only verifySecret can compare them.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, bytes.data(), bytes.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw AppException(QStringLiteral("Недостаточно памяти для защиты пароля"));
    return QString::fromLatin1(out);
}

bool verifySecret(const QString &argon2Hash, const QString &secret) {
    ensureSodium();
    const QByteArray hash = argon2Hash.toLatin1();
    SecretBytes bytes(secret);
    // The salt and cost limits are read from the hash string, so changing the limits in hashSecret
    // leaves stored hashes verifiable. A malformed string gives false.
    return crypto_pwhash_str_verify(hash.constData(), bytes.data(), bytes.size()) == 0;
}

// (Each co_await stands in a statement of its own: the awaited task is named first, so no
// temporary of a larger expression has to live across the suspension.)
QCoro::Task<QString> hashSecretAsync(QString secret) {
    // The lambda copies the secret for the pool thread; an exception from hashSecret comes back
    // through the future at the co_await.
    QFuture<QString> work = QtConcurrent::run([secret] { return hashSecret(secret); });
    const QString hash = co_await work;
    co_return hash;
}

QCoro::Task<bool> verifySecretAsync(QString argon2Hash, QString secret) {
    QFuture<bool> work = QtConcurrent::run([argon2Hash, secret] { return verifySecret(argon2Hash, secret); });
    const bool ok = co_await work;
    co_return ok;
}

QString hashMasterPassword(const QString &password, const QString &salt) {
    return QString::fromLatin1(
        QCryptographicHash::hash((password + salt).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString generateSalt() {
    QByteArray bytes(16, Qt::Uninitialized);
    // bounded excludes its upper end, so each byte is 0 to 255.
    for (char &b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64());
}

QCoro::Task<SecretCheck> checkStoredPin(QString stored, QString entered) {
    if (isArgon2Hash(stored)) {
        auto verifying = verifySecretAsync(stored, entered);
        const bool ok = co_await verifying;
        co_return ok ? SecretCheck::Match : SecretCheck::Mismatch;
    }
    co_return stored == entered ? SecretCheck::MatchOldForm : SecretCheck::Mismatch;
}

bool isMasterPasswordSet(const std::optional<QString> &hash, const std::optional<QString> &salt) {
    return hash && salt && !hash->isEmpty() && !salt->isEmpty();
}

QCoro::Task<SecretCheck> checkStoredMasterPassword(std::optional<QString> hash, std::optional<QString> salt,
                                                   QString password) {
    if (!isMasterPasswordSet(hash, salt))
        co_return SecretCheck::Mismatch;
    if (isArgon2Hash(*hash)) {
        auto verifying = verifySecretAsync(*hash, password);
        const bool ok = co_await verifying;
        co_return ok ? SecretCheck::Match : SecretCheck::Mismatch;
    }
    // The comparison is case-sensitive and toHex writes lower case, so a digest stored in upper
    // case would not match.
    co_return hashMasterPassword(password, *salt) == *hash ? SecretCheck::MatchOldForm : SecretCheck::Mismatch;
}

} // namespace tz::security
