#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::schedule {

// Registers the schedule's services: ScheduleState (the date the schedule shows).
void installScheduleServices(app::ServiceRegistry &registry);

} // namespace tz::schedule
