/*
 * Hands out the shell's hook table from the registry's current entries.
 */
#include "shellhooks.h"

#include "serviceregistry.h"

namespace tz::ui {

const ShellHooks &shellHooks() { return app::ServiceRegistry::currentEntries<ShellHooks>(); }

} // namespace tz::ui
