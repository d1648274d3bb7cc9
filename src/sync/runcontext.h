#pragma once

#include "sync/runhost.h"
#include "sync/syncmanifest.h"
#include "sync/syncservice.h"

#include <QCoroTask>
#include <QDateTime>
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
    QString cloudHash;               // MD5 of the database the cloud holds now
    QDateTime cloudTime;             // its logical time
    std::optional<QString> cloudTag; // the identity of that file in the cloud's listing
    QString localHash;               // MD5 of the local database when it matched that
    QDateTime localTime;
    std::optional<QString> restoreId; // the newest restore the cloud's database carries
    bool sent = false;                // this run put a new database in the cloud
    QString baseCopy;                 // a copy of this run's of the database both sides now share: the next base
};

struct MergeOutcome {
    bool ahead = false;  // this computer holds something the other database lacks
    DatabaseState state; // the local database right after the merge
};

// What the steps of a run share: its service (through RunHost), the client, the cloud as the run
// has read it and what the steps leave for one another. Every step throws once the service is
// gone or the run was asked to stop (throwIfStopped), and the run then ends.
class RunContext {
public:
    RunContext(RunHost &host, std::shared_ptr<WebDavClient> client);

    // A stop checkpoint: throws when the service is gone, or when the run was asked to stop and
    // no RunShield holds the stop back.
    void throwIfStopped() const;
    // Throws when the service is gone: for the end of a shielded step.
    void throwIfGone() const;
    bool alive() const;
    // The service, after throwIfStopped.
    RunHost &host() const;
    void log(const QString &line) const;
    std::shared_ptr<db::PracticeDatabase> database() const;
    const std::shared_ptr<WebDavClient> &client() const { return m_client; }
    const std::shared_ptr<security::SecureStore> &store() const { return m_store; }
    const std::shared_ptr<SyncService::RunStop> &stop() const { return m_stop; }
    const QString &dataFolder() const { return m_dataFolder; }
    const QString &baseFile() const { return m_baseFile; } // the merge's base for this server and login
    // The service's clock, still readable once the service is gone.
    const NowSource &clock() const { return m_now; }
    QDateTime now() const { return m_now(); }

    // Lists the cloud folder, then reads the manifest.
    QCoro::Task<void> readManifest();
    QCoro::Task<CloudTags> listCloudTags();
    // A consistent copy of the open database (or of its file) with its MD5 and logical time; the
    // copy is removed unless kept.
    QCoro::Task<DatabaseState> snapshot(bool keepCopy);
    // Stores the settlement as the next run's baseline.
    QCoro::Task<void> recordBaseline(DatabaseSettlement settled, bool restorePublished);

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

private:
    RunHost *m_host;
    std::shared_ptr<SyncService::RunStop> m_stop;
    std::shared_ptr<WebDavClient> m_client;
    std::shared_ptr<security::SecureStore> m_store;
    NowSource m_now;
    QString m_dataFolder;
    QString m_baseFile;
};

// While one lives, a stop asked of the run waits: the steps that must not be cut half-way (a
// database sent with its manifest and baseline, a database swapped in) finish first. The last
// one to go lets the stop through (the run's requests are aborted).
class RunShield {
public:
    explicit RunShield(const RunContext &run);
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
