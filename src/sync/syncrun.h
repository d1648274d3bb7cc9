#pragma once

#include "sync/databasestep.h"
#include "sync/manifestpublishing.h"
#include "sync/mediastep.h"
#include "sync/runcontext.h"

namespace tz::sync {

// One synchronisation of this computer with the WebDAV server, made by SyncService::performSync:
// its steps in their order, on what they share. The steps live in files of their own: the
// database step (databasestep.cpp), the photographs and the repair of their paths (mediastep.cpp)
// and the manifest (manifestpublishing.cpp).
class SyncRun {
public:
    SyncRun(RunHost &host, std::shared_ptr<WebDavClient> client)
        : m_context(host, std::move(client)), m_manifests(m_context), m_database(m_context, m_manifests),
          m_media(m_context) {}

    // The whole run. Throws on failure.
    QCoro::Task<void> execute();

    RunContext &context() { return m_context; }
    ManifestPublishing &manifests() { return m_manifests; }
    DatabaseStep &databaseStep() { return m_database; }
    MediaStep &mediaStep() { return m_media; }

private:
    RunContext m_context;
    ManifestPublishing m_manifests;
    DatabaseStep m_database;
    MediaStep m_media;
};

} // namespace tz::sync
