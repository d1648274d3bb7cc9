#pragma once

#include "shell/ui/mainshell.h"
#include "app/ui/pinlockscreen.h"
#include "app/ui/rootwindow.h"
#include "core/clock.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <optional>

class QTimer;

namespace tz::app {
class LockService;
}

namespace tz::shell {

// The application's lifecycle as the lock and the sync see it.
enum class AppLifecycle { resumed, inactive, paused, hidden, detached };
QString lifecycleName(AppLifecycle state);
// The window system's application states: active is resumed, inactive stays inactive, hidden and
// suspended count as paused. A minimised or hidden window counts as paused too (RootApp).
AppLifecycle lifecycleOf(Qt::ApplicationState state);

// What the root needs of the shared services; installShellParts registers it in the registry.
struct RootAppServices {
    explicit RootAppServices(app::LockService &lock) : lock(lock) {}

    // The lock the gate follows; it outlives every root built on these services.
    app::LockService &lock;
    app::ProfileRepositorySource profiles;
    // Whether cloud sync is switched on (the lookup creates the sync service), and a run started
    // without being awaited.
    std::function<bool()> syncEnabled;
    std::function<void()> startSync;
    // Subscribes, for the life of context, to the database being swapped for another file
    // (before the swap) and to the one message that tells the user it was replaced (with the
    // number of requests made meanwhile that failed).
    std::function<void(QObject *context, std::function<void()> aboutToReplace,
                       std::function<void(const QString &, int)> announced)>
        subscribeReplacements;
    // What the PIN screen waits for before it checks a PIN.
    app::DatabaseSettled databaseSettled;
    // Subscribes route to the payloads of tapped notifications for the life of context.
    std::function<void(QObject *context, std::function<void(const std::optional<QString> &)> route)>
        listenToNotificationTaps;
    // Started at start, not awaited: hands the payload that launched the program to route.
    std::function<void(std::function<void(const std::optional<QString> &)> route)> checkLaunchNotification;
    // Given to every new main shell.
    MainShellServices shell;
    // How the window opens a help page (RootWindow::setHelpOpener).
    app::RootWindow::HelpOpener openHelp;
    // What the locks count time by: the wall clock (a computer that slept) and a steady one.
    NowSource now = systemNow;
    SteadySource steadyMs = systemSteadyMs;
};

// The window's content: the PIN screen while locked, the main shell while unlocked, switched with
// a slide-and-fade. Locks after a stretch without user input and when the application comes
// back after a stretch in the background; starts a sync when the window comes back after being
// minimised or hidden, or after a minute in the background (a mere switch of the focus to
// another window and back starts none); opens the session brief of a tapped reminder. Before the
// database is swapped for another file it closes what holds rows of the old one.
class RootApp : public app::RootWindow {
    Q_OBJECT
public:
    static constexpr qint64 kLockAfterMs = 300 * 1000;
    static constexpr qint64 kSyncAfterBackgroundMs = 60 * 1000;

    explicit RootApp(RootAppServices services, QWidget *parent = nullptr);
    ~RootApp() override;

    // Test seam: the 300 s of both locks.
    void setLockAfterMs(qint64 ms);
    qint64 lockAfterMs() const { return m_lockAfterMs; }

    void onAppLifecycleChanged(AppLifecycle state);
    void routeNotificationPayload(const std::optional<QString> &payload);
    void resetInactivityTimer();

    bool isInactivityTimerRunning() const;
    // Runs the check the inactivity timer runs on each tick (tests call it after moving the clocks).
    void checkInactivity() { onInactivityTick(); }
    std::optional<QString> pendingPayload() const { return m_pendingPayload; }
    std::optional<QDateTime> backgroundedAt() const { return m_backgroundedAt; }
    // The page the gate shows now.
    QWidget *gatePage() const { return firstPage(); }
    MainShell *shell() const;
    app::PinLockScreen *pinScreen() const;

    // The session id of a "brief:" payload, or none when it is not one.
    static std::optional<qint64> briefSessionId(const QString &payload);

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLockGate();
    void onLockStateChanged();
    void onInactivityTick();
    void onInactivityTimeout();
    void openPayloadTarget(const QString &payload);
    void lockIfUnlocked();
    qint64 inactiveForMs() const;

    RootAppServices m_services;
    qint64 m_lockAfterMs = kLockAfterMs;
    std::optional<bool> m_shownUnlocked; // what the gate shows: none before the first build
    std::optional<QString> m_pendingPayload;
    std::optional<QDateTime> m_backgroundedAt;
    bool m_wentAway = false; // paused (minimised, hidden) since it was last resumed
    QTimer *m_inactivityTimer;
    // When the running inactivity period began, by the steady clock and by the wall clock (which
    // also counts time spent in system suspend).
    qint64 m_activitySteadyMs = 0;
    QDateTime m_activityWall;
    bool m_everShown = false;
};

} // namespace tz::shell
