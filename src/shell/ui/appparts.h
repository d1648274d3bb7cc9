#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::shell {

// Registers the root's and the main shell's views of the shared services (RootAppServices,
// MainShellServices) from the lock, the profile, the sync service, the schedule state, the
// reminder pass and the notification service; the root opens the help viewer behind every help
// hint. Call once at start-up; the registry must outlive
// the root.
void installShellParts(app::ServiceRegistry &registry);

// Registers the settings page's services (SettingsServices) and fills the main shell's entries for
// the settings tab and the feedback dialog. The registry must outlive every settings page.
void installSettingsParts(app::ServiceRegistry &registry);

} // namespace tz::shell
