#include "clients/ui/clientsparts.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/settingspage.h"
#include "app/ui/shellhooks.h"
#include "clients/ui/clientarchivepage.h"
#include "clients/ui/clientcardscreen.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsscreen.h"
#include "core/logging.h"

namespace tz::clients {

void installClientsParts(app::ServiceRegistry &registry) {
    app::ShellHooks &hooks = registry.entries<app::ShellHooks>();
    hooks.clientsPage = [] { return new ClientsScreen; };
    hooks.openClientCard = [](QWidget *from, qint64 clientId) {
        startDetached(lcApp, openClientCard(from, clientId), QStringLiteral("Client card: "));
    };
    hooks.openNewClient = [](QWidget *from) {
        startDetached(lcApp, app::showDialog(from, new ClientEditorDialog), QStringLiteral("Client editor: "));
    };
    hooks.createClient = [](QWidget *from) -> QCoro::Task<std::optional<qint64>> {
        auto editing = app::showDialog(from, new ClientEditorDialog);
        const app::RouteResult id = co_await editing;
        if (!id || !id->canConvert<qint64>())
            co_return std::nullopt;
        co_return id->toLongLong();
    };
    registry.entries<app::SettingsHooks>().openArchive = [](QWidget *from) {
        startDetached(lcApp, app::pushPage(from, new ClientArchivePage), QStringLiteral("Client archive: "));
    };
}

} // namespace tz::clients
