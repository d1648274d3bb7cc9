#pragma once

#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"
#include "database/watchhookup.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

class QWidget;

namespace tz::app {
class ServiceRegistry;
}

namespace tz::photos {

// What the photo views need beyond the services of the photo operations (PhotoServices): the
// client repository, the news of a replaced database and the supervision export. Installed at
// start-up; tests install their own.
struct PhotoViewHooks {
    std::function<std::optional<db::ClientRepository>(const QWidget *from)> clients;
    // The news of a replaced database handle.
    db::ReplacementSource subscribeDatabaseReplaced;
    // Opens the supervision export dialog for a client with preselected photos; while none is
    // installed the gallery says the feature is not available yet.
    std::function<void(QWidget *from, const db::Client &client, const QSet<qint64> &preselectedPhotoIds)>
        openSupervision;

    static PhotoViewHooks &instance();
};

// Installs the client lookup and the news of a replaced database from the registry, which lives
// for the whole run. The supervision export is installed by its own part.
void installPhotoViews(app::ServiceRegistry *registry);

// The repositories of the current database, looked up at every use so that a replaced database
// is picked up. Throw AppException when they are not there.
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
                               PhotoViewHooks::instance().subscribeDatabaseReplaced);
}

} // namespace tz::photos
