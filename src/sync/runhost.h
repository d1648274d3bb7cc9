#pragma once

#include "sync/syncservice.h"

namespace tz::sync {

// What a sync run takes from its service: the few parts of it a run works with, and the state
// runs carry from one to the next. Once the service is gone (tests, shutdown) alive() is false,
// log() does nothing and nothing else may be called.
class RunHost {
public:
    virtual ~RunHost() = default;

    virtual bool alive() const = 0;
    virtual void log(const QString &line) = 0;
    virtual std::shared_ptr<db::PracticeDatabase> database() const = 0;
    virtual std::shared_ptr<security::SecureStore> store() const = 0;
    // The stop that stopRun asks of the run under way.
    virtual std::shared_ptr<SyncService::RunStop> stop() const = 0;
    // The server address and login the run syncs with.
    virtual QString url() const = 0;
    virtual QString user() const = 0;
    virtual QString deviceName() const = 0;
    virtual bool dataSaver() const = 0;
    virtual SyncService::FreeSpaceCheck freeSpaceCheck() const = 0;
    // The service's clock.
    virtual NowSource clock() const = 0;

    // The automatic backup at the start of a run.
    virtual QCoro::Task<backup::BackupResult> backUp() = 0;
    // The replacement of the whole database by a file (the window's reload).
    virtual QCoro::Task<void> replaceDatabase(SyncService::DatabaseReplacement what) = 0;
    // What the bar of a successful run says besides.
    virtual void warn(const QString &text) = 0;
    // What the last run left, changed in place as this run settles.
    virtual SyncBaseline &baseline() = 0;
};

} // namespace tz::sync
