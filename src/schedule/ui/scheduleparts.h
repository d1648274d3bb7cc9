#pragma once

#include "core/clock.h"

namespace tz::app {
class ServiceRegistry;
}

namespace tz::schedule {

struct ScheduleServices;

// What the schedule tab receives, from the registry, reading the time from now.
ScheduleServices scheduleServices(app::ServiceRegistry &registry, NowSource now);

// Installs what the schedule part provides to the window: its pages and dialogs (its services
// come from shell::installScheduleServices). Call once at start-up.
void installScheduleParts(app::ServiceRegistry &registry, NowSource now);

} // namespace tz::schedule
