#pragma once

#include "app/serviceregistry.h"
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"
#include "database/watchhookup.h"
#include "photos/photohooks.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

class QWidget;

namespace tz::photos {

// The entries of the registry the screens use (all empty when there is none).
const PhotoViewHooks &photoViewHooks();

// The repositories of the current database (from PhotoServices, the client repository from the
// registry), looked up at every use so that a replaced database is picked up. Throw AppException
// when they are not there.
db::SessionRepository sessionRepository(const QWidget *from);
db::ProfileRepository profileRepository(const QWidget *from);
db::ClientRepository clientRepository(const QWidget *from);
// The stored AI key, or none.
QCoro::Task<std::optional<QString>> storedApiKey(const QWidget *from);

// A watched query of a view, kept while owner lives and started again on a replaced database.
template <class T>
db::WatchHookup *keepWatching(QObject *owner, std::function<db::Watch<T> *(QObject *parent)> start,
                              std::function<void(const T &)> onData, std::function<void(const QString &)> onFailed) {
    return db::keepWatching<T>(owner, std::move(start), std::move(onData), std::move(onFailed),
                               app::currentRegistryReplacements());
}

} // namespace tz::photos
