#pragma once

#include "sync/cloudlayout.h"
#include "sync/webdavclient.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <memory>
#include <optional>

namespace tz::sync {

// Which device wrote the cloud database, its MD5 and its logical change time.
struct SyncManifest {
    QString deviceName;
    QString dbHash;
    QDateTime dbTime; // UTC
    QMap<QString, QString> mediaHashes;
    // The newest restore from a backup that became the data of every computer; the computers
    // that have not met it yet take the cloud database as it is. Written after the other keys
    // (readers ignore keys they do not know).
    std::optional<QString> restoreId;
    // The cloud database file as the server's listing named it (its entity tag) once the bytes of
    // dbHash were there: a listing naming it otherwise means that the file changed without this
    // manifest (a run cut off between the two uploads, or one under way). Written after restoreId.
    std::optional<QString> dbTag;
    // Photograph names whose cloud bytes a computer fetched and found not to be those of
    // mediaHashes: the computer that holds those bytes sends them again. Sorted; written last.
    QStringList damagedMedia;

    // The manifest file: UTF-8 JSON with the keys deviceName, dbHash, dbTime, mediaHashes (and
    // restoreId, dbTag, damagedMedia when there are any) in this order; dbTime as UTC
    // "yyyy-MM-ddTHH:mm:ss.zzzZ".
    QByteArray toJson() const;
    // Missing or null keys take their defaults ("Unknown", "", `timeWhenMissing`, no media); a
    // value of another type, a dbTime that is no ISO-8601 date-time or a media hash that is no
    // text throws.
    static SyncManifest fromJson(const QJsonObject &object, const QDateTime &timeWhenMissing);
    // Strict UTF-8, JSON, an object, then fromJson; throws otherwise.
    static SyncManifest fromBytes(const QByteArray &bytes, const QDateTime &timeWhenMissing);
};

// A manifest of tens of thousands of photographs takes a while to read or write: both on a pool
// thread. Throw as fromBytes does.
QCoro::Task<SyncManifest> decodeManifest(QByteArray bytes, QDateTime timeWhenMissing);
QCoro::Task<QByteArray> encodeManifest(SyncManifest manifest);

// Reads the cloud manifest; every failure is raised, a missing file as a WebDavError with the
// HTTP status 404.
QCoro::Task<SyncManifest> readRemoteManifest(std::shared_ptr<WebDavClient> client, QDateTime timeWhenMissing);

} // namespace tz::sync
