#pragma once

#include "backup/backups.h"
#include "backup/replacementguard.h"
#include "core/clock.h"
#include "database/practicedatabase.h"
#include "security/securestore.h"
#include "sync/syncmanifest.h"
#include "sync/webdavclient.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tz::sync {

enum class SyncStatus { idle, syncing, success, error };
// How one call of performSync ended: skipped (off, already running, offline, no connection
// settings) or ran to success or failure. Callers read this, not the shared status, which a
// later run may already have changed.
enum class SyncRunEnd { skipped, succeeded, failed };
// "SyncStatus.idle" and so on.
QString syncStatusText(SyncStatus status);

// What one run leaves the next: the state both sides were last known to share, and the restores
// met (each kept in the secure store as well).
struct SyncBaseline {
    std::optional<QString> localHash;   // sync_last_hash
    std::optional<QString> cloudHash;   // sync_last_cloud_hash
    std::optional<QDateTime> localTime; // sync_last_local_time
    std::optional<QString> restorePending;
    std::optional<QString> lastRestoreId;
    QStringList restoresMet; // kRestoresMetKey's lines
    bool restoreNotImposed = false;

    // Whether a restore met with this server carried this id or came with this cloud database.
    bool restoreMet(const std::optional<QString> &id, const QString &cloudHash) const;
};

// The cloud synchronisation: its settings (kept in the secure store), the state of the current or
// last run and a short display log. Notifies (changed) after every change of its state; a new
// log line reaches the screens with the next notification. Store values never reach a log line.
class SyncService : public QObject {
    Q_OBJECT
public:
    static inline const QString kUrlKey = QStringLiteral("sync_webdav_url");
    static inline const QString kUserKey = QStringLiteral("sync_webdav_user");
    static inline const QString kPasswordKey = QStringLiteral("sync_webdav_pass");
    static inline const QString kDeviceNameKey = QStringLiteral("sync_device_name");
    static inline const QString kEnabledKey = QStringLiteral("sync_enabled");
    static inline const QString kDataSaverKey = QStringLiteral("sync_data_saver");
    static inline const QString kLastTimeKey = QStringLiteral("sync_last_time");
    static inline const QString kLastHashKey = QStringLiteral("sync_last_hash");
    static inline const QString kLastLocalTimeKey = QStringLiteral("sync_last_local_time");
    // The manifest of a database upload whose manifest was not yet confirmed written.
    static inline const QString kUnconfirmedManifestKey = QStringLiteral("sync_unconfirmed_manifest");
    // MD5 of the database the cloud held when this computer last matched it (sync_last_hash is the
    // local database's at that moment: after a merge the two files differ, their rows do not).
    static inline const QString kLastCloudHashKey = QStringLiteral("sync_last_cloud_hash");
    // A restore of this computer that the next run makes the data of every computer.
    static inline const QString kRestorePendingKey = QStringLiteral("sync_restore_pending");
    // The newest restore this computer has met, published or taken.
    static inline const QString kLastRestoreIdKey = QStringLiteral("sync_last_restore_id");
    // Cloud photographs a run leaves alone until their cloud copy changes (damaged, not a
    // picture, or sent again once already), each with the listing's size and entity tag.
    static inline const QString kMediaLeftAloneKey = QStringLiteral("sync_media_left_alone");
    // Photographs sent whose hashes no manifest has carried yet (the run failed after them).
    static inline const QString kUnpublishedMediaKey = QStringLiteral("sync_unpublished_media");
    // The restores this computer met with this server, one "id hash" line each (the restore's id
    // and the cloud database it came with), newest last: none is taken twice.
    static inline const QString kRestoresMetKey = QStringLiteral("sync_restores_met");
    static constexpr int kRestoresRemembered = 50;
    // A restore that the next run does not impose on the cloud (made with sync off, or for
    // another server): the run merges as usual and says so.
    static inline const QString kRestoreNotImposedKey = QStringLiteral("sync_restore_not_imposed");
    static inline const QString kRestoreNotImposedText =
        QStringLiteral("Восстановление из бэкапа было сделано без синхронизации с этим сервером: облако не "
                       "перезаписывается, данные объединяются как обычно.");
    static inline const QString kDefaultDeviceName = QStringLiteral("Windows PC");
    // The largest photograph fetched: well above what a camera or an import of this program
    // makes. A listed file over it is not fetched at all.
    static constexpr qint64 kPhotoLimit = 64LL * 1024 * 1024;
    // Downloads stop while less than this is free on the data folder's disk.
    static constexpr qint64 kFreeSpaceMargin = 512LL * 1024 * 1024;
    static constexpr int kLogLimit = 50;

