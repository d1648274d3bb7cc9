#include "app/ui/shellhooks.h"

#include "app/serviceregistry.h"

namespace tz::app {

const ShellHooks &shellHooks() { return app::ServiceRegistry::currentEntries<ShellHooks>(); }

const SettingsHooks &settingsHooks() { return app::ServiceRegistry::currentEntries<SettingsHooks>(); }

} // namespace tz::app
