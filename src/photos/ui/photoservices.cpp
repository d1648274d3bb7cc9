#include "photos/ui/photoservices.h"

#include "photos/ui/photoadding.h"

#include "app/serviceregistry.h"
#include "core/errors.h"

namespace tz::photos {

namespace {
AppException unavailable() { return app::ServiceRegistry::notReady(); }
} // namespace

const PhotoViewHooks &photoViewHooks() { return app::ServiceRegistry::currentEntries<PhotoViewHooks>(); }

db::SessionRepository sessionRepository(const QWidget *from) {
    const PhotoServices services = PhotoServices::of(from);
    if (!services.sessions)
        throw unavailable();
    return *services.sessions;
}

db::ProfileRepository profileRepository(const QWidget *from) {
    const PhotoServices services = PhotoServices::of(from);
    if (!services.profiles)
        throw unavailable();
    return *services.profiles;
}

db::ClientRepository clientRepository(const QWidget *) {
    return *app::ServiceRegistry::fromCurrent<db::ClientRepository>();
}

QCoro::Task<std::optional<QString>> storedApiKey(const QWidget *from) {
    const PhotoServices services = PhotoServices::of(from);
    if (!services.apiKey)
        throw unavailable();
    auto reading = services.apiKey();
    const std::optional<QString> key = co_await std::move(reading);
    co_return key;
}

} // namespace tz::photos
