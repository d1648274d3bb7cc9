/*
 * Fills the registry's hook tables with lambdas that build the schedule page and open its dialogs;
 * each one looks up its services when it is called, not when it is installed.
 */
#include "schedule/ui/scheduleparts.h"

#include "schedule/schedulestate.h"
#include "schedule/ui/bookingdialog.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/workinghoursdialog.h"

#include "app/repositories.h"
#include "app/serviceregistry.h"
#include "app/ui/shellhooks.h"

namespace tz::schedule {

ScheduleServices scheduleServices(app::ServiceRegistry &registry, NowSource now) {
    return {app::Repositories::fromRegistry(registry), app::Provided<ScheduleState>::fromRegistry(registry),
            app::Hooks<app::ShellHooks>::fromRegistry(registry), std::move(now)};
}

void installScheduleParts(app::ServiceRegistry &registry, NowSource now) {
    auto &shell = registry.entries<app::ShellHooks>();
    // The lambdas outlive this call, so they hold a pointer to the registry, which must exist for
    // as long as the hooks can be called.
    app::ServiceRegistry *r = &registry;
    // Each call makes a new page without a parent; the caller has to take it over.
    shell.schedulePage = [r, now] { return new ScheduleScreen(scheduleServices(*r, now)); };
    shell.openBooking = [r, now](QWidget *from, QString date, QString time, QString eventType,
                                 std::optional<qint64> presetClientId) {
        openBookingDialog(from,
                          {app::Repositories::fromRegistry(*r), app::Pickers::inWindow(now),
                           app::Hooks<app::ShellHooks>::fromRegistry(*r), now},
                          date, time, eventType, presetClientId);
    };
    registry.entries<app::SettingsHooks>().openWorkingHours = [r](QWidget *from) {
        openWorkingHoursDialog(from, app::Repositories::fromRegistry(*r), app::Pickers{});
    };
}

} // namespace tz::schedule
