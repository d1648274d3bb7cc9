/*
 * Links the photo views to the program's services. installPhotoViews() fills the shared hook table
 * from the registry, and the functions below look a service up at each call, return a copy of the
 * repository, and throw the same AppException when it is not available.
 */
#include "photoservices.h"

#include "photoadding.h"

#include "app/serviceregistry.h"
#include "database/errors.h"

namespace tz::photos {

namespace {
AppException unavailable() { return AppException(QStringLiteral("службы программы ещё не готовы")); }
} // namespace

PhotoViewHooks &PhotoViewHooks::instance() {
    static PhotoViewHooks hooks;
    return hooks;
}

void installPhotoViews(app::ServiceRegistry *registry) {
    PhotoViewHooks &hooks = PhotoViewHooks::instance();
    // The lookup runs when the hook is called, not at installation, so it asks for the registry's
    // current repository.
    hooks.clients = [registry](const QWidget *) {
        return std::optional<db::ClientRepository>(*registry->get<db::ClientRepository>());
    };
    hooks.subscribeDatabaseReplaced = [registry](QObject *context, std::function<void()> onChange) {
        // With context as the receiver, the connection ends when that object is destroyed.
        QObject::connect(registry, &app::ServiceRegistry::databaseReplaced, context, std::move(onChange));
    };
}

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

db::ClientRepository clientRepository(const QWidget *from) {
    const auto &clients = PhotoViewHooks::instance().clients;
    // Calling an empty std::function would throw std::bad_function_call, so a hook that is not
    // installed is treated like a missing repository.
    std::optional<db::ClientRepository> repository = clients ? clients(from) : std::nullopt;
    if (!repository)
        throw unavailable();
    return *repository;
}

QCoro::Task<std::optional<QString>> storedApiKey(const QWidget *from) {
    const PhotoServices services = PhotoServices::of(from);
    if (!services.apiKey)
        throw unavailable();
    // services stays in the coroutine frame while the reading is awaited.
    auto reading = services.apiKey();
    const std::optional<QString> key = co_await std::move(reading);
    co_return key;
}

} // namespace tz::photos
