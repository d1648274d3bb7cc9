/*
 * Connects the client pages to the shell by filling its hooks with lambdas that build a page or
 * dialog when they are called. Repositories and hooks are read from the registry at that moment,
 * not at installation, so a page works with what is registered when it opens. The clock is copied
 * into each lambda.
 */
#include "clients/ui/clientsparts.h"

#include "app/repositories.h"
#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "clients/ui/clientarchivepage.h"
#include "clients/ui/clientcardscreen.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsscreen.h"
#include "clients/ui/clienttiles.h"
#include "core/logging.h"
#include "photos/photohooks.h"

namespace tz::clients {

// The braces fill the struct by position, so a change in the order of its members has to be made
// here as well.
ClientCardServices clientCardServices(app::ServiceRegistry &registry, NowSource now) {
    return {app::Repositories::fromRegistry(registry), registry.entries<photos::PhotoEmbeds>(),
            app::Hooks<photos::PhotoViewHooks>::fromRegistry(registry),
            app::Hooks<app::ShellHooks>::fromRegistry(registry), std::move(now)};
}

namespace {

// The editor of a new client; its calendars mark the today of now.
ClientEditorDialog *newClientEditor(app::Repositories repos, const NowSource &now) {
    return new ClientEditorDialog(std::move(repos), now, std::nullopt, app::Pickers::inWindow(now));
}

// The new client's id, or none when the editor was left.
QCoro::Task<std::optional<qint64>> createClient(QWidget *from, app::Repositories repos, NowSource now) {
    auto editing = app::showDialog(from, newClientEditor(std::move(repos), now));
    const app::RouteResult id = co_await editing;
    // A dialog closed without a result and a result whose type does not convert to an integer both
    // count as no client.
    if (!id || !id->canConvert<qint64>())
        co_return std::nullopt;
    co_return id->toLongLong();
}

} // namespace

void installClientsParts(app::ServiceRegistry &registry, NowSource now) {
    preloadTileFonts();
    // The lambdas copy this pointer, not the registry, so the registry has to live as long as the
    // hooks can be called.
    app::ServiceRegistry *r = &registry;
    app::ShellHooks &hooks = registry.entries<app::ShellHooks>();
    hooks.clientsPage = [r, now] {
        return new ClientsScreen(app::Repositories::fromRegistry(*r), app::Hooks<app::ShellHooks>::fromRegistry(*r),
                                 now);
    };
    hooks.openClientCard = [r, now](QWidget *from, qint64 clientId) {
        startDetached(lcApp, openClientCard(from, clientCardServices(*r, now), clientId),
                      QStringLiteral("Client card: "));
    };
    hooks.openNewClient = [r, now](QWidget *from) {
        startDetached(lcApp, app::showDialog(from, newClientEditor(app::Repositories::fromRegistry(*r), now)),
                      QStringLiteral("Client editor: "));
    };
    // Unlike openNewClient, which drops the editor's result, this one returns a task from which
    // the caller gets the new id.
    hooks.createClient = [r, now](QWidget *from) {
        return createClient(from, app::Repositories::fromRegistry(*r), now);
    };
    registry.entries<app::SettingsHooks>().openArchive = [r, now](QWidget *from) {
        startDetached(lcApp, app::pushPage(from, new ClientArchivePage(app::Repositories::fromRegistry(*r), now)),
                      QStringLiteral("Client archive: "));
    };
}

} // namespace tz::clients
