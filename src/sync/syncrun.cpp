#include "sync/syncrun.h"

#include "backup/backups.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/datafolder.h"
#include "database/snapshot.h"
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

RunContext::RunContext(RunHost &host, std::shared_ptr<WebDavClient> client)
    : m_host(&host), m_stop(host.stop()), m_client(std::move(client)), m_store(host.store()), m_now(host.clock()),
      m_dataFolder(db::getAppDirectory()), m_baseFile(baseFileIn(m_dataFolder, host.url(), host.user())) {}

bool RunContext::alive() const { return m_host->alive(); }

void RunContext::throwIfGone() const {
    if (!alive())
        throw AppException(syncStoppedText());
}

void RunContext::throwIfStopped() const {
    throwIfGone();
    if (m_stop && m_stop->requested && m_stop->shielded == 0)
        throw Error(m_stop->reason);
}

RunHost &RunContext::host() const {
    throwIfStopped();
    return *m_host;
}

RunShield::RunShield(const RunContext &run) : m_stop(run.stop()) {
    if (m_stop)
        ++m_stop->shielded;
}

RunShield::~RunShield() {
    if (!m_stop || --m_stop->shielded > 0 || !m_stop->requested)
        return;
    if (const auto client = m_stop->client.lock())
        client->abortRun(m_stop->reason);
}

void RunContext::log(const QString &line) const { m_host->log(line); }

std::shared_ptr<db::PracticeDatabase> RunContext::database() const { return host().database(); }

QCoro::Task<DatabaseState> RunContext::snapshot(bool keepCopy) {
    const std::shared_ptr<db::PracticeDatabase> db = database();
    const QString databaseFile = db::DatabaseFiles::in(m_dataFolder).database;
    DatabaseState s;
    if (db) {
        s.path = partialFileIn(m_dataFolder, QStringLiteral("snapshot"));
        // Queued together: the time is that of exactly the copied state.
        QFuture<void> writing = db::writeSnapshot(*db, s.path);
        QFuture<QDateTime> timing = db->getLogicalTime();
        try {
            co_await writing;
            s.logicalTime = co_await timing;
        } catch (...) {
            QFile::remove(s.path);
            throw;
        }
    } else {
        auto copying = backup::writeDatabaseSnapshot(nullptr, databaseFile, m_dataFolder);
        s.path = co_await copying;
        s.logicalTime = QFileInfo(databaseFile).lastModified();
    }
    try {
        auto hashing = SyncService::computeFileHash(s.path);
        s.hash = co_await hashing;
    } catch (...) {
        QFile::remove(s.path);
        throw;
    }
    if (!keepCopy) {
        QFile::remove(s.path);
        s.path.clear();
    }
    co_return s;
}

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension. After every wait the service may be
// gone (tests, shutdown).
QCoro::Task<void> SyncRun::execute() {
    RunContext &run = m_context;
    const std::shared_ptr<WebDavClient> client = run.client();
    // The client forgets what an earlier run learnt of the server (its OPTIONS, the folders).
    client->beginRun();
    // The longest answer of a run that carries little, composed by the server while the run
    // works; a listing that fails (a first run's folder not made yet) is asked again in its place.
    m_media.listAhead();
    QFuture<void> sweeping = runFileWork([folder = run.dataFolder()] { removeLeftovers(folder); });
    co_await sweeping;
    run.throwIfStopped();
    auto repairing = m_media.repairImagePaths();
    co_await repairing;
    run.throwIfStopped();
    // A folder the server will not make (or confirm) stops the run here, with the server's own
    // answer, not at a later write that cannot land. No answer at all is left to the manifest's
    // read, which stops the run before anything travels.
    try {
        auto creating = client->createFolder(kCloudFolder);
        co_await creating;
        auto creatingMedia = client->createFolder(kCloudMediaFolder);
        co_await creatingMedia;
    } catch (const WebDavError &e) {
        if (e.kind() != WebDavError::Kind::Network && e.kind() != WebDavError::Kind::Timeout)
            throw;
        logLine(lcSync, QStringLiteral("Sync: cloud folders not made: ") + errorText(e));
    }
    run.throwIfStopped();
    auto backingUp = run.host().backUp();
    const backup::BackupResult safety = co_await backingUp;
    run.backupSafe = safety.made || safety.unchanged;

    auto reading = run.readManifest();
    co_await reading;
    auto confirming = m_manifests.confirmEarlierUpload();
    co_await confirming;
    auto settling = m_database.settle();
    co_await settling;
    auto exchanging = m_media.exchange();
    const SyncService::MediaHashes media = co_await exchanging;
    if (run.settlement) {
        const DatabaseSettlement settled = *run.settlement;
        const std::optional<SyncManifest> &manifest = run.manifest;
        // A manifest that would say what the cloud's already says is not sent again: a run with
        // nothing to carry writes nothing.
        const bool unchanged = manifest && manifest->dbHash == settled.cloudHash &&
                               manifest->dbTag == settled.cloudTag && manifest->dbTime == settled.cloudTime.toUTC() &&
                               manifest->restoreId == settled.restoreId && manifest->mediaHashes == media &&
                               run.damagedMedia && manifest->damagedMedia == *run.damagedMedia;
        if (unchanged) {
            logLine(lcSync, QStringLiteral("Sync: the cloud manifest already says all; not written again"));
            co_return;
        }
        auto describing =
            m_manifests.update(settled.cloudHash, settled.cloudTime, media, settled.restoreId, settled.cloudTag);
        const bool written = co_await describing;
        if (written && !run.unpublishedMedia.isEmpty()) {
            const std::shared_ptr<security::SecureStore> store = run.store();
            try {
                auto dropping = store->remove(SyncService::kUnpublishedMediaKey);
                co_await dropping;
            } catch (const std::exception &e) {
                logLine(lcSync, QStringLiteral("Sync: sent photographs not dropped: ") + errorText(e));
            }
        }
    }
}

