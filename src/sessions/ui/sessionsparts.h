#pragma once

#include "sessions/ui/sessionservices.h"

namespace tz::app {
class ServiceRegistry;
}

namespace tz::sessions {

// Registers the session page as the shell's openSessionWorkspace, the today panel, the brief, the
// identification and the completion sheet's in-window photo picker; the screens read the time
// from now.
void installSessionParts(app::ServiceRegistry &registry, NowSource now);

// The services of the session screens from registry, its photo entries and voice note media as
// they are now (the openers call it each time they build a screen).
SessionServices sessionServices(app::ServiceRegistry &registry, NowSource now);

} // namespace tz::sessions
