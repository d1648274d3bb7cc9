#pragma once

#include "sync/syncmanifest.h"
#include "sync/syncservice.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <memory>
#include <optional>

namespace tz::db {
class PracticeDatabase;
}
namespace tz::security {
class SecureStore;
}

namespace tz::sync {

// A consistent copy of the committed state of the database, its MD5 and the logical time of
// exactly that state (both requests are queued together, so no write can come between them).
struct DatabaseState {
    QString path; // empty once the copy is gone
    QString hash;
    QDateTime logicalTime;
};

// What the listing of the cloud folder says of the database and the manifest. Two writers order
// their uploads by it: a file whose identity changed since the start of a round was written by
// someone else meanwhile.
struct CloudTags {
    bool listed = false;             // the listing was read; nothing below is known otherwise
    std::optional<QString> database; // the file's identity (its entity tag), none when absent
    std::optional<QString> manifest;
    QByteArray databaseMatch; // the tag for If-Match; empty when the server gave no strong one
    QByteArray manifestMatch;

    // The condition for replacing the file whose identity and tag these are.
    static WritePrecondition precondition(bool listed, const std::optional<QString> &identity, const QByteArray &match);
    WritePrecondition databaseCondition() const { return precondition(listed, database, databaseMatch); }
    WritePrecondition manifestCondition() const { return precondition(listed, manifest, manifestMatch); }
};

// The cloud changed under a round of the database step (a 412, or a listing that moved): the
// round starts again from what the cloud holds now.
class CloudMoved : public AppException {
public:
    using AppException::AppException;
};

// What the database step left: the state both sides are known to share, the next run's baseline.
struct DatabaseSettlement {
    QString cloudHash;    // MD5 of the database the cloud holds now
    QDateTime cloudTime;  // its logical time
    std::optional<QString> cloudTag; // the identity of that file in the cloud's listing
    QString localHash;    // MD5 of the local database when it matched that
    QDateTime localTime;
    std::optional<QString> restoreId; // the newest restore the cloud's database carries
    bool sent = false;    // this run put a new database in the cloud
    QString baseCopy;     // a copy of this run's of the database both sides now share: the next base
};

struct MergeOutcome {
    bool ahead = false;  // this computer holds something the other database lacks
    DatabaseState state; // the local database right after the merge
};

// One synchronisation of this computer with the WebDAV server, made by SyncService::performSync:
// the client, the manifest read at its start, the baseline it settles and its outcome. The steps
// live in files of their own: the database step (databasestep.cpp), the photographs and the
// repair of their paths (mediastep.cpp) and the manifest (manifestpublishing.cpp). Every step
// throws when the service is gone; the run then ends.
class SyncRun {
public:
    SyncRun(SyncService &service, std::shared_ptr<WebDavClient> client);

    // The whole run. Throws on failure.
    QCoro::Task<void> execute();

    // The database step: decides, transfers, merges or replaces, publishes the manifest of a new
    // cloud database and stores the baseline. True when the database was replaced by a file.
    QCoro::Task<bool> settleDatabase();
    // Merges a checked database file into the open database and takes the state it left.
    QCoro::Task<MergeOutcome> mergeAndSnapshot(QString file);
    // The photographs; gives what the cloud holds under each name.
    QCoro::Task<SyncService::MediaHashes> exchangeMedia();
    QCoro::Task<void> repairImagePaths();
    // The manifest at the end of the run. Never raises; true when written.
    QCoro::Task<bool> updateManifest(std::optional<QString> cloudDbHash, std::optional<QDateTime> settledTime,
                                     std::optional<SyncService::MediaHashes> mediaHashes,
                                     std::optional<QString> restoreId, std::optional<QString> dbTag = std::nullopt);

    std::optional<SyncManifest> manifest;
    // The cloud folder as listed right before the manifest was read (and after each of this
    // run's own writes of the database or the manifest).
    CloudTags cloud;
    std::optional<DatabaseSettlement> settlement;
    // The damaged cloud photographs once the photographs were exchanged (the manifest's until then).
    std::optional<QStringList> damagedMedia;
    // The photographs sent (by this run or an earlier failed one) that no manifest names yet.
    SyncService::MediaHashes unpublishedMedia;
    bool backupSafe = false; // a copy of the database as it was at the start of this run exists

    // Rounds of the database step before a cloud that keeps changing under it fails the run.
    static constexpr int kSettleRounds = 4;

private:
    // Lists the cloud folder, then reads the manifest.
    QCoro::Task<void> readManifest();
    QCoro::Task<CloudTags> listCloudTags();
    // One round of settleDatabase; throws CloudMoved when the cloud changed under it.
    QCoro::Task<bool> settleOnce();
    // An earlier run uploaded the database but could not write its manifest: when the cloud
    // still holds exactly those bytes, the manifest is written now.
    QCoro::Task<void> confirmEarlierUpload();
    // Right after this run changed the cloud database: its manifest is written before anything
    // else can fail, and kept locally until the server confirmed it. Throws.
    QCoro::Task<void> publishDatabaseManifest(DatabaseSettlement sent);
    // The manifest to write; none without a database file. Stores the logical time it names.
    QCoro::Task<std::optional<SyncManifest>> composeManifest(std::optional<QString> cloudDbHash,
                                                             std::optional<QDateTime> settledTime,
                                                             std::optional<SyncService::MediaHashes> mediaHashes,
                                                             std::optional<QString> restoreId,
                                                             std::optional<QString> dbTag);
    // Stores the settlement as the next run's baseline.
    QCoro::Task<void> recordBaseline(DatabaseSettlement settled, bool restorePublished);

    // Database step parts.
    QCoro::Task<DatabaseState> snapshot(bool keepCopy);
    QCoro::Task<DatabaseSettlement> upload(std::optional<QString> restoreId);
    QCoro::Task<QString> download(QString target);
    // The cloud database fetched in this round is not the one the manifest names (a run cut off
    // between its two uploads): it was checked and is merged like any cloud state.
    bool m_cloudUndescribed = false;
    QCoro::Task<bool> replaceWith(QString downloaded, QString notice, bool insure, bool onlyOverSeeds);

    // The service, or a throw when it is gone or the run was asked to stop (outside a RunShield).
    SyncService &service() const;
    // The service, or a throw when it is gone: for the end of a shielded step.
    SyncService &serviceEvenIfStopped() const;
    friend class RunShield;
    void log(const QString &line) const;
    std::shared_ptr<db::PracticeDatabase> database() const;

    QPointer<SyncService> m_service;
    std::shared_ptr<SyncService::RunStop> m_stop;
    std::shared_ptr<WebDavClient> m_client;
    std::shared_ptr<security::SecureStore> m_store;
    QString m_dataFolder;
    QString m_baseFile; // the merge's base for this server and login
};

// While one lives, a stop asked of the run waits: the steps that must not be cut half-way (a
// database sent with its manifest and baseline, a database swapped in) finish first. The last
// one to go lets the stop through (the run's requests are aborted).
class RunShield {
public:
    explicit RunShield(const SyncRun &run);
    ~RunShield();
    RunShield(const RunShield &) = delete;
    RunShield &operator=(const RunShield &) = delete;

private:
    std::shared_ptr<SyncService::RunStop> m_stop;
};

// The text of a run that ended because its service went away.
QString syncStoppedText();
// Whether a failed request means that the cloud has no such file (status 404 and nothing else).
bool isNotFound(const std::exception &e);
// A new file name in `folder` that only this run uses: hidden, unique, ending in ".part".
QString partialFileIn(const QString &folder, const QString &stem);

} // namespace tz::sync
