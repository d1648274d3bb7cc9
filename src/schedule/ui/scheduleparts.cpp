#include "schedule/ui/scheduleparts.h"

#include "app/serviceinstalls.h"
#include "schedule/ui/bookingdialog.h"
#include "schedule/ui/ringtonedialog.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/workinghoursdialog.h"

#include "app/serviceregistry.h"
#include "app/ui/settingspage.h"
#include "app/ui/shellhooks.h"

namespace tz::schedule {

void installScheduleParts(app::ServiceRegistry &registry) {
    app::installScheduleServices(registry);
    setRingtoneChannel(std::make_shared<DesktopRingtoneChannel>());
    auto &shell = registry.entries<app::ShellHooks>();
    shell.schedulePage = [] { return new ScheduleScreen; };
    shell.openBooking = [](QWidget *from, QString date, QString time, QString eventType,
                           std::optional<qint64> presetClientId) {
        openBookingDialog(from, date, time, eventType, presetClientId);
    };
    registry.entries<app::SettingsHooks>().openWorkingHours = [](QWidget *from) { openWorkingHoursDialog(from); };
}

} // namespace tz::schedule
