#include "schedule/ui/scheduleparts.h"

#include "schedule/schedulestate.h"
#include "schedule/ui/bookingdialog.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/workinghoursdialog.h"

#include "app/repositories.h"
#include "app/serviceregistry.h"
#include "app/ui/shellhooks.h"

namespace tz::schedule {

ScheduleServices scheduleServices(app::ServiceRegistry &registry) {
    return {app::Repositories::fromRegistry(registry), app::Provided<ScheduleState>::fromRegistry(registry),
            app::Hooks<app::ShellHooks>::fromRegistry(registry)};
}

void installScheduleParts(app::ServiceRegistry &registry) {
    auto &shell = registry.entries<app::ShellHooks>();
    app::ServiceRegistry *r = &registry;
    shell.schedulePage = [r] { return new ScheduleScreen(scheduleServices(*r)); };
    shell.openBooking = [r](QWidget *from, QString date, QString time, QString eventType,
                            std::optional<qint64> presetClientId) {
        openBookingDialog(from,
                          {app::Repositories::fromRegistry(*r), {}, app::Hooks<app::ShellHooks>::fromRegistry(*r)},
                          date, time, eventType, presetClientId);
    };
    registry.entries<app::SettingsHooks>().openWorkingHours = [r](QWidget *from) {
        openWorkingHoursDialog(from, app::Repositories::fromRegistry(*r), app::Pickers{});
    };
}

} // namespace tz::schedule
