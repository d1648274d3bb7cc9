#include "scheduleparts.h"

#include "ringtonedialog.h"
#include "scheduleservices.h"

namespace tz::schedule {

void installScheduleParts(app::ServiceRegistry &registry) {
    installScheduleServices(registry);
    setRingtoneChannel(std::make_shared<DesktopRingtoneChannel>());
}

} // namespace tz::schedule
