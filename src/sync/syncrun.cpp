#include "sync/syncrun.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/datafolder.h"
#include "security/securestore.h"
#include "sync/localfolder.h"
#include "sync/syncbase.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace tz::sync {

QString syncStoppedText() { return QStringLiteral("синхронизация прервана"); }

bool isNotFound(const std::exception &e) {
    // A timeout or an over-long body may carry the status of an answer that never completed.
    const auto *dav = dynamic_cast<const WebDavError *>(&e);
    return dav && dav->kind() == WebDavError::Kind::Status && dav->httpStatus() == 404;
}

QString partialFileIn(const QString &folder, const QString &stem) {
    return QDir(folder).filePath(QStringLiteral(".sync-") + stem + QLatin1Char('-') +
                                 QUuid::createUuid().toString(QUuid::Id128) + kPartialCopySuffix);
}

namespace {

// The copies a run writes into the data folder while it works (this release's, and the names
// earlier releases used), and the hidden partial files of runs and imports in the media folder.
// An interrupted run leaves them; the next one removes them. Blocks: the media folder may hold
// tens of thousands of files.
void removeLeftovers(const QString &dataFolder) {
    static const QRegularExpression ours(QStringLiteral(
        R"(^\.(sync-.*|restore-.*|sand_therapy\.db\..*|media-.*|cloud-.*)\.part(\.part)*(-journal|-wal|-shm)?$)"));
    static const QRegularExpression hiddenPartial(QStringLiteral(R"(^\..+\.part(\.part)*$)"));
    const auto sweep = [](const QString &folder, const QRegularExpression &pattern) {
        const QDir dir(folder);
        // Only hidden names can match: the others are not looked at one by one.
        for (const QString &name : hiddenNamesIn(folder)) {
            const QString path = dir.filePath(name);
            // An import of this program may be writing its copy right now.
            if (pattern.match(name).hasMatch() && !QFileInfo(path).isDir() && !isPartialCopyInProgress(path) &&
                QFile::remove(path))
                logLine(lcSync, QStringLiteral("Sync: removed a file left by an interrupted run: ") + name);
        }
    };
    sweep(dataFolder, ours);
    sweep(QDir(dataFolder).filePath(QStringLiteral("media")), hiddenPartial);
}

// The identity of a listed file: its entity tag, a weak one taken as the same file (a server may
// call a file weak for a second after writing it), else its size and time.
QString identityOf(const WebDavEntry &e) {
    if (!e.etag.isEmpty())
        return e.etag.startsWith(QLatin1String("W/")) ? e.etag.mid(2) : e.etag;
    return QStringLiteral("%1@%2").arg(e.size).arg(e.lastModified.toUTC().toString(Qt::ISODate));
}

} // namespace

WritePrecondition CloudTags::precondition(bool listed, const std::optional<QString> &identity,
                                          const QByteArray &match) {
    WritePrecondition pre;
    if (!listed)
        return pre;
    if (!identity)
        pre.onlyIfAbsent = true;
    else
        pre.ifMatch = match; // none for a weak tag: no server matches one; the re-check stands
    return pre;
}

SyncRun::SyncRun(SyncService &service, std::shared_ptr<WebDavClient> client)
    : m_service(&service), m_stop(service.m_runStop), m_client(std::move(client)), m_store(service.m_store),
      m_dataFolder(db::getAppDirectory()),
      m_baseFile(baseFileIn(m_dataFolder, service.m_url.value_or(QString()), service.m_user.value_or(QString()))) {}

SyncService &SyncRun::serviceEvenIfStopped() const {
    if (!m_service)
        throw AppException(syncStoppedText());
    return *m_service;
}

SyncService &SyncRun::service() const {
    SyncService &s = serviceEvenIfStopped();
    if (m_stop && m_stop->requested && m_stop->shielded == 0)
        throw Error(m_stop->reason);
    return s;
}

