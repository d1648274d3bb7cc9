#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::clients {

// Puts the card file's pages into the shell's entries.
void installClientsParts(app::ServiceRegistry &registry);

} // namespace tz::clients
