/*
 * Holds the connection settings and the sync baseline in memory beside their copies in the secure
 * store, and lets one synchronisation run at a time. performSync passes a row of gates, takes the
 * replacement lease and gives the work to a SyncRun, which reaches back through a RunLink for
 * settings, log, backup and baseline. The stored settings have to be loaded before a run means
 * anything, which is what syncOnceSettingsRead waits for. Setters write to the store first and to
 * the members afterwards. Because a coroutine can outlive the service, a QPointer is tested after
 * a wait before members are touched again.
 */
#include "sync/syncservice.h"

#include "sync/syncbase.h"
#include "sync/syncmanifest.h"
#include "sync/syncrun.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/tasks.h"
#include "database/datafolder.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <QStorageInfo>
#include <QUuid>

namespace tz::sync {

// The error case leaves the switch for the last return, so a value outside the enumeration still
// yields a text.
QString syncStatusText(SyncStatus status) {
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("SyncStatus.idle");
    case SyncStatus::syncing:
        return QStringLiteral("SyncStatus.syncing");
    case SyncStatus::success:
        return QStringLiteral("SyncStatus.success");
    case SyncStatus::error:
        break;
    }
    return QStringLiteral("SyncStatus.error");
}

QCoro::Task<bool> SyncService::systemConnectivity() {
    // Without a backend that can tell, the run itself finds out.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        co_return true;
    // Anything but a definite Disconnected counts as online: an Unknown or merely Local
    // reachability lets the run try and find out for itself.
    co_return QNetworkInformation::instance()->reachability() != QNetworkInformation::Reachability::Disconnected;
}

