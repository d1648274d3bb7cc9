#include "app/ui/shellhooks.h"

#include "app/serviceregistry.h"

namespace tz::ui {

const ShellHooks &shellHooks() { return app::ServiceRegistry::currentEntries<ShellHooks>(); }

} // namespace tz::ui
