#include "reminderpass.h"

#include "app/serviceregistry.h"

namespace tz::schedule {

QCoro::Task<void> rescheduleSessionReminders(app::ServiceRegistry &registry, NotificationService *service) {
    // Copies: the pass keeps working on the handle of its start even if the registry rebuilds.
    const db::SessionRepository sessions = *registry.get<db::SessionRepository>();
    const db::ClientRepository clients = *registry.get<db::ClientRepository>();
    const db::ProfileRepository profiles = *registry.get<db::ProfileRepository>();
    auto rescheduling = rescheduleSessionReminders(sessions, clients, profiles, service);
    co_await rescheduling;
}

} // namespace tz::schedule
