#pragma once

#include "core/clock.h"

namespace tz::app {
class ServiceRegistry;
}

namespace tz::clients {

struct ClientCardServices;

// What a card opened now works with: the photo views are those installed by then.
ClientCardServices clientCardServices(app::ServiceRegistry &registry, NowSource now);

// Puts the card file's pages into the shell's entries; they read the time from now.
void installClientsParts(app::ServiceRegistry &registry, NowSource now);

} // namespace tz::clients
