/*
 * Shows the locked page and turns key presses into a four-digit PIN that the lock service checks.
 * Digits collect in m_enteredPin; the fourth starts submitPin(), which waits for the database to
 * settle, fetches the repository and asks the lock to verify. Dots, text and colours are derived
 * in refresh() from the typed digits and the lock's state, which also runs whenever the lock
 * reports a change. The reset dialog takes the same path with the master password and a new PIN.
 * These coroutines run detached, so after a wait they check that whatever they touch next still
 * exists.
 */
#include "app/ui/pinlockscreen.h"

#include "app/lockservice.h"
#include "app/ui/async.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/preferences.h"
#include "core/tasks.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tz::app {

namespace {

constexpr int kDotSize = 16;
constexpr int kDotGap = 8; // on either side of a dot

// The round logo: a wave in the accent colour on a faint accent disc with a soft glow.
class LogoBadge : public QWidget {
public:
    explicit LogoBadge(int diameter, QWidget *parent = nullptr) : QWidget(parent), m_diameter(diameter) {
        // The extra 24 pixels leave 12 on each side of the disc for the glow: a diameter of 88
        // makes a widget of 112.
        setFixedSize(diameter + 24, diameter + 24);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        // The glow is even up to 0.6 of its radius and fades to nothing at the widget's edge. For
        // the 88 badge the fade runs from 33.6 to 56 pixels, so the part beyond the disc's radius
        // of 44 shows as a halo.
        QRadialGradient glow(c, width() / 2.0);
        glow.setColorAt(0.6, withAlpha(Colors::accent, 0.18));
        glow.setColorAt(1.0, withAlpha(Colors::accent, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(rect());
        const qreal r = m_diameter / 2.0;
        p.setBrush(withAlpha(Colors::accent, 0.1));
        p.setPen(QPen(withAlpha(Colors::accent, 0.3), 1.5));
        p.drawEllipse(c, r, r);
        const int icon = m_diameter / 2;
        p.drawPixmap(QPointF(c.x() - icon / 2.0, c.y() - icon / 2.0),
                     iconPixmap(Icon::Wave, Colors::accent, icon, devicePixelRatioF()));
    }

private:
    int m_diameter;
};

// The digit key codes are consecutive, and a keypad digit has the same code as one of the main
// row, differing only in its modifier.
bool isDigitKey(int key) { return key >= Qt::Key_0 && key <= Qt::Key_9; }

} // namespace

// ---- PinDots

PinDots::PinDots(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

// Four slots of 16 + 2 * 8 = 32 pixels make a width of 128; the height is 16 + 4 = 20.
QSize PinDots::sizeHint() const { return {4 * (kDotSize + 2 * kDotGap), kDotSize + 4}; }

// The count is kept as given: buildPinDot() compares each index with it, so 0 empties all the dots
// and anything from 4 up fills them all.
void PinDots::setFilled(int count) {
    m_filled = count;
    update();
}

void PinDots::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 4; ++i)
        buildPinDot(p, i);
}

void PinDots::buildPinDot(QPainter &p, int index) const {
    // The ellipse is inset by 1 because the pen of width 2 adds 1 outside it, which brings the dot
    // back to 16. Dot 1 starts at 8 + 32 + 1 = 41 and is 14 wide, so with its outline it covers 40
    // to 56.
    const QRectF dot(kDotGap + index * (kDotSize + 2 * kDotGap) + 1, 3, kDotSize - 2, kDotSize - 2);
    if (index < m_filled) {
        p.setPen(QPen(Colors::accent, 2));
        p.setBrush(Colors::accent);
    } else {
        p.setPen(QPen(withAlpha(Colors::text, 0.3), 2));
        p.setBrush(Qt::NoBrush);
    }
    p.drawEllipse(dot);
}

// ---- PinLockScreen

QString PinLockScreen::hintText() {
    return QStringLiteral("Введите ваш PIN-код (по умолчанию: %1)").arg(tz::defaultPin());
}

PinLockScreen::PinLockScreen(app::LockService *lock, ProfileRepositorySource profiles, QWidget *parent)
    : QWidget(parent), m_lock(lock), m_profiles(std::move(profiles)) {
    // The widgets come first because refresh() writes to m_dots and m_status. The lock may be
    // null: the page then shows the hint and submitPin() returns without a check.
    buildPinLockScreen();
    if (m_lock)
        connect(m_lock, &app::LockService::changed, this, &PinLockScreen::refresh);
    refresh();
}

void PinLockScreen::buildPinLockScreen() {
    setObjectName(QStringLiteral("pinLockScreen"));
    // The page has no input field, so it must hold the focus itself to receive the digits.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Colors::page);
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // A scroll area accepts focus by default; refusing it keeps a click on the content from taking
    // the keyboard away from the page.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new LogoBadge(88, content), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    // Wrapping matters here because the horizontal scroll bar is off: a long line in a narrow
    // window has to fold to stay readable.
    auto centred = [&](QLabel *label) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        column->addWidget(label);
    };
    centred(makeLabel(QStringLiteral("Tiderest Zizoz"), 28, QFont::Bold, Colors::text, content));
    column->addSpacing(6);
    centred(makeLabel(QStringLiteral("Платформа песочной терапии"), TextStyle::body, withAlpha(Colors::text, 0.6),
                      content));
    column->addSpacing(48);
    centred(makeLabel(QStringLiteral("Введите PIN-код"), 16, QFont::Medium, Colors::text, content));
    column->addSpacing(20);
    m_dots = new PinDots(content);
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    m_status = makeLabel(QString(), TextStyle::note, Colors::text, content);
    m_status->setObjectName(QStringLiteral("pinStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    // The fixed height keeps the link below from moving when the text changes.
    m_status->setFixedHeight(24);
    column->addWidget(m_status);
    column->addSpacing(16);

    auto *forgot = new QPushButton(QStringLiteral("Забыли PIN-код?"), content);
    forgot->setObjectName(QStringLiteral("forgotPin"));
    QFont linkFont = appFont(13);
    linkFont.setUnderline(true);
    forgot->setFont(linkFont);
    forgot->setCursor(Qt::PointingHandCursor);
    forgot->setFocusPolicy(Qt::TabFocus); // a click leaves the keyboard with the PIN line
    forgot->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; padding: 8px; }"
                                         "QPushButton:hover, QPushButton:focus { color: %2; }")
                              .arg(cssColor(withAlpha(Colors::text, 0.4)), cssColor(withAlpha(Colors::text, 0.7))));
    connect(forgot, &QPushButton::clicked, this, &PinLockScreen::showPinResetDialog);
    column->addWidget(forgot, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

QString PinLockScreen::statusText() const {
    // A digit typed during the wait is answered, so the PIN does not seem to be checked.
    if (m_typedDuringWait && m_lock && m_lock->pinWaitMs() > 0)
        return QStringLiteral("PIN-код можно будет ввести через %1 с").arg(retryWaitSeconds(m_lock->pinWaitMs()));
    // statusIsError() is true only when a lock exists, so the pointer can be used in this branch.
    if (statusIsError())
        return m_lock->errorMessage();
    return hintText();
}

bool PinLockScreen::statusIsError() const { return m_lock && !m_lock->errorMessage().isEmpty(); }

// Brings the dots and the status line up to date from the current state; call it after changing
// m_enteredPin, m_typedDuringWait or m_flashing. The typed-during-wait mark is dropped once the
// wait is over, otherwise the next wait would show its countdown before a digit had been typed in
// it.
void PinLockScreen::refresh() {
    if (m_typedDuringWait && (!m_lock || m_lock->pinWaitMs() <= 0))
        m_typedDuringWait = false;
    m_dots->setFilled(int(m_enteredPin.size()));
    const QColor color = statusIsError() ? Colors::red : withAlpha(Colors::text, 0.4);
    m_status->setText(statusText());
    const QColor back = m_flashing ? withAlpha(Colors::red, 0.2) : QColor(Qt::transparent);
    m_status->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 8px;").arg(cssColor(color), cssColor(back)));
}

void PinLockScreen::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // After the first frame, so the focus is not taken back by the page switch.
    QTimer::singleShot(0, this, [this] {
        // The focus is taken only when the navigator has nothing above its first page, so a dialog
        // opened over this page keeps the keyboard. Outside a navigator the focus is left alone.
        if (ScreenGuard(this) && isVisible() && !hasFocus() && Navigator::of(this) &&
            Navigator::of(this)->depth() <= 1)
            setFocus(Qt::OtherFocusReason);
    });
}

