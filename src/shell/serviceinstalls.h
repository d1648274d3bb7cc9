#pragma once

#include "schedule/notificationservice.h"

#include <QCoroTask>
#include <functional>
#include <memory>

namespace tz::sync {
class SyncService;
}

// The installs of the services that run without widgets: they sit above the sync and schedule
// libraries, so that those need not know the registry.
namespace tz::app {
class ServiceRegistry;
}

namespace tz::shell {

// Registers the sync service, made by make (a plain SyncService on the system clock when empty)
// at its first lookup.
// It works on the database that is open: it gets the current handle and every new one, and a
// run that put a replacement file in place reloads the database. When the service comes without
// such a callback it gets this one and runs once at start if sync is on.
void installSyncServices(app::ServiceRegistry &registry, std::function<std::shared_ptr<sync::SyncService>()> make = {});

// Registers the services of the backups screen (backup::BackupsServices): its three calls into
// the local copies and the restores' marks, stops and runs go through the sync service, whose
// clock dates the copies; the replacement guard is the backups part's (installBackupParts comes
// first).
void installBackupServices(app::ServiceRegistry &registry);

// Registers the schedule's services: ScheduleState (the date the schedule shows) and the
// NotificationService.
void installScheduleServices(app::ServiceRegistry &registry);

// rescheduleSessionReminders with the repositories and the notification service the registry holds
// now (a new main shell starts it without awaiting it).
QCoro::Task<void> rescheduleSessionReminders(app::ServiceRegistry &registry);

} // namespace tz::shell
