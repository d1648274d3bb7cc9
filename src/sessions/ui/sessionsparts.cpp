#include "sessions/ui/sessionsparts.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/sessionrepository.h"
#include "sessions/registrylookup.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessionbriefscreen.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/sessionworkspacescreen.h"
#include "sessions/ui/todaypanel.h"

#include <QCoroFuture>
#include <functional>

namespace tz::sessions {

namespace {

// Reads the live session and hands it to `then` while `from` is still shown; a session gone
// in the meantime is said in a red bar.
void withSession(QWidget *from, qint64 sessionId, std::function<QCoro::Task<void>(QWidget *, db::Session)> then,
                 const QString &failurePrefix) {
    auto open = [](app::ScreenGuard origin, qint64 sessionId,
                   std::function<QCoro::Task<void>(QWidget *, db::Session)> then) -> QCoro::Task<void> {
        auto reading = repo<db::SessionRepository>().getSession(sessionId);
        const std::optional<db::Session> session = co_await reading;
        if (!origin)
            co_return;
        if (!session) {
            app::showMessageBar(origin.widget(), kSessionNotFoundText, app::BarColors::error, app::kErrorBarMs);
            co_return;
        }
        auto next = then(origin.widget(), *session);
        co_await next;
    };
    app::startDetached(lcApp, open(app::ScreenGuard(from), sessionId, std::move(then)), failurePrefix);
}

} // namespace

void installSessionParts(app::ServiceRegistry &registry) {
    registry.provide<SessionPhotoPicker>([](app::ServiceRegistry &) { return std::make_shared<DialogPhotoPicker>(); });
    auto &hooks = registry.entries<app::ShellHooks>();
    hooks.openSessionWorkspace = [](QWidget *from, qint64 sessionId) {
        withSession(
            from, sessionId,
            [](QWidget *origin, db::Session session) -> QCoro::Task<void> {
                auto pushing = app::pushPage(origin, new SessionWorkspaceScreen(session));
                co_await pushing;
            },
            QStringLiteral("Session page: "));
    };
    hooks.todayPanel = []() -> QWidget * { return new TodayPanel; };
    hooks.openSessionBrief = [](QWidget *from, qint64 sessionId) { openSessionBrief(from, sessionId); };
    hooks.openIdentifyClient = [](QWidget *from, qint64 sessionId) {
        withSession(
            from, sessionId,
            [](QWidget *origin, db::Session session) -> QCoro::Task<void> {
                openIdentifyClient(origin, session);
                co_return;
            },
            QStringLiteral("Identify client: "));
    };
}

} // namespace tz::sessions
