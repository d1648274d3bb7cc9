/*
 * Registers a factory that builds ScheduleState with its defaults, starting at the current date
 * and time.
 */
#include "scheduleservices.h"

#include "schedulestate.h"

#include "app/serviceregistry.h"

namespace tz::schedule {

void installScheduleServices(app::ServiceRegistry &registry) {
    registry.provide<ScheduleState>([](app::ServiceRegistry &) { return std::make_shared<ScheduleState>(); });
}

} // namespace tz::schedule
