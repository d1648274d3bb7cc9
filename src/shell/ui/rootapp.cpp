/*
 * Keeps one first page in the root window, the PIN screen while the lock is closed and the main
 * shell while it is open, and locks after too long without use. Input and timer ticks drive the
 * inactivity count, while application and window state changes drive a separate background count;
 * both lock through lockIfUnlocked. The page swap hangs on the lock service's change signal, so
 * the timing code never touches pages. A tapped notification is opened when unlocked, or waits in
 * m_pendingPayload for the next unlock.
 */
#include "shell/ui/rootapp.h"

#include "app/lockservice.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/pageswitcher.h"
#include "app/ui/shellhooks.h"

#include "core/clock.h"
#include "core/errors.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QTimer>

namespace tz::shell {

using namespace app;

QString lifecycleName(AppLifecycle state) {
    switch (state) {
    case AppLifecycle::resumed: return QStringLiteral("resumed");
    case AppLifecycle::inactive: return QStringLiteral("inactive");
    case AppLifecycle::paused: return QStringLiteral("paused");
    case AppLifecycle::hidden: return QStringLiteral("hidden");
    case AppLifecycle::detached: return QStringLiteral("detached");
    }
    return {};
}

// Hidden and suspended both count as paused, so this mapping never yields AppLifecycle::hidden or
// detached.
AppLifecycle lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return AppLifecycle::resumed;
    case Qt::ApplicationInactive: return AppLifecycle::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended: return AppLifecycle::paused;
    }
    return AppLifecycle::inactive;
}

RootApp::RootApp(RootAppServices services, QWidget *parent)
    : RootWindow(parent), m_services(std::move(services)), m_inactivityTimer(new QTimer(this)) {
    setHelpOpener(m_services.openHelp);
    m_inactivityTimer->setSingleShot(true);
    connect(m_inactivityTimer, &QTimer::timeout, this, &RootApp::onInactivityTick);
    connect(this, &RootWindow::pointerActivity, this, &RootApp::resetInactivityTimer);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { onAppLifecycleChanged(lifecycleOf(state)); });

    // The route callback is handed to services that may call it late; the QPointer turns a call
    // after the window is destroyed into a no-op.
    QPointer<RootApp> self = this;
    auto route = [self](const std::optional<QString> &payload) {
        if (self)
            self->routeNotificationPayload(payload);
    };
    if (m_services.listenToNotificationTaps)
        m_services.listenToNotificationTaps(this, route);
    // This may route a payload before the first page exists. That works because a locked start
    // stores it and an unlocked one opens it from a zero timer, after buildLockGate below has run.
    if (m_services.checkLaunchNotification)
        m_services.checkLaunchNotification(route);

    connect(&m_services.lock, &app::LockService::changed, this, &RootApp::onLockStateChanged);
    if (m_services.subscribeReplacements)
        m_services.subscribeReplacements(
            this, [this] { navigator()->closeAllHoldingRows(); },
            [this](const QString &text, int refused) { showReplacementBar(this, text, refused); });
    buildLockGate();
}

RootApp::~RootApp() = default;

// At least 1 ms: with zero or less, every check would find the limit already reached. The running
// timer is not restarted; the new limit applies from the next tick, input or resume.
void RootApp::setLockAfterMs(qint64 ms) { m_lockAfterMs = std::max<qint64>(1, ms); }

// Null while the PIN screen is the first page; pinScreen is null in the opposite case.
MainShell *RootApp::shell() const { return qobject_cast<MainShell *>(firstPage()); }

PinLockScreen *RootApp::pinScreen() const { return qobject_cast<PinLockScreen *>(firstPage()); }

// ---- the gate

void RootApp::buildLockGate() {
    const bool unlocked = m_services.lock.isUnlocked();
    if (m_shownUnlocked == unlocked)
        return; // same page type: a new error text only redraws the PIN screen
    m_shownUnlocked = unlocked;
    QWidget *page = nullptr;
    if (unlocked) {
        page = new MainShell(m_services.shell);
    } else {
        auto *pin = new PinLockScreen(&m_services.lock, m_services.profiles);
        pin->setDatabaseSettled(m_services.databaseSettled);
        page = pin;
    }
    setFirstPage(page);
    // Closing a dialog hands the keyboard to the first page; it has to land inside it.
    firstPageHost()->setFocusProxy(page);
}

