#pragma once

#include "sync/runcontext.h"

namespace tz::sync {

// The photographs: the repair of their stored paths and the exchange of the files.
class MediaStep {
public:
    explicit MediaStep(RunContext &run) : m_run(run) {}

    QCoro::Task<void> repairImagePaths();
    // Gives what the cloud holds under each name.
    QCoro::Task<SyncService::MediaHashes> exchange();

private:
    RunContext &m_run;
};

} // namespace tz::sync