    // Whether the computer has a network connection.
    using ConnectivityCheck = std::function<QCoro::Task<bool>()>;
    // The bytes free on the disk of a folder (called off the window's thread).
    using FreeSpaceCheck = std::function<qint64(const QString &folder)>;
    static qint64 systemFreeSpace(const QString &folder);
    void setFreeSpaceCheck(FreeSpaceCheck check) { m_freeSpace = std::move(check); }
    FreeSpaceCheck freeSpaceCheck() const { return m_freeSpace; }
    // What the last successful run found worth a bar although it succeeded (cloud photographs
    // nobody can repair); taken once.
    std::optional<QString> takeRunWarning() { return std::exchange(m_runWarning, std::nullopt); }
    static QCoro::Task<bool> systemConnectivity();

    // Starts reading the settings at once, without waiting for them. `now` times the log, the
    // last sync and what the runs and the backups date.
    explicit SyncService(std::shared_ptr<security::SecureStore> store,
                         ConnectivityCheck connectivity = &SyncService::systemConnectivity, NowSource now = systemNow,
                         QObject *parent = nullptr);
    const NowSource &clock() const { return m_now; }

    SyncStatus status() const { return m_status; }
    std::optional<QString> lastError() const { return m_lastError; }
    std::optional<QDateTime> lastSyncTime() const { return m_lastSyncTime; }
    std::optional<QString> lastHash() const { return m_baseline.localHash; }
    // The logical time named by the last manifest this computer wrote (sync_last_local_time).
    // Kept for the record: the decision goes by the hashes of both sides.
    std::optional<QDateTime> lastLocalTime() const { return m_baseline.localTime; }
    std::optional<QString> lastCloudHash() const { return m_baseline.cloudHash; }
    std::optional<QString> pendingRestore() const { return m_baseline.restorePending; }
    std::optional<QString> lastRestoreId() const { return m_baseline.lastRestoreId; }
    // Whether a restore met with this server carried this id or came with this cloud database.
    bool restoreMet(const std::optional<QString> &id, const QString &cloudHash) const {
        return m_baseline.restoreMet(id, cloudHash);
    }
    bool restoreNotImposed() const { return m_baseline.restoreNotImposed; }
    bool isEnabled() const { return m_enabled; }
    bool dataSaver() const { return m_dataSaver; }
    std::optional<QString> url() const { return m_url; }
    std::optional<QString> user() const { return m_user; }
    std::optional<QString> password() const { return m_password; }
    std::optional<QString> deviceName() const { return m_deviceName; }
    bool isSyncing() const { return m_isSyncing; }
    // Newest line first, at most kLogLimit lines.
    QStringList syncLogLines() const { return m_log; }

