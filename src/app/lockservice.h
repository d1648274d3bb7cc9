#pragma once

#include "database/errors.h"
#include "database/profilerepository.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

namespace tz::app {

// An error that the platform's biometric prompt reports, with its message.
class PlatformAuthError : public Error {
public:
    using Error::Error;
    const QString &message() const { return text(); }
};

// The platform's biometric prompt.
class PlatformAuthenticator {
public:
    virtual ~PlatformAuthenticator() = default;
    virtual QCoro::Task<bool> isAvailable() = 0;
    // The prompt's answer; throws PlatformAuthError for an error the prompt reports.
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// This platform has no biometric prompt: never available, never confirms.
std::shared_ptr<PlatformAuthenticator> noBiometricPrompt();

// Whether the application is locked, and the error text of the PIN screen. Every operation
// notifies (changed) once after it has set its fields. The profile is read through the
// repository the caller passes, i.e. on the database that is open at the moment of the call.
class LockService : public QObject {
    Q_OBJECT
public:
    static const QString wrongPinText;            // "Неверный PIN-код."
    static const QString wrongMasterPasswordText; // "Неверный Мастер-пароль."
    static const QString invalidPinText;          // the new PIN is not four digits
    static const QString biometricUnavailableText;
    static const QString biometricFailedText;
    static const QString authReason;

    explicit LockService(std::shared_ptr<PlatformAuthenticator> authenticator = noBiometricPrompt(),
                         QObject *parent = nullptr);

    bool isUnlocked() const { return m_unlocked; }
    QString errorMessage() const { return m_errorMessage; }

    void lock();
    // Unlocks with the profile's PIN (the default PIN when there is no profile row). A failing
    // read is logged and unlocks nothing.
    QCoro::Task<bool> verifyPin(QString pin, db::ProfileRepository repository);
    // Sets a new PIN and unlocks, only when the master password verifies and the new PIN is four
    // digits; otherwise sets the error text and returns false. A failing write reaches the caller.
    QCoro::Task<bool> resetPin(QString masterPassword, QString newPin, db::ProfileRepository repository);
    QCoro::Task<bool> verifyMasterPassword(QString password, db::ProfileRepository repository);
    QCoro::Task<bool> isBiometricAvailable();
    QCoro::Task<bool> authenticateWithBiometrics();

signals:
    void changed();

private:
    void setState(bool unlocked, const QString &error);
    void setError(const QString &error);

    std::shared_ptr<PlatformAuthenticator> m_authenticator;
    bool m_unlocked = false;
    QString m_errorMessage;
};

} // namespace tz::app
