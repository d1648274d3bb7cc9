#pragma once

#include "sync/runcontext.h"

namespace tz::sync {

class ManifestPublishing;

// How the database step left the database: both sides already in step (or nothing to carry),
// this computer's database sent up, the cloud's rows merged into it (and the result sent up when
// it holds more), or the database replaced by the cloud's file.
enum class DatabaseOutcome { inStep, uploaded, merged, replaced };

// The database step: decides, transfers, merges or replaces, publishes the manifest of a new
// cloud database and stores the baseline.
class DatabaseStep {
public:
    DatabaseStep(RunContext &run, ManifestPublishing &manifests) : m_run(run), m_manifests(manifests) {}

    QCoro::Task<DatabaseOutcome> settle();
    // Merges a checked database file into the open database and takes the state it left.
    QCoro::Task<MergeOutcome> mergeAndSnapshot(QString file);

    // Rounds before a cloud that keeps changing under the step fails the run.
    static constexpr int kSettleRounds = 4;

private:
    // One round of settle; throws CloudMoved when the cloud changed under it.
    QCoro::Task<DatabaseOutcome> settleOnce();
    QCoro::Task<DatabaseSettlement> upload(std::optional<QString> restoreId);
    QCoro::Task<QString> download(QString target);
    QCoro::Task<bool> replaceWith(QString downloaded, QString notice, bool insure, bool onlyOverSeeds);

    RunContext &m_run;
    ManifestPublishing &m_manifests;
    // The cloud database fetched in this round is not the one the manifest names (a run cut off
    // between its two uploads): it was checked and is merged like any cloud state.
    bool m_cloudUndescribed = false;
};

} // namespace tz::sync
