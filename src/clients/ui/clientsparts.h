#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::clients {

struct ClientCardServices;

// What a card opened now works with: the photo views are those installed by then.
ClientCardServices clientCardServices(app::ServiceRegistry &registry);

// Puts the card file's pages into the shell's entries.
void installClientsParts(app::ServiceRegistry &registry);

} // namespace tz::clients
