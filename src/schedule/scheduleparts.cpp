#include "scheduleparts.h"

#include "ringtonedialog.h"
#include "schedulescreen.h"
#include "scheduleservices.h"

#include "app/serviceregistry.h"
#include "app/shellhooks.h"

namespace tz::schedule {

void installScheduleParts(app::ServiceRegistry &registry) {
    installScheduleServices(registry);
    setRingtoneChannel(std::make_shared<DesktopRingtoneChannel>());
    registry.entries<ui::ShellHooks>().schedulePage = [] { return new ScheduleScreen; };
}

} // namespace tz::schedule
