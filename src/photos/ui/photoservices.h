#pragma once

#include "app/repositories.h"
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"
#include "database/watchhookup.h"
#include "photos/photohooks.h"
#include "photos/ui/photoadding.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace tz::photos {

// What the photo views use of the shared services; the photos part builds it when it makes a
// view (photoViewServices), and a view hands it on to the pages it opens.
struct PhotoViewServices {
    // The services of the photo operations on the database that is open.
    app::Provided<PhotoServices> photos;
    app::Provided<db::ClientRepository> clients;
    // The replacements of the database handle, for the watched queries.
    db::ReplacementSource replacements = [](QObject *, std::function<void()>) {};
    // What the views open of other parts.
    app::Hooks<PhotoViewHooks> hooks;
};

// The repositories of the current database (from PhotoServices), taken at every use so that a
// replaced database is picked up. Throw AppException when they are not there.
db::SessionRepository sessionRepository(const app::Provided<PhotoServices> &services);
db::ProfileRepository profileRepository(const app::Provided<PhotoServices> &services);
// The stored AI key, or none.
QCoro::Task<std::optional<QString>> storedApiKey(app::Provided<PhotoServices> services);

// A watched query of a view, kept while owner lives and started again on a replaced database.
template <class T>
db::WatchHookup *keepWatching(const PhotoViewServices &services, QObject *owner,
                              std::function<db::Watch<T> *(QObject *parent)> start,
                              std::function<void(T)> onData, std::function<void(const QString &)> onFailed) {
    return db::keepWatching<T>(owner, std::move(start), std::move(onData), std::move(onFailed), services.replacements);
}

} // namespace tz::photos
