#pragma once

#include "sync/runcontext.h"

#include <QFuture>
#include <optional>

namespace tz::sync {

// The photographs: the repair of their stored paths and the exchange of the files.
class MediaStep {
public:
    explicit MediaStep(RunContext &run) : m_run(run) {}

    QCoro::Task<void> repairImagePaths();
    // Asks for the listing of the cloud's photographs now, for the exchange to take: the server
    // composes it while the run reads the manifest and settles the database.
    void listAhead();
    // Gives what the cloud holds under each name.
    QCoro::Task<SyncService::MediaHashes> exchange();

private:
    RunContext &m_run;
    std::optional<QFuture<QList<WebDavEntry>>> m_listing;
};

} // namespace tz::sync
