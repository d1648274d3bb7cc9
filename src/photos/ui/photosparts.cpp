/*
 * Wires the photo features into the registry and runs the express start. installPhotoParts()
 * registers a factory for PhotoServices and fills the hook entries; the lambdas it leaves there
 * fetch their services when they are called, not when they are installed. The express start is one
 * coroutine: close the sheet, create a session, read it back, show the camera, store the
 * photograph, open the session page. The window can close during its waits, so the navigator is
 * checked again before each later use.
 */
#include "photos/ui/photosparts.h"

#include "ai/apikeystore.h"
#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "photos/photofiles.h"
#include "photos/photohooks.h"
#include "photos/ui/cameracapturescreen.h"
#include "photos/ui/clientanalyticstab.h"
#include "photos/ui/photogallery.h"
#include "photos/ui/photoservices.h"

#include <QCoroFuture>

namespace tz::photos {

void startExpressSession(QWidget *from, app::Provided<PhotoServices> services, app::Hooks<app::ShellHooks> shell) {
    app::startDetached(lcPhotos, runExpressSession(from, std::move(services), std::move(shell)),
                       QStringLiteral("Express session: "));
}

QCoro::Task<void> runExpressSession(QPointer<QWidget> from, app::Provided<PhotoServices> services,
                                    app::Hooks<app::ShellHooks> shell) {
    // The sheet closes at once; the window's navigator and message bars stay for what follows.
    const QPointer<app::Navigator> nav = app::Navigator::of(from);
    // Both are looked up before the close, because `from` may be destroyed with its sheet and
    // could then no longer lead to them.
    const QPointer<app::MessageBarHost> bars = app::MessageBarHost::of(from);
    if (nav) {
        // Only a sheet above the first route is closed; started from an ordinary page, the flow
        // leaves that page open.
        const int index = nav->indexOf(from);
        if (index > 0 && nav->kindAt(index) == app::RouteKind::Sheet)
            nav->close(from);
    }

    QString failure;
    try {
        if (!nav)
            throw AppException(QStringLiteral("окно программы недоступно"));
        // A copy in the coroutine's frame, so the session is created and read back through the
        // same services even if the database is replaced between the two waits.
        PhotoServices opened = *services.get();
        auto creating = opened.sessions->createExpressSession();
        const qint64 sessionId = co_await creating;
        auto reading = opened.sessions->getSession(sessionId);
        const std::optional<db::Session> session = co_await reading;
        if (!session)
            throw AppException(QStringLiteral("созданный сеанс не найден"));
        // The window may have closed during the waits; the session just created then stays without
        // a photograph.
        if (!nav)
            co_return;

        auto camera = nav->push(new CameraCaptureScreen(kExpressPrefix, kExpressTitle, opened.camera()));
        const app::RouteResult result = co_await std::move(camera);
        if (!result)
            co_return;
        const QString stored = result->toString();
        // The express start adds the photograph without automatic tagging, to the database open
        // now: it may have been replaced while the camera was open.
        auto adding = sessionRepository(services).addImage(session->id, stored, fileNameOf(stored));
        co_await adding;
        // The photograph is stored by now, so a closed window costs only the page that would have
        // opened.
        if (!nav)
            co_return;

        // The hook may be empty. The message bar then reports the saved photograph, and without a
        // bar host the flow ends silently.
        const auto &open = shell->openSessionWorkspace;
        if (open)
            open(nav, session->id);
        else if (bars)
            bars->show(kSessionPageMissingText, app::BarColors::info, app::kErrorBarMs);
        co_return;
    } catch (const std::exception &e) {
        // Only failures get past the handler to the log line; the other ways out have already
        // returned.
        failure = errorText(e);
    }
    // A failure ends the flow without a message; what was written before it stays.
    logLine(lcPhotos, QStringLiteral("Express session: ") + failure);
}

void installPhotoParts(app::ServiceRegistry &registry) {
    registry.provideOnDatabase<PhotoServices>([](app::ServiceRegistry &r) {
        auto s = std::make_shared<PhotoServices>();
        s->sessions = app::Provided<db::SessionRepository>::of(r.get<db::SessionRepository>());
        const db::ProfileRepository profiles = *r.get<db::ProfileRepository>();
        s->profiles = app::Provided<db::ProfileRepository>::of(profiles);
        // The lambda holds its own copy of the repository and the store. Capturing `s` instead
        // would make the services own themselves through their member, and they would never be
        // freed.
        s->apiKey = [profiles, secrets = r.get<security::SecureStore>()] {
            return ai::AiApiKeyStore::read(profiles, secrets);
        };
        s->delay = timerDelay();
        s->files = realFileSystem();
        s->pickImage = [](QWidget *from) { return pickTrayImage(from); };
        s->camera = &CameraEnvironment::machine;
        return s;
    });
    installPhotoViews(registry);
    // The registry is captured by reference and asked anew at each start, so it must outlive the
    // hook.
    registry.entries<app::ShellHooks>().startExpressSession = [&registry](QWidget *from) {
        startExpressSession(from, app::Provided<PhotoServices>::fromRegistry(registry),
                            app::Hooks<app::ShellHooks>::fromRegistry(registry));
    };
    // The AI key of a database from elsewhere leaves it before any copy (backup, upload) is made.
    registry.entries<app::DatabaseOpenHooks>().hooks.append(
        [secrets = app::Provided<security::SecureStore>::fromRegistry(registry)](
            std::shared_ptr<db::PracticeDatabase> database) {
            // The store is fetched when the hook runs, so installing the hook does not touch it.
            return ai::AiApiKeyStore::moveOutOfDatabase(database, secrets.get());
        });
}

PhotoViewServices photoViewServices(app::ServiceRegistry &registry) {
    PhotoViewServices services;
    services.photos = app::Provided<PhotoServices>::fromRegistry(registry);
    services.clients = app::Provided<db::ClientRepository>::fromRegistry(registry);
    // Left at its default this function does nothing, and watched queries would not start again on
    // a replaced database.
    services.replacements = app::Repositories::fromRegistry(registry).replacements;
    services.hooks = app::Hooks<PhotoViewHooks>::fromRegistry(registry);
    return services;
}

void installPhotoViews(app::ServiceRegistry &registry) {
    PhotoEmbeds &views = registry.entries<PhotoEmbeds>();
    // This entry and those below hold only a reference to the registry and build their services at
    // each call. A view made later therefore does not share a PhotoViewServices object with an
    // earlier one.
    views.clientGallery = [&registry](qint64 clientId, QWidget *parent) {
        return PhotoGallery::forClient(photoViewServices(registry), clientId, parent);
    };
    views.sessionGallery = [&registry](qint64 sessionId) {
        return PhotoGallery::forSession(photoViewServices(registry), sessionId);
    };
    views.clientAnalytics = [&registry](const db::Client &client, QWidget *parent) {
        return new ClientAnalyticsTab(photoViewServices(registry), client, parent);
    };
    views.addPhotoFromCamera = [&registry](QWidget *page, qint64 sessionId) {
        return photos::addPhotoFromCamera({page, sessionId, app::Provided<PhotoServices>::fromRegistry(registry)});
    };
    views.importPhotoFromGallery = [&registry](QWidget *page, qint64 sessionId) {
        return photos::importPhotoFromGallery({page, sessionId, app::Provided<PhotoServices>::fromRegistry(registry)});
    };
}

} // namespace tz::photos