void PinLockScreen::keyPressEvent(QKeyEvent *e) { onPinKey(e); }

void PinLockScreen::onPinKey(QKeyEvent *e) {
    // A held key counts once: holding 5 enters a single 5, and holding Backspace removes a single
    // digit. The repeats are accepted so that they do not travel on to the parents.
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    // Keypad digits arrive with KeypadModifier and must count like the others, and Shift is
    // disregarded too. With Ctrl, Alt or Meta held the key is no PIN input: Ctrl+1 goes to the
    // base class and adds no digit.
    const auto mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::NoModifier) {
        QWidget::keyPressEvent(e);
        return;
    }
    if (isDigitKey(e->key())) {
        // The distance from Key_0 is the digit's value: Key_7 - Key_0 = 7, which gives the
        // character '7'.
        appendPinDigit(QChar('0' + (e->key() - Qt::Key_0)));
        e->accept();
    } else if (e->key() == Qt::Key_Backspace) {
        removeLastPinDigit();
        e->accept();
    } else {
        QWidget::keyPressEvent(e);
    }
}

void PinLockScreen::appendPinDigit(QChar digit) {
    // During a wait no PIN is taken and nothing is counted: the line under the dots says so and
    // flashes, so a PIN typed in the wait is not taken for a checked one.
    if (m_lock && m_lock->pinWaitMs() > 0) {
        m_typedDuringWait = true;
        m_flashing = true;
        refresh();
        QTimer::singleShot(Motion::scaled(kWaitFlashMs), this, [this] {
            if (!ScreenGuard(this))
                return;
            // Only the red background ends here. The countdown text stays, since m_typedDuringWait
            // holds until refresh() finds the wait over.
            m_flashing = false;
            refresh();
        });
        return;
    }
    // While four digits stand, further ones are dropped; room comes back with Backspace or when a
    // wrong PIN is cleared.
    if (m_enteredPin.size() >= 4)
        return;
    m_enteredPin.append(digit);
    refresh();
    // The dots are refreshed before this, so the fourth one is requested filled before the check
    // starts. submitPin() takes the PIN by value, and later edits of m_enteredPin do not change
    // the PIN being checked.
    if (m_enteredPin.size() == 4)
        startDetached(lcApp, submitPin(m_enteredPin), QStringLiteral("Security: PIN check failed: "));
}

