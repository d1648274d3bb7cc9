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

ClientCardServices clientCardServices(app::ServiceRegistry &registry) {
    return {app::Repositories::fromRegistry(registry), registry.entries<photos::PhotoEmbeds>(),
            app::Hooks<photos::PhotoViewHooks>::fromRegistry(registry),
            app::Hooks<app::ShellHooks>::fromRegistry(registry)};
}

namespace {

// The new client's id, or none when the editor was left.
QCoro::Task<std::optional<qint64>> createClient(QWidget *from, app::Repositories repos) {
    auto editing = app::showDialog(from, new ClientEditorDialog(std::move(repos)));
    const app::RouteResult id = co_await editing;
    if (!id || !id->canConvert<qint64>())
        co_return std::nullopt;
    co_return id->toLongLong();
}

} // namespace

void installClientsParts(app::ServiceRegistry &registry) {
    preloadTileFonts();
    app::ServiceRegistry *r = &registry;
    app::ShellHooks &hooks = registry.entries<app::ShellHooks>();
    hooks.clientsPage = [r] {
        return new ClientsScreen(app::Repositories::fromRegistry(*r), app::Hooks<app::ShellHooks>::fromRegistry(*r));
    };
    hooks.openClientCard = [r](QWidget *from, qint64 clientId) {
        startDetached(lcApp, openClientCard(from, clientCardServices(*r), clientId), QStringLiteral("Client card: "));
    };
    hooks.openNewClient = [r](QWidget *from) {
        startDetached(lcApp, app::showDialog(from, new ClientEditorDialog(app::Repositories::fromRegistry(*r))),
                      QStringLiteral("Client editor: "));
    };
    hooks.createClient = [r](QWidget *from) { return createClient(from, app::Repositories::fromRegistry(*r)); };
    registry.entries<app::SettingsHooks>().openArchive = [r](QWidget *from) {
        startDetached(lcApp, app::pushPage(from, new ClientArchivePage(app::Repositories::fromRegistry(*r))),
                      QStringLiteral("Client archive: "));
    };
}

} // namespace tz::clients