void RootApp::onLockStateChanged() {
    const bool unlocked = m_services.lock.isUnlocked();
    // m_shownUnlocked still holds the state of the page on screen, so this test must come before
    // buildLockGate updates it. A change signalled while already locked closes nothing.
    if (m_shownUnlocked == true && !unlocked) {
        // Nothing opened over the shell may stay visible over the PIN screen.
        navigator()->closeAllAboveFirst();
    }
    buildLockGate();
    // Runs after the gate, so the shell is the first page by now. The exchange empties the slot,
    // so a later unlock does not open the same payload again.
    if (unlocked && m_pendingPayload) {
        const QString payload = *std::exchange(m_pendingPayload, std::nullopt);
        openPayloadTarget(payload);
    }
}

void RootApp::lockIfUnlocked() {
    if (m_services.lock.isUnlocked())
        m_services.lock.lock();
}

// ---- inactivity

qint64 RootApp::inactiveForMs() const {
    // Takes the larger of two clocks. If the steady clock stood still during sleep and shows 60000
    // ms while the wall clock shows 3600000, the result is 3600000; if the wall clock was set
    // back, its negative difference becomes 0 and the steady count decides.
    const qint64 steady = m_services.steadyMs() - m_activitySteadyMs;
    const qint64 wall = m_activityWall.isValid() ? std::max<qint64>(0, m_activityWall.msecsTo(m_services.now())) : 0;
    return std::max(steady, wall);
}

bool RootApp::isInactivityTimerRunning() const { return m_inactivityTimer->isActive(); }

void RootApp::resetInactivityTimer() {
    // A deadline passed unnoticed (the computer slept): lock first, then count from this input.
    if (m_inactivityTimer->isActive() && inactiveForMs() >= m_lockAfterMs) {
        m_inactivityTimer->stop();
        onInactivityTimeout();
    }
    // Both clocks must be stamped together, since inactiveForMs compares them; the tick then
    // restarts the timer from a fresh count.
    m_activitySteadyMs = m_services.steadyMs();
    m_activityWall = m_services.now();
    onInactivityTick();
}

void RootApp::onInactivityTick() {
    const qint64 remaining = m_lockAfterMs - inactiveForMs();
    // The timer is single-shot and is not started again here, so after a timeout it rests until
    // the next resetInactivityTimer.
    if (remaining <= 0) {
        onInactivityTimeout();
        return;
    }
    // Short steps, so that a jump of the wall clock (system suspend) is seen soon after waking.
    const qint64 step = std::clamp<qint64>(m_lockAfterMs / 10, 1, 5000);
    // With a limit of 20000 ms the step is 2000; with 300000 a tenth would be 30000 and is cut to
    // 5000. When only 1200 ms remain the timer takes 1200, so the lock is not delayed by a full
    // step.
    m_inactivityTimer->start(int(std::min(remaining, step)));
}

void RootApp::onInactivityTimeout() {
    tz::logLine(tz::lcApp, QStringLiteral("Security: Auto-locking due to inactivity"));
    lockIfUnlocked();
}

void RootApp::showEvent(QShowEvent *e) {
    RootWindow::showEvent(e);
    // Only the first show starts the count; showing the window again is not taken as use.
    if (!m_everShown) {
        m_everShown = true;
        resetInactivityTimer();
    }
}

// The application's own state changes only with the focus; a minimised or hidden window is what
// a phone would call paused.
void RootApp::hideEvent(QHideEvent *e) {
    RootWindow::hideEvent(e);
    // Spontaneous means the window system hid the window, so a hide() call from the program does
    // not count as going away.
    if (e->spontaneous() && isWindow())
        onAppLifecycleChanged(AppLifecycle::paused);
}

void RootApp::changeEvent(QEvent *e) {
    RootWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !isWindow())
        return;
    // Maximising also arrives here as a state change; m_wentAway keeps it from passing as a
    // return.
    if (isMinimized())
        onAppLifecycleChanged(AppLifecycle::paused);
    else if (m_wentAway && isActiveWindow())
        onAppLifecycleChanged(AppLifecycle::resumed);
}

