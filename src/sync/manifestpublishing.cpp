// The cloud manifest of a sync run: written at its end, and at once after a database upload.

#include "sync/manifestpublishing.h"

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

QCoro::Task<std::optional<SyncManifest>> ManifestPublishing::compose(std::optional<QString> cloudDbHash,
                                                                  std::optional<QDateTime> settledTime,
                                                                  std::optional<SyncService::MediaHashes> mediaHashes,
                                                                  std::optional<QString> restoreId,
                                                                  std::optional<QString> dbTag) {
    const std::shared_ptr<security::SecureStore> store = m_run.store();
    const QString databaseFile = db::DatabaseFiles::in(m_run.dataFolder()).database;
    const QString media = db::getMediaDirectory();
    if (!QFileInfo::exists(databaseFile))
        co_return std::nullopt;

    SyncManifest manifest;
    QDateTime localTime;
    if (cloudDbHash && settledTime) {
        manifest.dbHash = *cloudDbHash;
        localTime = *settledTime;
    } else {
        auto reading = m_run.snapshot(false);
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
    if (m_run.damagedMedia)
        manifest.damagedMedia = *m_run.damagedMedia;
    else if (m_run.manifest)
        manifest.damagedMedia = m_run.manifest->damagedMedia;
    m_run.host().baseline().localTime = localTime;
    const QString stored = isoText(localTime);
    auto storing = store->set(SyncService::kLastLocalTimeKey, stored);
    co_await storing;
    m_run.throwIfGone();
    manifest.deviceName = m_run.host().deviceName();
    manifest.dbTime = localTime.toUTC();
    manifest.restoreId = restoreId;
    manifest.dbTag = dbTag;
    co_return manifest;
}

QCoro::Task<bool> ManifestPublishing::update(std::optional<QString> cloudDbHash, std::optional<QDateTime> settledTime,
                                          std::optional<SyncService::MediaHashes> mediaHashes,
                                          std::optional<QString> restoreId, std::optional<QString> dbTag) {
    QByteArray json;
    try {
        auto composing = compose(cloudDbHash, settledTime, mediaHashes, restoreId, dbTag);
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
        QCoro::Task<void> writing = m_run.client()->writeBytes(kCloudManifest, json, m_run.cloud.manifestCondition());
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

QCoro::Task<void> ManifestPublishing::publishDatabaseManifest(DatabaseSettlement sent) {
    const std::shared_ptr<security::SecureStore> store = m_run.store();
    // The photographs have not travelled yet: the cloud holds those the last manifest named.
    const SyncService::MediaHashes media = m_run.manifest ? m_run.manifest->mediaHashes : SyncService::MediaHashes();
    auto composing = compose(sent.cloudHash, sent.cloudTime, media, sent.restoreId, sent.cloudTag);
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
    auto writing = writeManifest(m_run.client(), json, m_run.cloud.manifestCondition());
    const bool moved = !co_await writing;
    // Another computer wrote the manifest since this round read it: the next round reads what
    // the cloud holds now, and this upload no longer needs the kept copy.
    auto dropping = dropUnconfirmedManifest(store);
    co_await dropping;
    m_run.throwIfStopped();
    if (moved)
        throw CloudMoved(QStringLiteral("the cloud manifest changed before this run wrote its own"));
    m_run.manifest = written;
    // The manifest's new identity, for the run's last write of it.
    auto listing = m_run.listCloudTags();
    const CloudTags now = co_await listing;
    m_run.cloud.listed = now.listed;
    m_run.cloud.manifest = now.manifest;
    m_run.cloud.manifestMatch = now.manifestMatch;
}

QCoro::Task<void> ManifestPublishing::confirmEarlierUpload() {
    const std::shared_ptr<security::SecureStore> store = m_run.store();
    std::optional<SyncManifest> sent;
    try {
        auto reading = store->get(SyncService::kUnconfirmedManifestKey);
        const std::optional<QString> kept = co_await reading;
        if (kept) {
            QCoro::Task<SyncManifest> decoding = decodeManifest(kept->toUtf8(), m_run.now());
            sent = co_await decoding;
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: unconfirmed manifest not read: ") + errorText(e));
    }
    m_run.throwIfStopped();
    if (!sent)
        co_return;
    if (!m_run.manifest || m_run.manifest->dbHash != sent->dbHash) {
        // Only the cloud's bytes tell whether the upload is still there: another computer may
        // have replaced it since.
        const QString probe = partialFileIn(m_run.dataFolder(), QStringLiteral("probe"));
        std::optional<QString> cloudHash;
        try {
            QCoro::Task<void> fetching = m_run.client()->downloadFile(kCloudDatabase, probe);
            co_await fetching;
            QCoro::Task<QString> hashing = SyncService::computeFileHash(probe);
            cloudHash = co_await hashing;
        } catch (const std::exception &e) {
            QFile::remove(probe);
            if (!isNotFound(e))
                throw;
        }
        QFile::remove(probe);
        m_run.throwIfStopped();
        if (cloudHash == sent->dbHash) {
            SyncManifest restored = *sent;
            if (m_run.manifest) {
                restored.mediaHashes = m_run.manifest->mediaHashes;
                restored.damagedMedia = m_run.manifest->damagedMedia;
            }
            if (m_run.cloud.listed)
                restored.dbTag = m_run.cloud.database;
            QCoro::Task<QByteArray> encoding = encodeManifest(restored);
            const QByteArray json = co_await encoding;
            auto writing = writeManifest(m_run.client(), json, m_run.cloud.manifestCondition());
            const bool moved = !co_await writing;
            // Either way the cloud's manifest is new to this run: read again.
            auto rereading = m_run.readManifest();
            co_await rereading;
            if (!moved)
                m_run.log(QStringLiteral("Манифест облака восстановлен по последней выгрузке базы данных."));
        } else {
            logLine(lcSync, QStringLiteral("Sync: the cloud database is no longer this computer's upload"));
        }
    }
    if (m_run.manifest && m_run.manifest->dbHash == sent->dbHash) {
        // The cloud holds what this computer sent (the manifest may have arrived with only its
        // answer lost): the state both sides last shared, this computer's copy being the bytes sent.
        DatabaseSettlement shared;
        shared.cloudHash = shared.localHash = sent->dbHash;
        shared.cloudTime = shared.localTime = sent->dbTime.toLocalTime();
        shared.restoreId = sent->restoreId;
        auto recording = m_run.recordBaseline(shared, sent->restoreId.has_value());
        co_await recording;
    }
    auto dropping = dropUnconfirmedManifest(store);
    co_await dropping;
    m_run.throwIfStopped();
}

} // namespace tz::sync
