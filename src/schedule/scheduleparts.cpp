#include "scheduleparts.h"

#include "ringtonedialog.h"

namespace tz::schedule {

void installScheduleParts(app::ServiceRegistry &) { setRingtoneChannel(std::make_shared<DesktopRingtoneChannel>()); }

} // namespace tz::schedule
