#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::ui {

// Registers the root's and the main shell's views of the shared services (RootAppServices,
// MainShellServices) from the lock, the profile, the sync service, the schedule state, the
// reminder pass and the notification service. Call once at start-up; the registry must outlive
// the root.
void installShellParts(app::ServiceRegistry &registry);

} // namespace tz::ui
