/*
 * Fills a Repositories with sources that ask the registry at each use, so nothing is made here.
 */
#include "app/repositories.h"

namespace tz::app {

Repositories Repositories::fromRegistry(ServiceRegistry &registry) {
    Repositories r;
    r.clients = Provided<db::ClientRepository>::fromRegistry(registry);
    r.sessions = Provided<db::SessionRepository>::fromRegistry(registry);
    r.schedule = Provided<db::ScheduleRepository>::fromRegistry(registry);
    r.profiles = Provided<db::ProfileRepository>::fromRegistry(registry);
    // The registry is held weakly: once it is gone, a call connects nothing. A connection ends
    // with its context.
    r.replacements = [registry = QPointer<ServiceRegistry>(&registry)](QObject *context,
                                                                       std::function<void()> onReplaced) {
        if (registry)
            QObject::connect(registry, &ServiceRegistry::databaseReplaced, context, std::move(onReplaced));
    };
    return r;
}

} // namespace tz::app
