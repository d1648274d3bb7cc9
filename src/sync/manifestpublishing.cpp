// The cloud manifest of a sync run: written at its end, and at once after a database upload.

#include "sync/syncrun.h"

#include "backup/backups.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/datafolder.h"
#include "database/mediapaths.h"
#include "security/securestore.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tz::sync {

namespace {

// Writes the cloud manifest; a failure is the run's. False on a 412: another computer wrote it
// since the condition's tag was read.
QCoro::Task<bool> writeManifest(std::shared_ptr<WebDavClient> client, QByteArray json, WritePrecondition pre) {
    try {
        QCoro::Task<void> writing = client->writeBytes(kCloudManifest, json, pre);
        co_await writing;
    } catch (const std::exception &e) {
        if (isPreconditionFailed(e))
            co_return false;
        throw AppException(QStringLiteral("Не удалось записать манифест на сервер: ") + errorText(e));
    }
    logLine(lcSync, QStringLiteral("Sync: Remote manifest updated"));
    co_return true;
}

// The server has the manifest, or it no longer matters: the kept copy goes.
QCoro::Task<void> dropUnconfirmedManifest(std::shared_ptr<security::SecureStore> store) {
    try {
        auto removing = store->remove(SyncService::kUnconfirmedManifestKey);
        co_await removing;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not dropped: ") + errorText(e));
    }
}

} // namespace

QCoro::Task<std::optional<SyncManifest>> SyncRun::composeManifest(std::optional<QString> cloudDbHash,
                                                                  std::optional<QDateTime> settledTime,
                                                                  std::optional<SyncService::MediaHashes> mediaHashes,
                                                                  std::optional<QString> restoreId,
                                                                  std::optional<QString> dbTag) {
    const std::shared_ptr<security::SecureStore> store = m_store;
    const QString databaseFile = db::DatabaseFiles::in(m_dataFolder).database;
    const QString media = db::getMediaDirectory();
    if (!QFileInfo::exists(databaseFile))
        co_return std::nullopt;

    SyncManifest manifest;
    QDateTime localTime;
    if (cloudDbHash && settledTime) {
        manifest.dbHash = *cloudDbHash;
        localTime = *settledTime;
    } else {
        auto reading = snapshot(false);
        const DatabaseState state = co_await reading;
        manifest.dbHash = cloudDbHash.value_or(state.hash);
        localTime = state.logicalTime;
    }
    if (mediaHashes) {
        manifest.mediaHashes = *mediaHashes;
    } else {
        auto hashes = std::make_shared<SyncService::MediaHashes>();
        QFuture<void> hashing = runFileWork([media, hashes] {
            for (const QFileInfo &f : QDir(media).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks))
                if (!isTemporaryMediaName(f.fileName()))
                    hashes->insert(f.fileName(), backup::md5HexOfFile(f.absoluteFilePath()));
        });
        co_await hashing;
        manifest.mediaHashes = std::move(*hashes);
    }
    // What this run learnt of damaged cloud photographs, else what the cloud's manifest said.
    if (damagedMedia)
        manifest.damagedMedia = *damagedMedia;
    else if (this->manifest)
        manifest.damagedMedia = this->manifest->damagedMedia;
    SyncService &s = service();
    s.m_lastLocalTime = localTime;
    QPointer<SyncService> self(&s);
    const QString stored = isoText(localTime);
    auto storing = store->set(SyncService::kLastLocalTimeKey, stored);
    co_await storing;
    if (!self)
        throw AppException(syncStoppedText());
    manifest.deviceName = self->m_deviceName.value_or(SyncService::kDefaultDeviceName);
    manifest.dbTime = localTime.toUTC();
    manifest.restoreId = restoreId;
    manifest.dbTag = dbTag;
    co_return manifest;
}

