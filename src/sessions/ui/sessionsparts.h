#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::sessions {

// Registers the session page as the shell's openSessionWorkspace and the in-window time picker.
void installSessionParts(app::ServiceRegistry &registry);

} // namespace tz::sessions