SyncService::SyncService(std::shared_ptr<security::SecureStore> store, ConnectivityCheck connectivity, NowSource now,
                         QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_connectivity(std::move(connectivity)), m_now(std::move(now)) {
    // The task runs on after the constructor returns; until settingsLoadEnded the members may not
    // yet hold the stored values.
    loadInBackground();
}

// Each co_await stands in a statement of its own: the awaited task is named first, so no temporary
// of a larger expression has to live across the suspension. After every wait the service may be
// gone (tests, shutdown).
QCoro::Task<void> SyncService::loadInBackground() {
    QPointer<SyncService> self(this);
    try {
        auto reading = loadSyncSettings();
        co_await reading;
    } catch (const std::exception &e) {
        // A failed read is logged and then treated as the end of loading. Otherwise those waiting
        // in waitForSettings would hang; values read before the failure stay in place.
        logLine(lcSync, QStringLiteral("Sync: settings could not be read: ") + errorText(e));
    }
    if (!self)
        co_return;
    // Set before the signal goes out, so a caller arriving later returns at once and one already
    // waiting is woken by the signal.
    m_settingsRead = true;
    emit settingsLoadEnded();
}

QCoro::Task<void> SyncService::loadSyncSettings() {
    QPointer<SyncService> self(this);
    // A reference of its own keeps the store alive through the waits, even when the service is
    // destroyed meanwhile.
    const std::shared_ptr<security::SecureStore> store = m_store;
    const QStringList keys{kUrlKey,     kUserKey,       kPasswordKey, kDeviceNameKey,   kEnabledKey,
                           kDataSaverKey, kLastTimeKey, kLastHashKey, kLastLocalTimeKey};
    for (const QString &key : keys) {
        auto reading = store->get(key);
        const std::optional<QString> value = co_await reading;
        if (!self)
            co_return;
        if (key == kUrlKey)
            m_url = value;
        else if (key == kUserKey)
            m_user = value;
        else if (key == kPasswordKey)
            m_password = value;
        else if (key == kDeviceNameKey)
            m_deviceName = value.value_or(kDefaultDeviceName);
        else if (key == kEnabledKey)
            m_enabled = value == QStringLiteral("true");
        else if (key == kDataSaverKey)
            m_dataSaver = value == QStringLiteral("true");
        else if (key == kLastTimeKey && value)
            m_lastSyncTime = db::tryParseDateTime(*value);
        else if (key == kLastHashKey)
            m_baseline.localHash = value;
        else if (key == kLastLocalTimeKey && value)
            m_baseline.localTime = db::tryParseDateTime(*value);
    }
    // The baseline of the cloud side and the restores, kept beside the keys above.
    auto readingCloud = store->get(kLastCloudHashKey);
    const std::optional<QString> cloudHash = co_await readingCloud;
    auto readingPending = store->get(kRestorePendingKey);
    const std::optional<QString> pending = co_await readingPending;
    auto readingRestore = store->get(kLastRestoreIdKey);
    const std::optional<QString> restore = co_await readingRestore;
    auto readingMet = store->get(kRestoresMetKey);
    const std::optional<QString> met = co_await readingMet;
    auto readingNotImposed = store->get(kRestoreNotImposedKey);
    const std::optional<QString> notImposed = co_await readingNotImposed;
    // The five values above are held in locals and assigned together after the last wait, so
    // nobody sees restore marks from a half-finished read.
    if (!self)
        co_return;
    // recordBaseline stores one line for each restore met, the id, a space and the cloud hash: "r1
    // h1\nr2 h2" becomes a list of two lines. restoreMet takes them apart again.
    m_baseline.restoresMet = met ? met->split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
    // The stored value is a restore id, but its mere presence is what counts here.
    m_baseline.restoreNotImposed = notImposed.has_value();
    // Before the cloud side had a key of its own, both sides matched byte for byte after a run.
    m_baseline.cloudHash = cloudHash ? cloudHash : m_baseline.localHash;
    m_baseline.restorePending = pending;
    m_baseline.lastRestoreId = restore;
    emit changed();
}

// The flag answers for a load that has already ended, whose signal will not come again; the signal
// answers for one still under way. Nothing suspends between the two.
QCoro::Task<void> SyncService::waitForSettings() {
    if (m_settingsRead)
        co_return;
    auto signalled = qCoro(this, &SyncService::settingsLoadEnded);
    co_await signalled;
}

// Run before the load had ended, performSync could still see sync as disabled and skip. Hence the
// wait, and m_enabled is read after it.
QCoro::Task<void> SyncService::syncOnceSettingsRead() {
    QPointer<SyncService> self(this);
    auto waiting = waitForSettings();
    co_await waiting;
    if (self && m_enabled) {
        auto running = performSync();
        co_await running;
    }
}

QCoro::Task<void> SyncService::writeFlag(QString key, bool on) {
    const QString text = on ? QStringLiteral("true") : QStringLiteral("false");
    auto storing = m_store->set(key, text);
    co_await storing;
}

// Memory is changed after the store has taken the values, so an exception from the first writes
// leaves the service working with its old connection. runEnd is written only when sync is enabled
// and the run has returned, so what it points to must live until this task ends.
QCoro::Task<void> SyncService::saveConnectionSettings(QString url, QString user, QString password, bool enabled,
                                                    SyncRunEnd *runEnd) {
    QPointer<SyncService> self(this);
    const std::shared_ptr<security::SecureStore> store = m_store;
    auto storingUrl = store->set(kUrlKey, url);
    co_await storingUrl;
    auto storingUser = store->set(kUserKey, user);
    co_await storingUser;
    auto storingPassword = store->set(kPasswordKey, password);
    co_await storingPassword;
    auto storingEnabled = writeFlag(kEnabledKey, enabled);
    co_await storingEnabled;
    if (!self)
        co_return;
    // The warning belongs to the old address; the client raises it again if the new server also
    // asks for the password unencrypted.
    if (m_url != url)
        m_passwordUnencrypted = false;
    // Compared with the members, which still hold the old connection. A first setup differs too,
    // as an unset optional is unequal to any text. Changing just the password or the enabled flag
    // keeps the baseline.
    if (m_url != url || m_user != user) {
        // Another server or account: what was synced before says nothing about it.
        auto removingHash = store->remove(kLastHashKey);
        co_await removingHash;
        auto removingTime = store->remove(kLastLocalTimeKey);
        co_await removingTime;
        auto removingManifest = store->remove(kUnconfirmedManifestKey);
        co_await removingManifest;
        auto removingCloud = store->remove(kLastCloudHashKey);
        co_await removingCloud;
        auto removingRestore = store->remove(kLastRestoreIdKey);
        co_await removingRestore;
        auto removingMet = store->remove(kRestoresMetKey);
        co_await removingMet;
        // A restore marked for the old server is not imposed on the new one.
        const bool hadPending = m_baseline.restorePending.has_value();
        // The id is noted under its new key before the old one is removed, so an interruption
        // between the two leaves it in both places, not in neither.
        if (hadPending) {
            auto noting = store->set(kRestoreNotImposedKey, *m_baseline.restorePending);
            co_await noting;
            auto removingPending = store->remove(kRestorePendingKey);
            co_await removingPending;
        }
        // The folder is determined here and captured by value, so the file work needs nothing of
        // the service.
        QFuture<void> droppingBases = runFileWork([folder = db::getAppDirectory()] { dropBases(folder); });
        co_await droppingBases;
        if (!self)
            co_return;
        // Mirrors the removals above. Left in place, the old hashes would be taken as the last
        // state shared with the new server.
        m_baseline.localHash.reset();
        m_baseline.localTime.reset();
        m_baseline.cloudHash.reset();
        m_baseline.lastRestoreId.reset();
        m_baseline.restoresMet.clear();
        if (hadPending) {
            m_baseline.restorePending.reset();
            m_baseline.restoreNotImposed = true;
        }
    }
    // No wait separates these assignments, so getWebDavClient cannot combine the URL of one
    // connection with the password of another.
    m_url = url;
    m_user = user;
    m_password = password;
    m_enabled = enabled;
    // The next getWebDavClient builds a client with the new values. A run under way holds its own
    // reference and finishes with the client it started with.
    m_client.reset();
    emit changed();
    if (enabled) {
        // When a run is already under way this one is put off and ends as skipped; performSync
        // starts the follow-up itself.
        auto running = performSync();
        const SyncRunEnd end = co_await running;
        if (runEnd)
            *runEnd = end;
    }
}

QCoro::Task<void> SyncService::setDataSaver(bool on) {
    QPointer<SyncService> self(this);
    // An exception from the store leaves m_dataSaver unchanged and sends no signal; setDeviceName
    // follows the same order.
    auto storing = writeFlag(kDataSaverKey, on);
    co_await storing;
    if (!self)
        co_return;
    m_dataSaver = on;
    emit changed();
}

QCoro::Task<void> SyncService::setDeviceName(QString name) {
    QPointer<SyncService> self(this);
    auto storing = m_store->set(kDeviceNameKey, name);
    co_await storing;
    if (!self)
        co_return;
    m_deviceName = name;
    emit changed();
}

std::shared_ptr<WebDavClient> SyncService::getWebDavClient() {
    if (m_client)
        return m_client;
    // Tests whether the values were set, not whether they hold text: an empty text passes.
    // performSync turns the null result into a skipped run.
    if (!m_url || !m_user || !m_password)
        return nullptr;
    // Kept for later runs until saveConnectionSettings drops it.
    m_client = std::make_shared<WebDavClient>(*m_url, *m_user, *m_password);
    connect(m_client.get(), &WebDavClient::unencryptedPasswordRequested, this, [this] {
        m_passwordUnencrypted = true;
        addSyncLog(QStringLiteral("Внимание: сервер запросил пароль по незащищённому соединению (http://), пароль "
                                  "передаётся без шифрования. Используйте адрес https://."));
    });
    return m_client;
}

void SyncService::addSyncLog(const QString &message) {
    // The newest line stands first, so trimming at the end drops the oldest.
    m_log.prepend(QLatin1Char('[') + m_now().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + message);
    while (m_log.size() > kLogLimit)
        m_log.removeLast();
    logLine(lcSync, QStringLiteral("SyncLog: ") + message);
}

// What a run takes from the service, and nothing else of it.
class SyncService::RunLink final : public RunHost {
public:
    // alive, log and database cope with a service that is gone. The other members dereference it,
    // so a run reaches them through RunContext::host(), which throws first once alive() is false.
    explicit RunLink(SyncService &service) : m_service(&service) {}

    bool alive() const override { return bool(m_service); }
    void log(const QString &line) override {
        if (m_service)
            m_service->addSyncLog(line);
    }
    std::shared_ptr<db::PracticeDatabase> database() const override {
        return m_service ? m_service->m_database : nullptr;
    }
    std::shared_ptr<security::SecureStore> store() const override { return m_service->m_store; }
    // Null when no performSync run is under way, for instance when a single step is called by
    // itself; RunContext and RunShield both accept that.
    std::shared_ptr<RunStop> stop() const override { return m_service->m_runStop; }
    QString url() const override { return m_service->m_url.value_or(QString()); }
    QString user() const override { return m_service->m_user.value_or(QString()); }
    QString deviceName() const override { return m_service->m_deviceName.value_or(kDefaultDeviceName); }
    bool dataSaver() const override { return m_service->m_dataSaver; }
    FreeSpaceCheck freeSpaceCheck() const override { return m_service->m_freeSpace; }
    NowSource clock() const override { return m_service->m_now; }
    QCoro::Task<backup::BackupResult> backUp() override { return m_service->createRollingBackup(); }
    QCoro::Task<void> replaceDatabase(DatabaseReplacement what) override {
        return m_service->replaceDatabase(std::move(what));
    }
    void warn(const QString &text) override { m_service->m_runWarning = text; }
    // A reference to the service's own member: what recordBaseline changes is in force at once,
    // before it is stored.
    SyncBaseline &baseline() override { return m_service->m_baseline; }

private:
    QPointer<SyncService> m_service;
};

QCoro::Task<void> SyncService::runSync(std::shared_ptr<WebDavClient> client) {
    // The run keeps a pointer to the link, so the link is declared first and destroyed last. Both
    // live in this coroutine's frame until execute has ended.
    RunLink link(*this);
    SyncRun run(link, std::move(client));
    auto executing = run.execute();
    co_await executing;
}

QCoro::Task<void> SyncService::replaceDatabase(DatabaseReplacement what) {
    // A copy, because the service and its member may go while the callback is running.
    const ReplacedCallback reload = m_onDatabaseReplaced;
    if (!reload)
        throw AppException(QStringLiteral("замена базы данных недоступна"));
    auto reloading = reload(std::move(what));
    co_await reloading;
}

std::optional<QString> SyncService::stopRequested() const {
    if (m_runStop && m_runStop->requested)
        return m_runStop->reason;
    return std::nullopt;
}

void SyncService::stopRun(const QString &reason) {
    const std::shared_ptr<RunStop> stop = m_runStop;
    // The first reason stands; a later request for the same run changes nothing.
    if (!stop || stop->requested)
        return;
    logLine(lcSync, QStringLiteral("Sync: the run is asked to stop: ") + reason);
    stop->reason = reason;
    stop->requested = true;
    // A shielded stretch is not cut off. With two shields up the request is merely recorded; the
    // count falls from 2 to 1 to 0, and the destructor of the last RunShield then aborts the
    // client.
    if (stop->shielded == 0)
        if (const auto client = stop->client.lock())
            client->abortRun(reason);
}

// The database step alone, with the manifest given by the caller instead of read from the server.
// True means that the local database was replaced.
QCoro::Task<bool> SyncService::syncDatabase(std::shared_ptr<WebDavClient> client, std::optional<SyncManifest> manifest) {
    RunLink link(*this);
    SyncRun run(link, std::move(client));
    run.context().manifest = std::move(manifest);
    // Normally execute sets this from the result of its backup, which does not take place here.
    run.context().backupSafe = true;
    auto settling = run.databaseStep().settle();
    const DatabaseOutcome outcome = co_await settling;
    co_return outcome == DatabaseOutcome::replaced;
}

QCoro::Task<bool> SyncService::mergeDatabase(QString file) {
    RunLink link(*this);
    SyncRun run(link, nullptr);
    auto merging = run.databaseStep().mergeAndSnapshot(file);
    const MergeOutcome outcome = co_await merging;
    co_return outcome.ahead;
}

QCoro::Task<void> SyncService::repairImagePaths() {
    // Called by itself, the repair logs its errors and raises none; inside execute an exception
    // from the same step ends the run.
    try {
        RunLink link(*this);
        SyncRun run(link, nullptr);
        auto repairing = run.mediaStep().repairImagePaths();
        co_await repairing;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Error fixing absolute paths: ") + errorText(e));
    }
}

QCoro::Task<SyncService::MediaHashes> SyncService::syncMedia(std::shared_ptr<WebDavClient> client,
                                                            std::optional<SyncManifest> manifest) {
    RunLink link(*this);
    SyncRun run(link, std::move(client));
    run.context().manifest = std::move(manifest);
    auto exchanging = run.mediaStep().exchange();
    const MediaHashes hashes = co_await exchanging;
    co_return hashes;
}

// False stands both for a manifest that was not written and for an exception, which is logged
// here.
QCoro::Task<bool> SyncService::updateManifest(std::shared_ptr<WebDavClient> client, std::optional<QString> cloudDbHash,
                                              std::optional<QDateTime> settledTime,
                                              std::optional<MediaHashes> mediaHashes) {
    try {
        RunLink link(*this);
        SyncRun run(link, std::move(client));
        auto describing = run.manifests().update(cloudDbHash, settledTime, mediaHashes, m_baseline.lastRestoreId);
        const bool written = co_await describing;
        co_return written;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error updating manifest: ") + errorText(e));
    }
    co_return false;
}

void SyncService::setLocked(bool locked) {
    m_locked = locked;
    // The exchange clears the mark while reading it, so several requests made under the lock lead
    // to one run after the unlock.
    if (!locked && std::exchange(m_pendingTrigger, false))
        startDetached(lcSync, performSync(), QStringLiteral("Sync after unlock failed: "));
}

QCoro::Task<void> SyncService::markRestored() {
    QPointer<SyncService> self(this);
    // A new id for each call: restoring the same backup twice counts as two restores.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!m_enabled) {
        // With sync off the restore is this computer's affair: whenever sync is switched on, the
        // other computers' work since then is merged, not thrown away.
        auto noting = m_store->set(kRestoreNotImposedKey, id);
        co_await noting;
        if (self)
            m_baseline.restoreNotImposed = true;
        co_return;
    }
    // Stored first: a restore whose mark is lost would be merged away by the next run.
    auto storing = m_store->set(kRestorePendingKey, id);
    co_await storing;
    if (self)
        m_baseline.restorePending = id;
}

