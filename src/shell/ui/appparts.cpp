// The root's and the main shell's view of the shared services.

#include "shell/ui/appparts.h"

#include "app/serviceregistry.h"
#include "shell/ui/feedbackdialog.h"
#include "schedule/ui/ringtonedialog.h"
#include "shell/ui/helpscreen.h"
#include "shell/ui/mainshell.h"
#include "shell/ui/rootapp.h"
#include "shell/ui/settingspage.h"
#include "app/ui/shellhooks.h"

#include "shell/serviceinstalls.h"
#include "app/ui/async.h"
#include "schedule/notificationservice.h"
#include "schedule/schedulestate.h"
#include "sync/syncservice.h"

namespace tz::shell {

using namespace app;

namespace {

// The callbacks keep only the registry pointer and look their service up at each call, so they
// hold no service alive and work with whatever the registry returns at that moment. This is why
// the registry has to outlive the shell.
MainShellServices mainShellServices(app::ServiceRegistry *registry) {
    using sync::SyncService;
    using sync::SyncStatus;
    MainShellServices s;
    s.subscribeSync = [registry](QObject *context, std::function<void()> onChange) {
        registry->subscribe<SyncService>(context, std::move(onChange));
    };
    s.isSyncing = [registry] { return registry->get<SyncService>()->status() == SyncStatus::syncing; };
    // Has three outcomes: none when the last status is not an error, the error text when there is
    // one, and an empty string for an error without text. The caller must therefore test for
    // presence, not for an empty string, to know that sync failed.
    s.syncError = [registry]() -> std::optional<QString> {
        const auto service = registry->get<SyncService>();
        if (service->status() != SyncStatus::error)
            return std::nullopt;
        return service->lastError().value_or(QString());
    };
    s.syncWarning = [registry]() -> std::optional<QString> {
        const auto service = registry->get<SyncService>();
        // The warning is taken only in the success state; in any other state takeRunWarning is not
        // called.
        return service->status() == SyncStatus::success ? service->takeRunWarning() : std::nullopt;
    };
    s.selectedDateKey = [registry] { return registry->get<schedule::ScheduleState>()->selectedDateKey(); };
    s.rescheduleReminders = [registry](QWidget *) {
        startDetached(lcSchedule, rescheduleSessionReminders(*registry),
                      QStringLiteral("Ошибка при пересчете напоминаний: "));
    };
    s.hooks = app::Hooks<ShellHooks>::fromRegistry(*registry);
    return s;
}

// A plain function: a capturing lambda's captures would not outlive its coroutine.
QCoro::Task<void> settledIn(app::ServiceRegistry *registry) {
    // The shared pointer lives in the coroutine frame, which keeps the manager alive until the
    // awaited task has finished.
    const std::shared_ptr<db::DatabaseManager> databases = registry->get<db::DatabaseManager>();
    auto settling = databases->settledDatabase();
    co_await settling;
}

QCoro::Task<void> checkedLaunchNotification(app::ServiceRegistry *registry,
                                            std::function<void(const std::optional<QString> &)> route) {
    // checkLaunchNotification gets a bare pointer, so this local has to hold the service across
    // the await.
    const std::shared_ptr<schedule::NotificationService> notifications = registry->get<schedule::NotificationService>();
    auto checking = schedule::checkLaunchNotification(std::move(route), notifications.get());
    co_await checking;
}

RootAppServices rootAppServices(app::ServiceRegistry *registry) {
    using sync::SyncService;
    RootAppServices s(*registry->get<app::LockService>());
    s.profiles = app::Provided<db::ProfileRepository>::fromRegistry(*registry);
    s.syncEnabled = [registry] { return registry->get<SyncService>()->isEnabled(); };
    s.startSync = [registry] {
        startDetached(lcSync, registry->get<SyncService>()->performSync(), QStringLiteral("Sync: run failed: "));
    };
    // Both connections are bound to context, so Qt drops them when that object is destroyed and
    // the callbacks need no explicit disconnect.
    s.subscribeReplacements = [registry](QObject *context, std::function<void()> aboutToReplace,
                                         std::function<void(const QString &, int)> announced) {
        const auto databases = registry->get<db::DatabaseManager>();
        QObject::connect(databases.get(), &db::DatabaseManager::aboutToReplace, context, std::move(aboutToReplace));
        QObject::connect(databases.get(), &db::DatabaseManager::replacementAnnounced, context, std::move(announced));
    };
    s.databaseSettled = [registry] { return settledIn(registry); };
    s.listenToNotificationTaps = [registry](QObject *context,
                                            std::function<void(const std::optional<QString> &)> route) {
        QObject::connect(registry->get<schedule::NotificationService>().get(),
                         &schedule::NotificationService::notificationTaps, context, [route](const QString &payload) {
                             // Only a null payload becomes "none"; an empty but non-null string is
                             // still passed on as a payload.
                             route(payload.isNull() ? std::nullopt : std::optional<QString>(payload));
                         });
    };
    s.checkLaunchNotification = [registry](std::function<void(const std::optional<QString> &)> route) {
        startDetached(lcSchedule, checkedLaunchNotification(registry, std::move(route)),
                      QStringLiteral("Lifecycle: launch notification not read: "));
    };
    // Looks up the other view from inside a factory, so MainShellServices must be registered by
    // the time RootAppServices is first asked for, not before it is registered.
    s.shell = *registry->get<MainShellServices>();
    s.openHelp = openHelpScreen;
    return s;
}

} // namespace

// Only factories are registered here. Each one receives the registry by reference and passes its
// address into the callbacks it builds.
void installShellParts(app::ServiceRegistry &registry) {
    registry.provide<MainShellServices>(
        [](app::ServiceRegistry &r) { return std::make_shared<MainShellServices>(mainShellServices(&r)); });
    registry.provide<RootAppServices>(
        [](app::ServiceRegistry &r) { return std::make_shared<RootAppServices>(rootAppServices(&r)); });
}

void installSettingsParts(app::ServiceRegistry &registry) {
    registry.provide<SettingsServices>([](app::ServiceRegistry &r) {
        // The lambdas below outlive this factory call, so they capture the pointer by value
        // instead of the reference parameter.
        app::ServiceRegistry *registry = &r;
        auto s = std::make_shared<SettingsServices>();
        s->lock = [registry] { registry->get<app::LockService>()->lock(); };
        s->profiles = app::Provided<db::ProfileRepository>::fromRegistry(r);
        s->syncEnabled = [registry] { return registry->get<sync::SyncService>()->isEnabled(); };
        s->subscribeSync = [registry](QObject *context, std::function<void()> onChange) {
            registry->subscribe<sync::SyncService>(context, std::move(onChange));
        };
        s->profileDialog.ringtone = std::make_shared<schedule::DesktopRingtoneChannel>();
        // Unlike the lock and sync callbacks, the secure store is looked up once, when the
        // settings services are made, and is then held by them.
        s->profileDialog.secrets = r.get<security::SecureStore>();
        s->hooks = app::Hooks<app::SettingsHooks>::fromRegistry(r);
        return s;
    });
    // The shell's entries are filled at once, while SettingsServices waits for its first lookup,
    // which happens when a settings page is opened.
    ShellHooks &hooks = registry.entries<ShellHooks>();
    app::ServiceRegistry *r = &registry;
    // The page is created without a parent, so whoever calls the hook has to take ownership of it.
    hooks.settingsPage = [r] { return new SettingsPage(*r->get<SettingsServices>()); };
    hooks.openFeedback = [](QWidget *from) { openFeedbackDialog(from); };
}

} // namespace tz::shell
