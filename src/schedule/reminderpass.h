#pragma once

#include "notificationservice.h"

namespace tz::app {
class ServiceRegistry;
}

namespace tz::schedule {

// rescheduleSessionReminders with the repositories the registry holds now (a new main shell
// starts it without awaiting it).
QCoro::Task<void> rescheduleSessionReminders(app::ServiceRegistry &registry,
                                             NotificationService *service = &NotificationService::instance());

} // namespace tz::schedule
