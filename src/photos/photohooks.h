#pragma once

#include "database/records.h"

#include <QCoroTask>
#include <QSet>
#include <functional>

class QWidget;

namespace tz::photos {

// What the photo views open of other parts, filled in the registry at install time
// (registry.entries<PhotoViewHooks>()); a view receives the table in its PhotoViewServices.
struct PhotoViewHooks {
    // Opens the supervision export dialog for a client with preselected photos; while none is
    // installed the gallery says the feature is not available yet.
    std::function<void(QWidget *from, const db::Client &client, const QSet<qint64> &preselectedPhotoIds)>
        openSupervision;
};

// The photo views and operations that other parts' screens hold, filled by the photos part at
// install time (registry.entries<PhotoEmbeds>()); a screen goes without an entry left empty.
struct PhotoEmbeds {
    // The gallery of one client across its sessions, or of one session.
    std::function<QWidget *(qint64 clientId, QWidget *parent)> clientGallery;
    std::function<QWidget *(qint64 sessionId)> sessionGallery;
    // The analytics tab of the client card.
    std::function<QWidget *(const db::Client &client, QWidget *parent)> clientAnalytics;
    // Adds a photograph to the session of the session page `page`: from the camera, or from a
    // picture file picked on the device.
    std::function<QCoro::Task<void>(QWidget *page, qint64 sessionId)> addPhotoFromCamera;
    std::function<QCoro::Task<void>(QWidget *page, qint64 sessionId)> importPhotoFromGallery;
};

} // namespace tz::photos