    // The open practice database; set by the registry at every replacement.
    std::shared_ptr<db::PracticeDatabase> database() const { return m_database; }
    void setDatabase(std::shared_ptr<db::PracticeDatabase> database) { m_database = std::move(database); }
    // What a run asks of the replacement of the whole database.
    struct DatabaseReplacement {
        // The one bar that tells the user the data was replaced.
        QString notice = QStringLiteral("Данные обновлены из облака");
        // Run while new requests to the database wait, before the replacement file is checked:
        // puts the replacement file in place (and an insurance copy beside it). Must not use the
        // database handle.
        std::function<QCoro::Task<void>()> prepare;
    };
    // Replaces the database with the file `prepare` puts in place; fails when there is none.
    using ReplacedCallback = std::function<QCoro::Task<void>(DatabaseReplacement)>;
    bool hasOnDatabaseReplaced() const { return bool(m_onDatabaseReplaced); }
    void setOnDatabaseReplaced(ReplacedCallback callback) { m_onDatabaseReplaced = std::move(callback); }
    // Shared with restores and imports: a run holds it from start to end, and a run asked for
    // while someone else holds it does not start.
    std::shared_ptr<backup::ReplacementGuard> replacementGuard() const { return m_guard; }
    void setReplacementGuard(std::shared_ptr<backup::ReplacementGuard> guard) { m_guard = std::move(guard); }

    QCoro::Task<void> loadSyncSettings();
    bool settingsRead() const { return m_settingsRead; }
    // Completes once the reading started by the constructor has ended (read or failed).
    QCoro::Task<void> waitForSettings();
    // Once the settings are read: one run when they say sync is on.
    QCoro::Task<void> syncOnceSettingsRead();

    // Each write is awaited; the fields change only after all of them succeeded. Saving with sync
    // on then runs a sync and waits for it; runEnd, when given, receives how that run ended (it
    // stays as the caller set it when no run was asked for) and must outlive the awaited task.
    QCoro::Task<void> saveConnectionSettings(QString url, QString user, QString password, bool enabled,
                                             SyncRunEnd *runEnd = nullptr);
    QCoro::Task<void> setDataSaver(bool on);
    QCoro::Task<void> setDeviceName(QString name);

    // The cached client for the stored address, login and password; a new one when there is
    // none yet and all three are present (empty texts count); null otherwise. Only saving the
    // connection settings drops the cache.
    std::shared_ptr<WebDavClient> getWebDavClient();
    // The server asked for the password over an unencrypted http:// connection (loopback aside).
    bool passwordSentUnencrypted() const { return m_passwordUnencrypted; }

    void addSyncLog(const QString &message);

    // One synchronisation; never raises: the outcome is in status, lastError and the log.
    QCoro::Task<SyncRunEnd> performSync();

    // A restore that meets a run stops it with this error.
    static inline const QString kStoppedForRestoreText =
        QStringLiteral("Синхронизация остановлена: восстановление из бэкапа");
    // Stops the run under way, if any: its requests are aborted, a merge under way rolls back, and
    // the run ends in error with `reason` at its next step. What it completed stays; a database it
    // is sending (with its manifest and baseline) or swapping in is finished first. The caller
    // waits for the replacement guard to learn that the run is over.
    void stopRun(const QString &reason);

    // While the window is locked no run starts: a trigger meanwhile is remembered and started
    // once the window is unlocked again.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }
    bool hasPendingTrigger() const { return m_pendingTrigger; }

    // A restore or an import the user asked for is about to replace the database: with sync on,
    // the next run makes it the data of every computer; with sync off it is not imposed later
    // (the run that follows switching sync on merges as usual). Throws when the store cannot keep
    // that.
    QCoro::Task<void> markRestored();
    // The restore marked last did not happen after all.
    QCoro::Task<void> unmarkRestored();

    using MediaHashes = QMap<QString, QString>;
    // Writes the cloud manifest for this computer's database and photographs and stores the
    // logical time it names. cloudDbHash is the MD5 of the database bytes the cloud holds and
    // settledTime their logical time; without them a snapshot of the open database gives both.
    // mediaHashes says what the cloud holds under each photograph name; without it, the hashes
    // of the local media files. Never raises; true when the manifest was written.
    QCoro::Task<bool> updateManifest(std::shared_ptr<WebDavClient> client,
                                     std::optional<QString> cloudDbHash = std::nullopt,
                                     std::optional<QDateTime> settledTime = std::nullopt,
                                     std::optional<MediaHashes> mediaHashes = std::nullopt);
    // MD5 of a file's whole content as 32 lower-case hex digits, read on a pool thread.
    static QCoro::Task<QString> computeFileHash(QString path);

