/*
 * Fetches the shell's hook table from the service registry's current entries.
 */
#include "app/ui/shellhooks.h"

#include "app/serviceregistry.h"

namespace tz::app {

const ShellHooks &shellHooks() { return app::ServiceRegistry::currentEntries<ShellHooks>(); }

} // namespace tz::app