QCoro::Task<bool> SyncRun::updateManifest(std::optional<QString> cloudDbHash, std::optional<QDateTime> settledTime,
                                          std::optional<SyncService::MediaHashes> mediaHashes,
                                          std::optional<QString> restoreId, std::optional<QString> dbTag) {
    QByteArray json;
    try {
        auto composing = composeManifest(cloudDbHash, settledTime, mediaHashes, restoreId, dbTag);
        const std::optional<SyncManifest> manifest = co_await composing;
        if (manifest) {
            QCoro::Task<QByteArray> encoding = encodeManifest(*manifest);
            json = co_await encoding;
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
    if (json.isEmpty())
        co_return false;
    bool written = false;
    try {
        // Only over the manifest this run read or wrote: one written since by another computer
        // describes its own database, and this one's next run reads it.
        QCoro::Task<void> writing = m_client->writeBytes(kCloudManifest, json, cloud.manifestCondition());
        co_await writing;
        written = true;
        logLine(lcSync, QStringLiteral("Sync: Remote manifest updated"));
    } catch (const std::exception &e) {
        logLine(lcSync,
                (isPreconditionFailed(e) ? QStringLiteral("Sync: the manifest changed meanwhile, left as it is: ")
                                         : QStringLiteral("Sync: Error updating manifest: ")) +
                    errorText(e));
    }
    co_return written;
}

QCoro::Task<void> SyncRun::publishDatabaseManifest(DatabaseSettlement sent) {
    const std::shared_ptr<security::SecureStore> store = m_store;
    // The photographs have not travelled yet: the cloud holds those the last manifest named.
    const SyncService::MediaHashes media = manifest ? manifest->mediaHashes : SyncService::MediaHashes();
    auto composing = composeManifest(sent.cloudHash, sent.cloudTime, media, sent.restoreId, sent.cloudTag);
    const std::optional<SyncManifest> written = co_await composing;
    if (!written)
        co_return;
    QCoro::Task<QByteArray> encoding = encodeManifest(*written);
    const QByteArray json = co_await encoding;
    // Kept until the server has it: a run that cannot write it leaves it to the next one.
    try {
        const QString kept = QString::fromUtf8(json);
        auto storing = store->set(SyncService::kUnconfirmedManifestKey, kept);
        co_await storing;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not kept: ") + errorText(e));
    }
    auto writing = writeManifest(m_client, json, cloud.manifestCondition());
    const bool moved = !co_await writing;
    // Another computer wrote the manifest since this round read it: the next round reads what
    // the cloud holds now, and this upload no longer needs the kept copy.
    auto dropping = dropUnconfirmedManifest(store);
    co_await dropping;
    service();
    if (moved)
        throw CloudMoved(QStringLiteral("the cloud manifest changed before this run wrote its own"));
    manifest = written;
    // The manifest's new identity, for the run's last write of it.
    auto listing = listCloudTags();
    const CloudTags now = co_await listing;
    cloud.listed = now.listed;
    cloud.manifest = now.manifest;
    cloud.manifestMatch = now.manifestMatch;
}

QCoro::Task<void> SyncRun::confirmEarlierUpload() {
    const std::shared_ptr<security::SecureStore> store = m_store;
    std::optional<SyncManifest> sent;
    try {
        auto reading = store->get(SyncService::kUnconfirmedManifestKey);
        const std::optional<QString> kept = co_await reading;
        if (kept) {
            QCoro::Task<SyncManifest> decoding = decodeManifest(kept->toUtf8());
            sent = co_await decoding;
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not read: ") + errorText(e));
    }
    service();
    if (!sent)
        co_return;
    if (!manifest || manifest->dbHash != sent->dbHash) {
        // Only the cloud's bytes tell whether the upload is still there: another computer may
        // have replaced it since.
        const QString probe = partialFileIn(m_dataFolder, QStringLiteral("probe"));
        std::optional<QString> cloudHash;
        try {
            QCoro::Task<void> fetching = m_client->downloadFile(kCloudDatabase, probe);
            co_await fetching;
            QCoro::Task<QString> hashing = SyncService::computeFileHash(probe);
            cloudHash = co_await hashing;
        } catch (const std::exception &e) {
            QFile::remove(probe);
            if (!isNotFound(e))
                throw;
        }
        QFile::remove(probe);
        service();
        if (cloudHash == sent->dbHash) {
            SyncManifest restored = *sent;
            if (manifest) {
                restored.mediaHashes = manifest->mediaHashes;
                restored.damagedMedia = manifest->damagedMedia;
            }
            if (cloud.listed)
                restored.dbTag = cloud.database;
            QCoro::Task<QByteArray> encoding = encodeManifest(restored);
            const QByteArray json = co_await encoding;
            auto writing = writeManifest(m_client, json, cloud.manifestCondition());
            const bool moved = !co_await writing;
            // Either way the cloud's manifest is new to this run: read again.
            auto rereading = readManifest();
            co_await rereading;
            if (!moved)
                log(QStringLiteral("Манифест облака восстановлен по последней выгрузке базы данных."));
        } else {
            logLine(lcSync, QStringLiteral("Sync: the cloud database is no longer this computer's upload"));
        }
    }
    if (manifest && manifest->dbHash == sent->dbHash) {
        // The cloud holds what this computer sent (the manifest may have arrived with only its
        // answer lost): the state both sides last shared, this computer's copy being the bytes sent.
        DatabaseSettlement shared;
        shared.cloudHash = shared.localHash = sent->dbHash;
        shared.cloudTime = shared.localTime = sent->dbTime.toLocalTime();
        shared.restoreId = sent->restoreId;
        auto recording = recordBaseline(shared, sent->restoreId.has_value());
        co_await recording;
    }
    auto dropping = dropUnconfirmedManifest(store);
    co_await dropping;
    service();
}

} // namespace tz::sync
