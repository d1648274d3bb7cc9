/*
 * Connects the session screens to the shell: it gathers what they need from the registry into one
 * SessionServices bundle and fills the shell hooks with functions that open them. Hooks that need
 * a stored row go through withSession, which reads the session and passes it to a continuation;
 * the brief gets the id alone and the today panel no session at all. The hooks hold the registry
 * by reference, so it has to outlive them, while the time source is copied into each.
 */
#include "sessions/ui/sessionsparts.h"

#include "app/lockservice.h"
#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/sessionrepository.h"
#include "schedule/notificationservice.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessionbriefscreen.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/sessionworkspacescreen.h"
#include "sessions/ui/todaypanel.h"
#include "sync/syncservice.h"

#include <QCoroFuture>
#include <functional>

namespace tz::sessions {

namespace {

// Reads the live session and hands it to `then` while `from` is still shown; a session gone
// in the meantime is said in a red bar.
void withSession(QWidget *from, SessionServices services, qint64 sessionId,
                 std::function<QCoro::Task<void>(QWidget *, SessionServices, db::Session)> then,
                 const QString &failurePrefix) {
    // Captures nothing on purpose: withSession returns while the read is still pending, and the
    // closure dies with it. Parameters are kept in the coroutine's own frame, so the services and
    // the continuation stay valid until the page opening has finished.
    auto open =
        [](app::ScreenGuard origin, SessionServices services, qint64 sessionId,
           std::function<QCoro::Task<void>(QWidget *, SessionServices, db::Session)> then) -> QCoro::Task<void> {
        auto reading = services.repos.sessions->getSession(sessionId);
        const std::optional<db::Session> session = co_await reading;
        // The screen may have been closed during the read; then there is nothing to open over and
        // nowhere to show the error.
        if (!origin)
            co_return;
        if (!session) {
            app::showMessageBar(origin.widget(), kSessionNotFoundText, app::BarColors::error, app::kErrorBarMs);
            co_return;
        }
        auto next = then(origin.widget(), std::move(services), *session);
        co_await next;
    };
    app::startDetached(lcApp, open(app::ScreenGuard(from), std::move(services), sessionId, std::move(then)),
                       failurePrefix);
}

} // namespace

SessionServices sessionServices(app::ServiceRegistry &registry, NowSource now) {
    SessionServices services;
    services.repos = app::Repositories::fromRegistry(registry);
    // Without registered media the bundle keeps its default, VoiceNoteMedia::machine(). The
    // pickers are not set here either and keep theirs.
    if (const auto media = registry.find<VoiceNoteMedia>())
        services.voiceMedia = *media;
    services.secrets = registry.get<security::SecureStore>();
    services.sync = app::Provided<sync::SyncService>::fromRegistry(registry);
    services.notifications = app::Provided<schedule::NotificationService>::fromRegistry(registry);
    services.lock = app::Provided<app::LockService>::fromRegistry(registry);
    services.photoPicker = app::Provided<SessionPhotoPicker>::fromRegistry(registry);
    services.photoEmbeds = registry.entries<photos::PhotoEmbeds>();
    services.shell = app::Hooks<app::ShellHooks>::fromRegistry(registry);
    services.now = std::move(now);
    return services;
}

void installSessionParts(app::ServiceRegistry &registry, NowSource now) {
    registry.provide<SessionPhotoPicker>([](app::ServiceRegistry &) { return std::make_shared<DialogPhotoPicker>(); });
    auto &hooks = registry.entries<app::ShellHooks>();
    hooks.openSessionWorkspace = [&registry, now](QWidget *from, qint64 sessionId) {
        withSession(
            from, sessionServices(registry, now), sessionId,
            [](QWidget *origin, SessionServices services, db::Session session) -> QCoro::Task<void> {
                auto pushing = app::pushPage(origin, new SessionWorkspaceScreen(std::move(services), session));
                co_await pushing;
            },
            QStringLiteral("Session page: "));
    };
    hooks.todayPanel = [&registry, now]() -> QWidget * { return new TodayPanel(sessionServices(registry, now)); };
    hooks.openSessionBrief = [&registry, now](QWidget *from, qint64 sessionId) {
        openSessionBrief(from, sessionServices(registry, now), sessionId);
    };
    hooks.openIdentifyClient = [&registry, now](QWidget *from, qint64 sessionId) {
        withSession(
            from, sessionServices(registry, now), sessionId,
            [](QWidget *origin, SessionServices services, db::Session session) -> QCoro::Task<void> {
                // Not awaited: this opener returns at once. The co_return below is what makes the
                // lambda a coroutine, as the Task type withSession expects requires.
                openIdentifyClient(origin, std::move(services), session);
                co_return;
            },
            QStringLiteral("Identify client: "));
    };
}

} // namespace tz::sessions
