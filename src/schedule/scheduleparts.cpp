/*
 * Connects the schedule to the rest of the program: it registers the services, sets the desktop's
 * ringtone channel, and fills the shell and settings hooks that open the schedule's page and
 * dialogs. The hooks capture nothing, so they hold no reference to the registry.
 */
#include "scheduleparts.h"

#include "bookingdialog.h"
#include "ringtonedialog.h"
#include "schedulescreen.h"
#include "scheduleservices.h"
#include "workinghoursdialog.h"

#include "app/serviceregistry.h"
#include "app/settingspage.h"
#include "app/shellhooks.h"

namespace tz::schedule {

void installScheduleParts(app::ServiceRegistry &registry) {
    installScheduleServices(registry);
    setRingtoneChannel(std::make_shared<DesktopRingtoneChannel>());
    auto &shell = registry.entries<ui::ShellHooks>();
    // Each call builds a new screen.
    shell.schedulePage = [] { return new ScheduleScreen; };
    shell.openBooking = [](QWidget *from, QString date, QString time, QString eventType,
                           std::optional<qint64> presetClientId) {
        openBookingDialog(from, date, time, eventType, presetClientId);
    };
    registry.entries<ui::SettingsHooks>().openWorkingHours = [](QWidget *from) { openWorkingHoursDialog(from); };
}

} // namespace tz::schedule