QCoro::Task<void> SyncService::unmarkRestored() {
    QPointer<SyncService> self(this);
    // Forgotten first: a mark left behind would make the next run impose data nobody restored.
    m_baseline.restorePending.reset();
    auto dropping = m_store->remove(kRestorePendingKey);
    co_await dropping;
    Q_UNUSED(self);
}

// Either half of a line is enough, so with "r1 h1" stored the hash h1 matches even without an id.
// An empty cloudHash is left out because value(1) of a line without a hash is empty too and would
// match it.
bool SyncBaseline::restoreMet(const std::optional<QString> &id, const QString &cloudHash) const {
    for (const QString &line : restoresMet) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if ((id && parts.value(0) == *id) || (!cloudHash.isEmpty() && parts.value(1) == cloudHash))
            return true;
    }
    return false;
}

// Skipped means that this call did not carry a run through, be it for a gate or because the
// service went away first. Errors thrown by the run itself do not reach the caller: they become
// m_lastError and the result failed.
QCoro::Task<SyncRunEnd> SyncService::performSync() {
    if (m_enabled && m_isSyncing) {
        // What was saved meanwhile goes up with one more run right after this one; every request
        // until then is that one run.
        m_runAgain = true;
        co_return SyncRunEnd::skipped;
    }
    if (!m_enabled)
        co_return SyncRunEnd::skipped;
    if (m_locked) {
        // Nothing of the practice leaves the computer before the PIN was typed.
        logLine(lcSync, QStringLiteral("Sync: the window is locked, the run waits for the unlock"));
        m_pendingTrigger = true;
        co_return SyncRunEnd::skipped;
    }
    // A restore or an import is replacing the database: it starts a run of its own when done.
    if (m_guard->isHeld()) {
        logLine(lcSync, QStringLiteral("Sync: the database is being replaced, no run now"));
        co_return SyncRunEnd::skipped;
    }
    // Set before the first wait, so a second call made during any wait below meets the check at
    // the top and does not start a run beside this one.
    m_isSyncing = true;
    QPointer<SyncService> self(this);
    const std::shared_ptr<backup::ReplacementGuard> guard = m_guard;
    QCoro::Task<backup::ReplacementGuard::Lease> acquiring = guard->acquire(); // free: taken at once
    backup::ReplacementGuard::Lease lease = co_await acquiring;
    if (!self)
        co_return SyncRunEnd::skipped;

    // Stays true when the check throws: an unanswered question does not hold back the run.
    bool online = true;
    try {
        auto checking = m_connectivity();
        online = co_await checking;
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: connectivity check failed: ") + errorText(e));
    }
    if (!self)
        co_return SyncRunEnd::skipped;
    // Being offline is no failure: status, last error and log of the previous run remain as they
    // were.
    if (!online) {
        logLine(lcSync, QStringLiteral("Sync: No network connection"));
        lease.release();
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }
    const std::shared_ptr<WebDavClient> client = getWebDavClient();
    if (!client) {
        lease.release();
        m_isSyncing = false;
        co_return SyncRunEnd::skipped;
    }

    m_status = SyncStatus::syncing;
    m_lastError.reset();
    // RunLink::warn fills this during the run, so a warning from the run before has to go first.
    m_runWarning.reset();
    addSyncLog(QStringLiteral("--- Запуск синхронизации ---"));
    emit changed();

    std::optional<QString> failure;
    // One object for each run, so a stop meant for an earlier run cannot reach this one. The local
    // reference is still readable after m_runStop is cleared.
    const auto stop = std::make_shared<RunStop>();
    stop->client = client;
    // Must precede runSync, since RunContext picks up the stop object in its constructor.
    m_runStop = stop;
    try {
        auto running = runSync(client);
        co_await running;
    } catch (const std::exception &e) {
        failure = errorText(e);
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    if (!self)
        co_return failure ? SyncRunEnd::failed : SyncRunEnd::succeeded;
    // From here on stopRun finds no run, so a late request cannot alter a result already reached.
    m_runStop.reset();
    // A run stopped on its way ends with the stop's reason, whatever step noticed it.
    if (failure && stop->requested)
        failure = stop->reason;
    if (failure) {
        addSyncLog(QStringLiteral("Ошибка: ") + *failure);
        m_status = SyncStatus::error;
        m_lastError = failure;
    } else {
        // One reading of the clock serves both the member and the stored text. If storing fails,
        // the run still counts as a success.
        const QDateTime now = m_now();
        m_lastSyncTime = now;
        try {
            const QString text = isoText(now);
            auto storingTime = m_store->set(kLastTimeKey, text);
            co_await storingTime;
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: last sync state not stored: ") + errorText(e));
        }
        if (!self)
            co_return SyncRunEnd::succeeded;
        m_status = SyncStatus::success;
        addSyncLog(QStringLiteral("Синхронизация успешно завершена."));
    }
    // Held to the very end: a restore that waited for it finds the run over and may start its own.
    m_isSyncing = false;
    lease.release();
    emit changed();
    // Happens after a failed run too. Three requests during one run give a single further run; the
    // flag is cleared before that starts, so requests made during it count anew. self is tested
    // again because a receiver of changed() may have destroyed the service.
    if (self && std::exchange(m_runAgain, false))
        startDetached(lcSync, performSync(), QStringLiteral("Sync asked for during a run failed: "));
    co_return failure ? SyncRunEnd::failed : SyncRunEnd::succeeded;
}

// Gives -1 when the volume cannot be queried, which differs from 0, a full disk.
qint64 SyncService::systemFreeSpace(const QString &folder) {
    const QStorageInfo disk(folder);
    return disk.isValid() && disk.isReady() ? disk.bytesAvailable() : -1;
}

QCoro::Task<QString> SyncService::computeFileHash(QString path) {
    // The result is shared with the work, so the lambda has somewhere valid to write even if this
    // coroutine is no longer there. It is read after the wait has ended.
    auto hex = std::make_shared<QString>();
    QFuture<void> hashing = runFileWork([path, hex] { *hex = backup::md5HexOfFile(path); });
    co_await hashing;
    co_return *hex;
}

QCoro::Task<backup::BackupResult> SyncService::createRollingBackup(std::optional<QString> label) {
    QPointer<SyncService> self(this);
    auto backingUp = backup::createRollingBackup(m_database, label, m_now);
    const backup::BackupResult result = co_await backingUp;
    // An unchanged database yields no new backup, hence no signal; deleteBackup likewise signals
    // only when something was deleted.
    if (self && result.made)
        emit changed();
    co_return result;
}

QCoro::Task<QStringList> SyncService::getBackups() {
    auto listing = backup::getBackups();
    const QStringList paths = co_await listing;
    co_return paths;
}

QCoro::Task<bool> SyncService::deleteBackup(QString path) {
    QPointer<SyncService> self(this);
    auto deleting = backup::deleteBackup(path);
    const bool deleted = co_await deleting;
    if (self && deleted)
        emit changed();
    co_return deleted;
}

} // namespace tz::sync
