#pragma once

#include <functional>
#include <memory>

namespace tz::app {
class ServiceRegistry;
}

namespace tz::sync {

class SyncService;

// Registers the sync service, made by make (a plain SyncService when empty) at its first lookup.
// It works on the database that is open: it gets the current handle and every new one, and a
// run that put a replacement file in place reloads the database. When the service comes without
// such a callback it gets this one and runs once at start if sync is on.
void installSyncServices(app::ServiceRegistry &registry, std::function<std::shared_ptr<SyncService>()> make = {});

} // namespace tz::sync
