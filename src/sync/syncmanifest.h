#pragma once

#include "cloudlayout.h"
#include "webdavclient.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <memory>

namespace tz::sync {

// Which device wrote the cloud database, its MD5 and its logical change time.
struct SyncManifest {
    QString deviceName;
    QString dbHash;
    QDateTime dbTime; // UTC
    QMap<QString, QString> mediaHashes;

    // The manifest file: UTF-8 JSON with the keys deviceName, dbHash, dbTime, mediaHashes in this
    // order; dbTime as UTC "yyyy-MM-ddTHH:mm:ss.zzzZ".
    QByteArray toJson() const;
    // Missing or null keys take their defaults ("Unknown", "", now, no media); a value of another
    // type, a dbTime that is no ISO-8601 date-time or a media hash that is no text throws.
    static SyncManifest fromJson(const QJsonObject &object);
    // Strict UTF-8, JSON, an object, then fromJson; throws otherwise.
    static SyncManifest fromBytes(const QByteArray &bytes);
};

// Reads the cloud manifest; every failure is raised, a missing file as a WebDavError with the
// HTTP status 404.
QCoro::Task<SyncManifest> readRemoteManifest(std::shared_ptr<WebDavClient> client);

} // namespace tz::sync