QCoro::Task<CloudTags> RunContext::listCloudTags() {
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
    throwIfStopped();
    co_return tags;
}

QCoro::Task<void> RunContext::readManifest() {
    manifest.reset();
    // Listed first: a manifest written after the listing makes this run's conditional writes
    // fail, never pass over what it did not read.
    auto listing = listCloudTags();
    cloud = co_await listing;
    try {
        auto reading = readRemoteManifest(m_client, now());
        manifest = co_await reading;
    } catch (const std::exception &e) {
        if (!isNotFound(e)) {
            log(QStringLiteral("Ошибка чтения манифеста: ") + errorText(e));
            throw AppException(QStringLiteral(
                "Не удалось прочитать манифест с сервера. Синхронизация прервана для безопасности данных."));
        }
    }
    throwIfStopped();
    if (manifest)
        log(QStringLiteral("Обнаружены данные другого устройства: ") + manifest->deviceName);
    else
        log(QStringLiteral("Облачный манифест не найден. Первая синхронизация?"));
}

QCoro::Task<void> RunContext::recordBaseline(DatabaseSettlement settled, bool restorePublished) {
    SyncBaseline &b = host().baseline();
    b.localHash = settled.localHash;
    b.cloudHash = settled.cloudHash;
    // A restore id new here is met from now on, with the cloud database it came with.
    const bool metNow = settled.restoreId && (restorePublished || settled.restoreId != b.lastRestoreId);
    if (metNow) {
        b.restoresMet.append(*settled.restoreId + QLatin1Char(' ') + settled.cloudHash);
        while (b.restoresMet.size() > SyncService::kRestoresRemembered)
            b.restoresMet.removeFirst();
    }
    const QString met = b.restoresMet.join(QLatin1Char('\n'));
    if (settled.restoreId)
        b.lastRestoreId = settled.restoreId;
    const bool dropPending = restorePublished && b.restorePending == settled.restoreId;
    if (dropPending)
        b.restorePending.reset();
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
    throwIfGone();
}

} // namespace tz::sync
