/*
 * Takes the repositories and the stored AI key out of whichever services are current at the time
 * of the call.
 */
#include "photos/ui/photoservices.h"

#include "app/serviceregistry.h"
#include "core/errors.h"

namespace tz::photos {

namespace {
AppException unavailable() { return app::ServiceRegistry::notReady(); }
} // namespace

db::SessionRepository sessionRepository(const app::Provided<PhotoServices> &services) {
    return *services.get()->sessions.get();
}

db::ProfileRepository profileRepository(const app::Provided<PhotoServices> &services) {
    return *services.get()->profiles.get();
}

QCoro::Task<std::optional<QString>> storedApiKey(app::Provided<PhotoServices> services) {
    // Keeps the services, and with them the function being run, alive across the wait below even
    // if the database is replaced meanwhile.
    const std::shared_ptr<PhotoServices> current = services.get();
    if (!current->apiKey)
        throw unavailable();
    auto reading = current->apiKey();
    const std::optional<QString> key = co_await std::move(reading);
    co_return key;
}

} // namespace tz::photos
