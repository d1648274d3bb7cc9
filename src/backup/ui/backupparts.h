#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::backup {

// Registers the replacement guard and opens the backups screen from the settings tile "Машина
// времени" (its services come from shell::installBackupServices).
void installBackupParts(app::ServiceRegistry &registry);

} // namespace tz::backup
