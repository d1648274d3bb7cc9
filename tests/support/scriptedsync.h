#pragma once

// A sync service whose run is the test's own: counts, may hold until released, may fail, and
// ends as a stopped run does when a stop was asked meanwhile. A test that includes it also
// includes "moc_scriptedsync.cpp".

#include "core/errors.h"
#include "sync/syncservice.h"

#include <QCoroSignal>
#include <optional>

namespace tz::test {

class ScriptedSync : public sync::SyncService {
    Q_OBJECT
public:
    using sync::SyncService::SyncService;
    int runs = 0;
    bool hold = false;
    std::optional<QString> failure;

signals:
    void release();

protected:
    QCoro::Task<void> runSync(std::shared_ptr<sync::WebDavClient>) override {
        ++runs;
        if (hold)
            co_await qCoro(this, &ScriptedSync::release);
        if (const std::optional<QString> stop = stopRequested())
            throw tz::Error(*stop);
        if (failure)
            throw tz::AppException(*failure);
    }
};

} // namespace tz::test
