#pragma once

#include "sync/runcontext.h"

namespace tz::sync {

// The cloud manifest: written at the end of a run, at once after a database upload, and put
// right when an earlier run's upload went without it.
class ManifestPublishing {
public:
    explicit ManifestPublishing(RunContext &run) : m_run(run) {}

    // The manifest at the end of the run. Never raises; true when written.
    QCoro::Task<bool> update(std::optional<QString> cloudDbHash, std::optional<QDateTime> settledTime,
                             std::optional<SyncService::MediaHashes> mediaHashes, std::optional<QString> restoreId,
                             std::optional<QString> dbTag = std::nullopt);
    // Right after this run changed the cloud database: its manifest is written before anything
    // else can fail, and kept locally until the server confirmed it. Throws.
    QCoro::Task<void> publishDatabaseManifest(DatabaseSettlement sent);
    // An earlier run uploaded the database but could not write its manifest: when the cloud
    // still holds exactly those bytes, the manifest is written now.
    QCoro::Task<void> confirmEarlierUpload();

private:
    // The manifest to write; none without a database file. Stores the logical time it names.
    QCoro::Task<std::optional<SyncManifest>> compose(std::optional<QString> cloudDbHash,
                                                     std::optional<QDateTime> settledTime,
                                                     std::optional<SyncService::MediaHashes> mediaHashes,
                                                     std::optional<QString> restoreId, std::optional<QString> dbTag);

    RunContext &m_run;
};

} // namespace tz::sync
