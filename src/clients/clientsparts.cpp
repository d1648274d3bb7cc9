#include "clientsparts.h"

#include "app/serviceregistry.h"
#include "app/shellhooks.h"
#include "clientsscreen.h"

namespace tz::clients {

void installClientsParts(app::ServiceRegistry &registry) {
    registry.entries<ui::ShellHooks>().clientsPage = [] { return new ClientsScreen; };
}

} // namespace tz::clients
