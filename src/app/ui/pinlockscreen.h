#pragma once

#include "app/repositories.h"
#include "database/profilerepository.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;
class QPainter;

namespace tz::app {
class LockService;
}

namespace tz::app {

class BusyButton;
class SecretField;

// The profile repository of the database that is open at the moment of each use.
using ProfileRepositorySource = Provided<db::ProfileRepository>;
// Completes once no reload of the database is under way and the newly opened database is
// prepared (its secrets in their stored form): a PIN is checked only then.
using DatabaseSettled = std::function<QCoro::Task<void>()>;

// The four dots under "Введите PIN-код": filled in the accent colour for every digit typed.
class PinDots : public QWidget {
public:
    explicit PinDots(QWidget *parent = nullptr);
    void setFilled(int count);
    int filled() const { return m_filled; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void buildPinDot(QPainter &p, int index) const;

    int m_filled = 0;
};

// The page shown while the application is locked. The PIN is typed on the keyboard (digits of
// the main row or the keypad, Backspace); the fourth digit submits it. "Забыли PIN-код?" opens
// the reset dialog.
class PinLockScreen : public QWidget {
    Q_OBJECT
public:
    // How long a wrong PIN stays on the dots before they empty.
    static constexpr int kWrongPinClearMs = 600;
    // How long the line under the dots flashes when a digit is typed during a wait.
    static constexpr int kWaitFlashMs = 300;

    PinLockScreen(app::LockService *lock, ProfileRepositorySource profiles, QWidget *parent = nullptr);

    QString enteredPin() const { return m_enteredPin; }
    // The text under the dots: the lock's error, else the hint with the default PIN.
    QString statusText() const;
    bool statusIsError() const;
    PinDots *dots() const { return m_dots; }

    void showPinResetDialog();
    // Every check waits for it first; without one the check runs at once.
    void setDatabaseSettled(DatabaseSettled settled) { m_settled = std::move(settled); }

    static QString hintText();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void buildPinLockScreen();
    void onPinKey(QKeyEvent *e);
    void appendPinDigit(QChar digit);
    void removeLastPinDigit();
    QCoro::Task<void> submitPin(QString pin);
    void refresh();

    QPointer<app::LockService> m_lock;
    ProfileRepositorySource m_profiles;
    DatabaseSettled m_settled;
    QString m_enteredPin;
    bool m_typedDuringWait = false;
    bool m_flashing = false;
    PinDots *m_dots;
    QLabel *m_status;
};

// The content of "Восстановление доступа": the master password and the new PIN, both hidden at
// first. "Сбросить и войти" stores the new PIN and unlocks when the master password matches.
class PinResetDialog : public QWidget {
    Q_OBJECT
public:
    PinResetDialog(app::LockService *lock, ProfileRepositorySource profiles, DatabaseSettled settled = {},
                   QWidget *parent = nullptr);

    SecretField *masterPasswordField() const { return m_password; }
    // The countdown under the button while wrong master passwords make the dialog wait; empty
    // otherwise.
    QString waitText() const;

    // What the button does; started without being awaited.
    QCoro::Task<void> resetPinWithMasterPassword();

private:
    void buildPinResetDialog();
    void refreshWait();

    QPointer<app::LockService> m_lock;
    ProfileRepositorySource m_profiles;
    DatabaseSettled m_settled;
    SecretField *m_password;
    SecretField *m_pin;
    BusyButton *m_button;
    QLabel *m_wait;
};

} // namespace tz::app
