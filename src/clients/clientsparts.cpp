/*
 * Connects the clients screens to the shell by filling hooks in the service registry; nothing is
 * built until a hook is called.
 */
#include "clientsparts.h"

#include "app/async.h"
#include "app/navigator.h"
#include "app/serviceregistry.h"
#include "app/settingspage.h"
#include "app/shellhooks.h"
#include "clientarchivepage.h"
#include "clientcardscreen.h"
#include "clienteditordialog.h"
#include "clientsscreen.h"
#include "database/logging.h"

namespace tz::clients {

void installClientsParts(app::ServiceRegistry &registry) {
    ui::ShellHooks &hooks = registry.entries<ui::ShellHooks>();
    // Each call makes a new screen without a parent, so ownership is up to the caller.
    hooks.clientsPage = [] { return new ClientsScreen; };
    hooks.openClientCard = [](QWidget *from, qint64 clientId) {
        // The hook itself returns nothing, so the coroutine goes to startDetached with a prefix
        // that tells its log lines apart.
        startDetached(lcApp, openClientCard(from, clientId), QStringLiteral("Client card: "));
    };
    hooks.openNewClient = [](QWidget *from) {
        startDetached(lcApp, ui::showDialog(from, new ClientEditorDialog), QStringLiteral("Client editor: "));
    };
    registry.entries<ui::SettingsHooks>().openArchive = [](QWidget *from) {
        startDetached(lcApp, ui::pushPage(from, new ClientArchivePage), QStringLiteral("Client archive: "));
    };
}

} // namespace tz::clients