void PinLockScreen::removeLastPinDigit() {
    if (m_enteredPin.isEmpty())
        return;
    m_enteredPin.chop(1);
    refresh();
}

namespace {
// A reload in progress would close the database under the check ("Неверный PIN-код." for the
// right PIN); a failing wait leaves the check to report what it finds.
QCoro::Task<void> waitSettled(DatabaseSettled settled) {
    // An empty function means there is nothing to wait for, and the caller goes straight on.
    if (!settled)
        co_return;
    try {
        auto settling = settled();
        co_await settling;
    } catch (const std::exception &e) {
        tz::logLine(tz::lcApp, QStringLiteral("Security: the database did not settle before the check: ") +
                                   tz::errorText(e));
    }
}
} // namespace

// Checks one PIN. The widget and the lock may both go away while this is suspended, so each is
// watched through a guard or QPointer and tested again after the wait. Without a lock or a profile
// source it ends with no check.
QCoro::Task<void> PinLockScreen::submitPin(QString pin) {
    ScreenGuard guard(this);
    QPointer<app::LockService> lock = m_lock;
    if (!lock || !m_profiles)
        co_return;
    // A copy in the coroutine's own frame stays valid even if the page is destroyed during the
    // wait.
    const ProfileRepositorySource profiles = m_profiles;
    auto settling = waitSettled(m_settled);
    co_await settling;
    if (!guard || !lock)
        co_return;
    // The repository is fetched only after settling, because a reload may have replaced the open
    // database; one fetched earlier could belong to the closed one.
    const db::ProfileRepository repository = *profiles.get();
    auto verifying = lock->verifyPin(pin, repository);
    const bool ok = co_await verifying;
    if (ok || !guard)
        co_return;
    // The error text is already set by the lock; the dots stay filled for a moment.
    QTimer::singleShot(kWrongPinClearMs, this, [this] {
        if (!ScreenGuard(this))
            return;
        // The whole entry goes at once, so the next PIN starts from its first digit.
        m_enteredPin.clear();
        refresh();
    });
}

