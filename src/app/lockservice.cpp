#include "lockservice.h"

#include "database/clock.h"
#include "database/credentials.h"
#include "database/errors.h"

namespace tz::app {

namespace {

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

LockService::LockService(std::shared_ptr<PlatformAuthenticator> authenticator, QObject *parent)
    : QObject(parent), m_authenticator(std::move(authenticator)) {}

void LockService::setState(bool unlocked, const QString &error) {
    m_unlocked = unlocked;
    m_errorMessage = error;
    emit changed();
}

void LockService::setError(const QString &error) {
    m_errorMessage = error;
    emit changed();
}

void LockService::lock() { setState(false, QString()); }

// Each co_await stands in a statement of its own (g++ 12 mishandles temporaries around an await
// inside a larger expression).
QCoro::Task<bool> LockService::verifyPin(QString pin, db::ProfileRepository repository) {
    bool ok = false;
    try {
        auto checking = db::checkPin(repository, pin);
        ok = co_await checking;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Ошибка при получении PIN-кода из БД: ") + errorText(e));
        setError(wrongPinText);
        co_return false;
    }
    if (ok)
        setState(true, QString());
    else
        setError(wrongPinText);
    co_return ok;
}

QCoro::Task<bool> LockService::resetPin(QString masterPassword, QString newPin, db::ProfileRepository repository) {
    auto checking = db::checkMasterPassword(repository, masterPassword);
    const bool passwordOk = co_await checking;
    if (!passwordOk) {
        setError(wrongMasterPasswordText);
        co_return false;
    }
    if (!db::isValidPin(newPin)) {
        setError(invalidPinText);
        co_return false;
    }
    auto storing = db::storePin(repository, newPin);
    co_await storing;
    setState(true, QString());
    co_return true;
}

QCoro::Task<bool> LockService::verifyMasterPassword(QString password, db::ProfileRepository repository) {
    auto checking = db::checkMasterPassword(repository, password);
    const bool ok = co_await checking;
    setError(ok ? QString() : wrongMasterPasswordText);
    co_return ok;
}

QCoro::Task<bool> LockService::isBiometricAvailable() {
    auto asking = m_authenticator->isAvailable();
    const bool available = co_await asking;
    co_return available;
}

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
        const QString reason = authReason;
        auto authenticating = m_authenticator->authenticate(reason);
        confirmed = co_await authenticating;
    } catch (const PlatformAuthError &e) {
        setError(QStringLiteral("Ошибка биометрии: ") + e.message());
        co_return false;
    }
    if (confirmed) {
        m_unlocked = true;
        emit changed();
    } else {
        setError(biometricFailedText);
    }
    co_return confirmed;
}

} // namespace tz::app