bool RootApp::eventFilter(QObject *watched, QEvent *event) {
    // Presses and drags come through pointerActivity; keys and the wheel count as use as well.
    const auto type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::Wheel) && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        if (w == this || isAncestorOf(w))
            resetInactivityTimer();
    }
    return RootWindow::eventFilter(watched, event);
}

// ---- lifecycle

void RootApp::onAppLifecycleChanged(AppLifecycle state) {
    // Only the first step away is stamped. Inactive at 10:00:00, paused at 10:00:05 and resumed at
    // 10:01:00 gives 60 seconds, not 55.
    if ((state == AppLifecycle::inactive || state == AppLifecycle::paused) && !m_backgroundedAt) {
        m_backgroundedAt = m_services.now();
        tz::logLine(tz::lcApp, QStringLiteral("Lifecycle: App backgrounded at ") + isoText(*m_backgroundedAt));
    }
    if (state == AppLifecycle::paused)
        m_wentAway = true;
    if (state != AppLifecycle::resumed)
        return;
    // A desktop window loses the focus many times an hour (a reminder pasted into a messenger):
    // only a real absence is worth a run.
    bool cameBack = false;
    if (m_backgroundedAt) {
        const qint64 elapsed = m_backgroundedAt->msecsTo(m_services.now());
        tz::logLine(tz::lcApp, QStringLiteral("Lifecycle: App resumed after %1 seconds in background").arg(elapsed / 1000));
        if (elapsed >= m_lockAfterMs) {
            tz::logLine(tz::lcApp, QStringLiteral("Security: Auto-locking due to background timeout"));
            lockIfUnlocked();
        }
        // A paused state counts as an absence however short it was; a mere loss of focus has to
        // last kSyncAfterBackgroundMs.
        cameBack = m_wentAway || elapsed >= kSyncAfterBackgroundMs;
        // Clearing the stamp makes a second resumed for the same return harmless: cameBack stays
        // false and no second sync starts.
        m_backgroundedAt.reset();
    }
    m_wentAway = false;
    resetInactivityTimer();
    if (!cameBack)
        return;
    // An exception from the sync hooks is logged here, so it does not escape into the Qt event
    // handling that called this.
    try {
        if (m_services.syncEnabled && m_services.startSync && m_services.syncEnabled()) {
            tz::logLine(tz::lcApp, QStringLiteral("Lifecycle: Triggering auto-sync on ") + lifecycleName(state));
            m_services.startSync();
        }
    } catch (const std::exception &e) {
        tz::logLine(tz::lcApp, QStringLiteral("Lifecycle: auto-sync not started: ") + tz::errorText(e));
    }
}

// ---- notification payloads

std::optional<qint64> RootApp::briefSessionId(const QString &payload) {
    // "brief:42" and "brief:42:x" both give 42. "brief:", "brief:abc" and a number too large for
    // qint64 fail the conversion and give nullopt.
    if (!payload.startsWith(QLatin1String("brief:")))
        return std::nullopt;
    const QString piece = payload.section(QLatin1Char(':'), 1, 1);
    bool ok = false;
    const qint64 id = piece.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

void RootApp::routeNotificationPayload(const std::optional<QString> &payload) {
    if (!payload)
        return;
    if (!m_services.lock.isUnlocked()) {
        // There is one slot, so a later tap while locked replaces the earlier one.
        m_pendingPayload = payload;
        return;
    }
    openPayloadTarget(*payload);
}

void RootApp::openPayloadTarget(const QString &payload) {
    const std::optional<qint64> id = briefSessionId(payload);
    // A payload of another form is dropped silently, including one that waited for the unlock.
    if (!id)
        return;
    const qint64 sessionId = *id;
    // After the current frame, so a shell built by this very unlock is in place below the page.
    QTimer::singleShot(0, this, [this, sessionId] {
        if (const auto &open = m_services.shell.hooks->openSessionBrief)
            open(navigator(), sessionId);
        else
            showMessageBar(navigator(), notAvailableText(), BarColors::info, 3000);
    });
}

} // namespace tz::shell
