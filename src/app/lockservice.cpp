/*
 * Runs the lock of the application: each secret check looks at the wait of its limiter, asks the
 * security layer, counts the result, then sets the fields and emits changed. PIN, PIN reset and
 * biometrics can unlock; a master password check alone cannot. One timer serves the waits of both
 * limiters and makes screens read errorMessage() again as the seconds run down.
 */
#include "app/lockservice.h"

#include "core/errors.h"
#include "core/logging.h"
#include "security/credentials.h"

#include <algorithm>

namespace tz::app {

namespace {

// authenticateWithBiometrics() stops at isAvailable() here and ends with the "unavailable" text,
// so its prompt step is not reached.
class NoBiometricPrompt : public PlatformAuthenticator {
public:
    QCoro::Task<bool> isAvailable() override { co_return false; }
    QCoro::Task<bool> authenticate(QString) override { co_return false; }
};

} // namespace

std::shared_ptr<PlatformAuthenticator> noBiometricPrompt() { return std::make_shared<NoBiometricPrompt>(); }

const QString LockService::wrongPinText = QStringLiteral("Неверный PIN-код.");
const QString LockService::wrongMasterPasswordText = QStringLiteral("Неверный Мастер-пароль.");
const QString LockService::invalidPinText = QStringLiteral("PIN-код должен состоять из 4 цифр.");
const QString LockService::biometricUnavailableText =
    QStringLiteral("Биометрия недоступна. Пожалуйста, введите PIN-код.");
const QString LockService::biometricFailedText = QStringLiteral("Аутентификация отменена или не удалась.");
const QString LockService::authReason = QStringLiteral("Подтвердите личность для доступа к базе клиентов Tiderest");
const QString LockService::pinAttemptsKey = QStringLiteral("security/wrong_pins");
const QString LockService::masterPasswordAttemptsKey = QStringLiteral("security/wrong_master_passwords");

LockService::LockService(std::shared_ptr<PlatformAuthenticator> authenticator, NowSource now, QObject *parent)
    : QObject(parent), m_authenticator(std::move(authenticator)), m_pinAttempts(pinAttemptsKey, now),
      m_masterAttempts(masterPasswordAttemptsKey, now) {
    // Single shot, because the delay is worked out afresh for each tick and so follows the clock.
    m_waitTicker.setSingleShot(true);
    connect(&m_waitTicker, &QTimer::timeout, this, [this] {
        // At the end of the wait this leaves the timer stopped, and the signal below still goes
        // out once, so the screen can drop the countdown.
        scheduleWaitTick();
        emit changed();
    });
    // A wait begun before a restart goes on.
    scheduleWaitTick();
}

QString LockService::errorMessage() const {
    // Read once, so that the test and the text use the same value. The countdown only covers
    // m_errorMessage, which shows again after the wait.
    const qint64 wait = pinWaitMs();
    return wait > 0 ? retryWaitText(wait) : m_errorMessage;
}

// The longer wait drives the timer, so it runs until both are over. With 29,500 ms left the screen
// shows 30 s, and (29500 - 1) % 1000 + 1 = 500 ms later it shows 29. The floor of 100 ms avoids a
// burst of very short timers.
void LockService::scheduleWaitTick() {
    const qint64 wait = std::max(pinWaitMs(), masterPasswordWaitMs());
    if (wait <= 0) {
        m_waitTicker.stop();
        return;
    }
    // Until the shown number of seconds drops (the end of the wait included).
    m_waitTicker.start(int(std::max<qint64>((wait - 1) % 1000 + 1, 100)));
}

// Clears counts and timer only; the callers set m_unlocked and notify afterwards, so listeners no
// longer find a countdown in errorMessage().
void LockService::unlocked() {
    m_pinAttempts.reset();
    m_masterAttempts.reset();
    scheduleWaitTick();
}

void LockService::setState(bool unlocked, const QString &error) {
    m_unlocked = unlocked;
    m_errorMessage = error;
    emit changed();
}

void LockService::setError(const QString &error) {
    m_errorMessage = error;
    emit changed();
}

// Leaves both counts alone: locking does not shorten a running wait.
void LockService::lock() { setState(false, QString()); }

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension.
QCoro::Task<bool> LockService::verifyPin(QString pin, db::ProfileRepository repository) {
    // No field changes here; the signal makes the screen fetch the countdown.
    if (pinWaitMs() > 0) {
        emit changed();
        co_return false;
    }
    bool ok = false;
    try {
        auto checking = security::checkPin(repository, pin);
        ok = co_await checking;
    } catch (const std::exception &e) {
        // The user sees the same text as for a wrong PIN; only the log tells the two apart.
        logLine(lcApp, QStringLiteral("Ошибка при получении PIN-кода из БД: ") + errorText(e));
        setError(wrongPinText);
        co_return false;
    }
    if (ok) {
        unlocked();
        setState(true, QString());
    } else {
        // Counted before setError() notifies: after the fifth wrong PIN in a row, listeners
        // already get the 30 s countdown instead of the wrong-PIN text.
        m_pinAttempts.recordFailure();
        scheduleWaitTick();
        setError(wrongPinText);
    }
    co_return ok;
}

QCoro::Task<bool> LockService::resetPin(QString masterPassword, QString newPin, db::ProfileRepository repository) {
    auto checking = checkMasterPasswordLimited(masterPassword, repository);
    const std::optional<bool> passwordOk = co_await checking;
    // The helper has already notified about the wait, so nothing is set here.
    if (!passwordOk)
        co_return false;
    if (!*passwordOk) {
        setError(wrongMasterPasswordText);
        co_return false;
    }
    // Checked only after the password, whose count a correct answer has already reset even if the
    // new PIN is then refused.
    if (!security::isValidPin(newPin)) {
        setError(invalidPinText);
        co_return false;
    }
    // The unlock comes after the write: if storing throws, the lock state, the error text and the
    // PIN count stay as they were.
    auto storing = security::storePin(repository, newPin);
    co_await storing;
    unlocked();
    setState(true, QString());
    co_return true;
}

QCoro::Task<bool> LockService::verifyMasterPassword(QString password, db::ProfileRepository repository) {
    auto checking = checkMasterPasswordLimited(password, repository);
    const std::optional<bool> ok = co_await checking;
    if (!ok)
        co_return false;
    setError(*ok ? QString() : wrongMasterPasswordText);
    co_return *ok;
}

// Gives nothing during a wait, otherwise whether the password matched. The error text is left to
// the callers, which word it and notify. An exception from the check passes through and counts as
// no wrong answer.
QCoro::Task<std::optional<bool>> LockService::checkMasterPasswordLimited(QString password,
                                                                        db::ProfileRepository repository) {
    if (masterPasswordWaitMs() > 0) {
        emit changed();
        co_return std::nullopt;
    }
    auto checking = security::checkMasterPassword(repository, password);
    const bool ok = co_await checking;
    if (ok) {
        m_masterAttempts.reset();
    } else {
        m_masterAttempts.recordFailure();
        scheduleWaitTick();
    }
    co_return ok;
}

QCoro::Task<bool> LockService::isBiometricAvailable() {
    auto asking = m_authenticator->isAvailable();
    const bool available = co_await asking;
    co_return available;
}

QCoro::Task<bool> LockService::requestPlatformAuthentication() {
    const QString reason = authReason;
    auto authenticating = m_authenticator->authenticate(reason);
    const bool confirmed = co_await authenticating;
    co_return confirmed;
}

// Does not look at the PIN wait, and a refused prompt adds to neither count. The old error is
// cleared first, so it does not stand on the screen while the prompt is open.
QCoro::Task<bool> LockService::authenticateWithBiometrics() {
    setError(QString());
    auto asking = isBiometricAvailable();
    const bool available = co_await asking;
    if (!available) {
        setError(biometricUnavailableText);
        co_return false;
    }
    bool confirmed = false;
    try {
        auto authenticating = requestPlatformAuthentication();
        confirmed = co_await authenticating;
    } catch (const PlatformAuthError &e) {
        // Only the prompt's own errors become text; other exceptions reach the caller.
        setError(QStringLiteral("Ошибка биометрии: ") + e.message());
        co_return false;
    }
    if (confirmed) {
        unlocked();
        m_unlocked = true;
        emit changed();
    } else {
        setError(biometricFailedText);
    }
    co_return confirmed;
}

} // namespace tz::app
