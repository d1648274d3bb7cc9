#pragma once

#include "app/attemptlimiter.h"

#include "core/errors.h"
#include "database/profilerepository.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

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
//
// Wrong PINs and wrong master passwords are limited (AttemptLimiter, counted apart): during a
// wait the answer is refused unchecked, and the service notifies every second until it ends.
// An unlock starts both counts again.
class LockService : public QObject {
    Q_OBJECT
public:
    static const QString wrongPinText;            // "Неверный PIN-код."
    static const QString wrongMasterPasswordText; // "Неверный Мастер-пароль."
    static const QString invalidPinText;          // the new PIN is not four digits
    static const QString biometricUnavailableText;
    static const QString biometricFailedText;
    static const QString authReason;

    // The waits after wrong answers count by now.
    explicit LockService(std::shared_ptr<PlatformAuthenticator> authenticator = noBiometricPrompt(),
                         NowSource now = systemNow, QObject *parent = nullptr);

    // The preference keys of the two counts.
    static const QString pinAttemptsKey;
    static const QString masterPasswordAttemptsKey;

    bool isUnlocked() const { return m_unlocked; }
    // During a PIN wait its countdown ("Повторите через N с"), otherwise the last error.
    QString errorMessage() const;
    // The last error, whether a wait runs or not.
    QString lastError() const { return m_errorMessage; }
    // Milliseconds until a PIN, or a master password, is checked again; 0 when it is now.
    qint64 pinWaitMs() const { return m_pinAttempts.remainingMs(); }
    qint64 masterPasswordWaitMs() const { return m_masterAttempts.remainingMs(); }

    void lock();
    // Unlocks with the profile's PIN (the default PIN when there is no profile row). A failing
    // read is logged and unlocks nothing (and counts as no wrong PIN). During a PIN wait: false,
    // unchecked.
    QCoro::Task<bool> verifyPin(QString pin, db::ProfileRepository repository);
    // Sets a new PIN and unlocks, only when the master password verifies and the new PIN is four
    // digits; otherwise sets the error text and returns false. A failing write reaches the caller.
    // During a master-password wait: false, unchecked, the error text unchanged (as for
    // verifyMasterPassword).
    QCoro::Task<bool> resetPin(QString masterPassword, QString newPin, db::ProfileRepository repository);
    QCoro::Task<bool> verifyMasterPassword(QString password, db::ProfileRepository repository);
    QCoro::Task<bool> isBiometricAvailable();
    QCoro::Task<bool> authenticateWithBiometrics();

signals:
    void changed();

private:
    void setState(bool unlocked, const QString &error);
    void setError(const QString &error);
    // Notifies at the next change of a running wait's seconds, and once when it ends.
    void scheduleWaitTick();
    void unlocked();
    // The prompt's answer to the unlock reason; throws PlatformAuthError like the prompt.
    QCoro::Task<bool> requestPlatformAuthentication();
    // The master password's check under its limit: none, unchecked, during a wait.
    QCoro::Task<std::optional<bool>> checkMasterPasswordLimited(QString password, db::ProfileRepository repository);

    std::shared_ptr<PlatformAuthenticator> m_authenticator;
    bool m_unlocked = false;
    QString m_errorMessage;
    AttemptLimiter m_pinAttempts;
    AttemptLimiter m_masterAttempts;
    QTimer m_waitTicker;
};

} // namespace tz::app
