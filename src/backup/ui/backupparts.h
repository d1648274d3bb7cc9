#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::backup {

// Registers the replacement guard and the services of the backups screen, and opens the screen
// from the settings tile "Машина времени".
void installBackupParts(app::ServiceRegistry &registry);

} // namespace tz::backup