RunShield::RunShield(const SyncRun &run) : m_stop(run.m_stop) {
    if (m_stop)
        ++m_stop->shielded;
}

RunShield::~RunShield() {
    if (!m_stop || --m_stop->shielded > 0 || !m_stop->requested)
        return;
    if (const auto client = m_stop->client.lock())
        client->abortRun(m_stop->reason);
}

void SyncRun::log(const QString &line) const {
    if (m_service)
        m_service->addSyncLog(line);
}

std::shared_ptr<db::PracticeDatabase> SyncRun::database() const { return service().m_database; }

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension. After every wait the service may be
// gone (tests, shutdown).
QCoro::Task<void> SyncRun::execute() {
    // The client forgets what an earlier run learnt of the server (its OPTIONS, the folders).
    m_client->beginRun();
    QFuture<void> sweeping = runFileWork([folder = m_dataFolder] { removeLeftovers(folder); });
    co_await sweeping;
    service();
    auto repairing = repairImagePaths();
    co_await repairing;
    service();
    // A folder the server will not make (or confirm) stops the run here, with the server's own
    // answer, not at a later write that cannot land. No answer at all is left to the manifest's
    // read, which stops the run before anything travels.
    try {
        auto creating = m_client->createFolder(kCloudFolder);
        co_await creating;
        auto creatingMedia = m_client->createFolder(kCloudMediaFolder);
        co_await creatingMedia;
    } catch (const WebDavError &e) {
        if (e.kind() != WebDavError::Kind::Network && e.kind() != WebDavError::Kind::Timeout)
            throw;
        logLine(lcSync, QStringLiteral("Sync: cloud folders not made: ") + errorText(e));
    }
    service();
    auto backingUp = service().createRollingBackup();
    const backup::BackupResult safety = co_await backingUp;
    backupSafe = safety.made || safety.unchanged;

    auto reading = readManifest();
    co_await reading;
    auto confirming = confirmEarlierUpload();
    co_await confirming;
    auto settling = settleDatabase();
    co_await settling;
    auto exchanging = exchangeMedia();
    const SyncService::MediaHashes media = co_await exchanging;
    if (settlement) {
        const DatabaseSettlement settled = *settlement;
        // A manifest that would say what the cloud's already says is not sent again: a run with
        // nothing to carry writes nothing.
        const bool unchanged = manifest && manifest->dbHash == settled.cloudHash &&
                               manifest->dbTag == settled.cloudTag && manifest->dbTime == settled.cloudTime.toUTC() &&
                               manifest->restoreId == settled.restoreId && manifest->mediaHashes == media &&
                               damagedMedia && manifest->damagedMedia == *damagedMedia;
        if (unchanged) {
            logLine(lcSync, QStringLiteral("Sync: the cloud manifest already says all; not written again"));
            co_return;
        }
        auto describing =
            updateManifest(settled.cloudHash, settled.cloudTime, media, settled.restoreId, settled.cloudTag);
        const bool written = co_await describing;
        if (written && !unpublishedMedia.isEmpty()) {
            const std::shared_ptr<security::SecureStore> store = m_store;
            try {
                auto dropping = store->remove(SyncService::kUnpublishedMediaKey);
                co_await dropping;
            } catch (const std::exception &e) {
                logLine(lcSync, QStringLiteral("Sync: sent photographs not dropped: ") + errorText(e));
            }
        }
    }
}

