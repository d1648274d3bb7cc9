#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace tz::security {

// What the secure store says when the desktop has no password store to keep secrets in.
inline const QString kMissingPasswordStoreText =
    QStringLiteral("Не найдено хранилище паролей: запустите службу ключей (gnome-keyring или KWallet) и "
                   "попробуйте снова");

// The encrypted per-user key-value store for secrets (sync credentials, the AI key). Values
// never reach a log line or an error text. Every operation throws on failure: tz::Error with
// kMissingPasswordStoreText when there is no password store, AppException otherwise.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The stored text, or none when the key holds nothing.
    virtual QCoro::Task<std::optional<QString>> get(QString key) = 0;
    virtual QCoro::Task<void> set(QString key, QString value) = 0;
    // A missing key is no error.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The operating system's keyring (Secret Service on Linux) under the service "TiderestZizoz".
// Where the Secret Service has no default collection, a write goes into the one it has (see
// secretservice.h); a secret is never kept in the clear.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("TiderestZizoz"));

    QCoro::Task<std::optional<QString>> get(QString key) override;
    QCoro::Task<void> set(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

} // namespace tz::security