// The dialog gets the settle function as it is at this moment, so setDatabaseSettled() has to be
// called before the dialog is opened; a later call does not reach it.
void PinLockScreen::showPinResetDialog() {
    DialogOptions options;
    options.minWidth = 320;
    options.maxWidth = 420;
    startDetached(lcApp, showDialog(this, new PinResetDialog(m_lock, m_profiles, m_settled), options),
                  QStringLiteral("PIN reset: "));
}

// ---- PinResetDialog

PinResetDialog::PinResetDialog(app::LockService *lock, ProfileRepositorySource profiles, DatabaseSettled settled,
                               QWidget *parent)
    : QWidget(parent), m_lock(lock), m_profiles(std::move(profiles)), m_settled(std::move(settled)) {
    // Building creates m_wait, which refreshWait() writes to. The direct call shows a wait that is
    // already running when the dialog opens.
    buildPinResetDialog();
    refreshWait();
}

void PinResetDialog::buildPinResetDialog() {
    setObjectName(QStringLiteral("pinResetDialog"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *title = makeLabel(QStringLiteral("Восстановление доступа"), TextStyle::title, Colors::text, this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(title);
    layout->addSpacing(8);
    auto *text = makeLabel(QStringLiteral("Используйте ваш Мастер-пароль для сброса PIN-кода."), TextStyle::note,
                           withAlpha(Colors::text, 0.6), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(20);

    m_password = buildSecretField(Icon::Shield, QStringLiteral("Мастер-пароль"), {}, this);
    layout->addWidget(m_password);
    layout->addSpacing(12);
    FormFieldOptions pinOptions;
    pinOptions.keyboard = InputKind::Number;
    // The field limits only the upper length; a shorter PIN still goes to the lock, whose refusal
    // is reported at the end of the reset.
    pinOptions.maxLength = 4;
    m_pin = buildSecretField(Icon::Lock, QStringLiteral("Новый PIN-код"), pinOptions, this);
    m_pin->setObjectName(QStringLiteral("newPinField"));
    layout->addWidget(m_pin);
    layout->addSpacing(20);

    m_button = new BusyButton(QStringLiteral("Сбросить и войти"), Colors::accent, this);
    m_button->setObjectName(QStringLiteral("resetPinButton"));
    m_button->setMinimumHeight(48);
    m_wait = makeLabel(QString(), TextStyle::note, Colors::red, this);
    m_wait->setObjectName(QStringLiteral("resetWait"));
    m_wait->setAlignment(Qt::AlignCenter);
    if (m_lock)
        connect(m_lock, &app::LockService::changed, this, &PinResetDialog::refreshWait);
    connect(m_button, &QPushButton::clicked, this, [this] {
        startDetached(lcApp, resetPinWithMasterPassword(), QStringLiteral("Security: PIN reset failed: "));
    });
    // Enter in the PIN field acts like a click on the button, while Enter in the password field
    // only moves on to the PIN.
    connect(m_pin->lineEdit(), &QLineEdit::returnPressed, m_button, &QPushButton::click);
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, m_pin->lineEdit(),
            [this] { m_pin->lineEdit()->setFocus(Qt::TabFocusReason); });
    layout->addWidget(m_button);
    layout->addSpacing(10);
    layout->addWidget(m_wait);
}

QString PinResetDialog::waitText() const { return m_wait->text(); }

// Without a lock the wait counts as 0. The label is hidden as well as emptied, so it takes no room
// in the dialog while there is no countdown.
void PinResetDialog::refreshWait() {
    const qint64 wait = m_lock ? m_lock->masterPasswordWaitMs() : 0;
    m_wait->setText(wait > 0 ? app::retryWaitText(wait) : QString());
    m_wait->setVisible(wait > 0);
}

// Runs one reset from reading the fields to the final message. A second call while the button is
// busy returns at once, so Enter pressed twice starts one reset.
QCoro::Task<void> PinResetDialog::resetPinWithMasterPassword() {
    ScreenGuard guard(this);
    QPointer<app::LockService> lock = m_lock;
    if (!lock || !m_profiles || m_button->isBusy())
        co_return;
    // A running wait is answered before the button turns busy, and the password is not passed to
    // the lock.
    if (const qint64 wait = lock->masterPasswordWaitMs(); wait > 0) {
        showMessageBar(this, app::retryWaitText(wait), BarColors::error, kErrorBarMs);
        co_return;
    }
    // Both fields are read before the first suspension, so edits made during it do not change what
    // is submitted. Spaces at either end are dropped: " abc " is passed on as "abc".
    const QString password = m_password->text().trimmed();
    const QString pin = m_pin->text().trimmed();
    m_button->setBusy(true);
    const ProfileRepositorySource profiles = m_profiles;
    auto settling = waitSettled(m_settled);
    co_await settling;
    if (!guard || !lock)
        co_return;
    bool reset = false;
    // The exception is kept instead of handled in the catch, so that success and failure share the
    // guard check and the step that ends the busy state.
    std::exception_ptr failure;
    try {
        // Fetching inside the try makes a failure to get the repository reported like a failed
        // write.
        const db::ProfileRepository repository = *profiles.get();
        auto resetting = lock->resetPin(password, pin, repository);
        reset = co_await resetting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return;
    m_button->setBusy(false);
    if (failure) {
        // A failed read or write: nothing changed, the dialog stays for another try.
        tz::logLine(tz::lcApp, QStringLiteral("Security: PIN reset failed: ") + tz::errorText(failure));
        showErrorBar(this, QStringLiteral("Ошибка при сбросе PIN-кода"), failure);
        co_return;
    }
    if (reset) {
        // The bar belongs to the window, so it stays while the gate switches to the main shell.
        MessageBarHost *bars = MessageBarHost::of(this);
        // The bar host is looked up before the route closes, because afterwards this dialog may no
        // longer lead to its window.
        closeRoute(this);
        if (bars)
            bars->show(QStringLiteral("PIN-код успешно изменен"), BarColors::success, kErrorBarMs);
        co_return;
    }
    // No exception and no reset means the lock refused an entry, and its last error tells which
    // message to show. The lock is tested again because it may have gone during resetPin().
    if (lock && lock->lastError() == app::LockService::wrongMasterPasswordText)
        showMessageBar(this, QStringLiteral("Неверный Мастер-пароль"), BarColors::error, kErrorBarMs);
    else
        showMessageBar(this, QStringLiteral("PIN должен состоять из 4 цифр"), BarColors::error, kErrorBarMs);
}

} // namespace tz::app