QCoro::Task<CloudTags> SyncRun::listCloudTags() {
    CloudTags tags;
    try {
        auto listing = m_client->listFolder(kCloudFolder);
        const QList<WebDavEntry> entries = co_await listing;
        tags.listed = true;
        for (const WebDavEntry &e : entries) {
            if (e.isFolder)
                continue;
            const bool weak = e.etag.startsWith(QLatin1String("W/"));
            if (e.name == QLatin1String("sand_therapy.db")) {
                tags.database = identityOf(e);
                tags.databaseMatch = weak ? QByteArray() : e.etag.toUtf8();
            } else if (e.name == QLatin1String("sync_manifest.json")) {
                tags.manifest = identityOf(e);
                tags.manifestMatch = weak ? QByteArray() : e.etag.toUtf8();
            }
        }
    } catch (const std::exception &e) {
        // A missing folder holds neither; any other failure leaves the order unknown, and the
        // writes of the run go without conditions.
        tags.listed = isNotFound(e);
        if (!tags.listed)
            logLine(lcSync, QStringLiteral("Sync: the cloud folder not listed: ") + errorText(e));
    }
    service();
    co_return tags;
}

QCoro::Task<void> SyncRun::readManifest() {
    manifest.reset();
    // Listed first: a manifest written after the listing makes this run's conditional writes
    // fail, never pass over what it did not read.
    auto listing = listCloudTags();
    cloud = co_await listing;
    try {
        auto reading = readRemoteManifest(m_client);
        manifest = co_await reading;
    } catch (const std::exception &e) {
        if (!isNotFound(e)) {
            log(QStringLiteral("Ошибка чтения манифеста: ") + errorText(e));
            throw AppException(QStringLiteral(
                "Не удалось прочитать манифест с сервера. Синхронизация прервана для безопасности данных."));
        }
    }
    service();
    if (manifest)
        log(QStringLiteral("Обнаружены данные другого устройства: ") + manifest->deviceName);
    else
        log(QStringLiteral("Облачный манифест не найден. Первая синхронизация?"));
}

QCoro::Task<void> SyncRun::recordBaseline(DatabaseSettlement settled, bool restorePublished) {
    SyncService &s = service();
    QPointer<SyncService> self(&s);
    s.m_lastHash = settled.localHash;
    s.m_lastCloudHash = settled.cloudHash;
    // A restore id new here is met from now on, with the cloud database it came with.
    const bool metNow = settled.restoreId && (restorePublished || settled.restoreId != s.m_lastRestoreId);
    if (metNow) {
        s.m_restoresMet.append(*settled.restoreId + QLatin1Char(' ') + settled.cloudHash);
        while (s.m_restoresMet.size() > SyncService::kRestoresRemembered)
            s.m_restoresMet.removeFirst();
    }
    const QString met = s.m_restoresMet.join(QLatin1Char('\n'));
    if (settled.restoreId)
        s.m_lastRestoreId = settled.restoreId;
    const bool dropPending = restorePublished && s.m_restorePending == settled.restoreId;
    if (dropPending)
        s.m_restorePending.reset();
    const std::shared_ptr<security::SecureStore> store = m_store;
    // A baseline that cannot be stored only costs the next run a merge that finds nothing new.
    try {
        auto storingLocal = store->set(SyncService::kLastHashKey, settled.localHash);
        co_await storingLocal;
        auto storingCloud = store->set(SyncService::kLastCloudHashKey, settled.cloudHash);
        co_await storingCloud;
        if (settled.restoreId) {
            auto storingRestore = store->set(SyncService::kLastRestoreIdKey, *settled.restoreId);
            co_await storingRestore;
        }
        if (metNow) {
            auto storingMet = store->set(SyncService::kRestoresMetKey, met);
            co_await storingMet;
        }
        if (dropPending) {
            auto dropping = store->remove(SyncService::kRestorePendingKey);
            co_await dropping;
        }
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: baseline not stored: ") + errorText(e));
    }
    if (!settled.baseCopy.isEmpty()) {
        // A base that cannot be kept only costs the next merge its base: it goes row by row.
        QFuture<void> keeping = runFileWork([copy = settled.baseCopy, base = m_baseFile] {
            try {
                keepAsBase(copy, base);
            } catch (...) {
                QFile::remove(copy);
                throw;
            }
        });
        try {
            co_await keeping;
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: base not kept: ") + errorText(e));
        }
    }
    if (!self)
        throw AppException(syncStoppedText());
}

} // namespace tz::sync