    // The database step of a run on its own: settles the database against the cloud (upload,
    // merge into the open database, or a replacement) and records the new baseline. True when
    // the database was replaced by a file; that replacement is already applied, nothing is left
    // for the caller to reload. Throws.
    QCoro::Task<bool> syncDatabase(std::shared_ptr<WebDavClient> client, std::optional<SyncManifest> manifest);
    // Merges the rows of a downloaded database file into the open database, in one transaction on
    // its worker; gives whether this computer holds something the file lacks. Throws on failure,
    // and then the local database is as it was.
    QCoro::Task<bool> mergeDatabase(QString file);
    // Gives photograph rows whose stored path is absolute their form relative to the data
    // folder; a file outside the data folder is never read. Never raises.
    QCoro::Task<void> repairImagePaths();
    // Makes the local and the cloud media folders hold the same names; nothing is deleted, a
    // file on both sides is not sent again. A download whose bytes differ from the manifest's
    // hash is dropped. Gives the hashes of what the cloud holds: the manifest's, with those of
    // the files this run sent or fetched. Throws when a transfer fails.
    QCoro::Task<MediaHashes> syncMedia(std::shared_ptr<WebDavClient> client,
                                       std::optional<SyncManifest> manifest = std::nullopt);

    // Rolling backups of the open database (see backup/backups.h); a copy made or deleted
    // notifies. Never raise.
    QCoro::Task<backup::BackupResult> createRollingBackup(std::optional<QString> label = std::nullopt);
    QCoro::Task<QStringList> getBackups();
    QCoro::Task<bool> deleteBackup(QString path);

signals:
    void changed();
    void settingsLoadEnded();

protected:
    // The work of a run against the server (a SyncRun); a replacement of the database is applied
    // inside it. Throws on failure.
    virtual QCoro::Task<void> runSync(std::shared_ptr<WebDavClient> client);
    // The stop asked of the run under way (stopRun), or none.
    std::optional<QString> stopRequested() const;
    // A run's replacement of the whole database, through the callback (the window's reload,
    // which announces it); throws without one, or when the reload fails.
    QCoro::Task<void> replaceDatabase(DatabaseReplacement what);

public:
    // What stopRun tells the run under way; shared with the merge on the database's worker.
    struct RunStop {
        std::atomic<bool> requested{false};
        QString reason;
        int shielded = 0; // steps under way that finish before the stop (RunShield)
        std::weak_ptr<WebDavClient> client;
    };

private:
    // What a run takes from the service (a RunHost); defined beside the service.
    class RunLink;

    QCoro::Task<void> loadInBackground();
    QCoro::Task<void> writeFlag(QString key, bool on);
    std::shared_ptr<security::SecureStore> m_store;
    ConnectivityCheck m_connectivity;
    NowSource m_now;

    SyncStatus m_status = SyncStatus::idle;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastSyncTime;
    SyncBaseline m_baseline;
    bool m_enabled = false;
    bool m_dataSaver = false;
    std::optional<QString> m_url;
    std::optional<QString> m_user;
    std::optional<QString> m_password;
    std::optional<QString> m_deviceName;
    bool m_isSyncing = false;
    bool m_locked = false;
    bool m_pendingTrigger = false;
    bool m_runAgain = false; // a run was asked for while one was under way
    QStringList m_log;
    std::shared_ptr<db::PracticeDatabase> m_database;
    ReplacedCallback m_onDatabaseReplaced;
    std::shared_ptr<WebDavClient> m_client;
    bool m_passwordUnencrypted = false;
    bool m_settingsRead = false;
    std::shared_ptr<backup::ReplacementGuard> m_guard = std::make_shared<backup::ReplacementGuard>();
    std::shared_ptr<RunStop> m_runStop; // of the run under way
    FreeSpaceCheck m_freeSpace = &SyncService::systemFreeSpace;
    std::optional<QString> m_runWarning;
};

} // namespace tz::sync
