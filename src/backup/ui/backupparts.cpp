#include "backup/ui/backupparts.h"

#include "backup/ui/backupsscreen.h"

#include "app/serviceregistry.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "sync/syncservice.h"

namespace tz::backup {

namespace {
// A plain function: a capturing lambda's captures would not outlive its coroutine.
QCoro::Task<void> markRestoredThrough(std::weak_ptr<sync::SyncService> service) {
    const auto sync = service.lock();
    if (!sync)
        throw AppException(QStringLiteral("служба синхронизации недоступна"));
    // Without sync switched on (or a password store to keep its settings in) there is no cloud
    // that the mark would keep in step: a mark that cannot be stored then stops no restore.
    const bool required = sync->isEnabled();
    try {
        auto marking = sync->markRestored();
        co_await marking;
    } catch (const std::exception &e) {
        if (required)
            throw;
        logLine(lcSync, QStringLiteral("Restore: not marked for the cloud (sync is off): ") + errorText(e));
    }
}

QCoro::Task<void> unmarkRestoredThrough(std::weak_ptr<sync::SyncService> service) {
    if (const auto sync = service.lock()) {
        auto unmarking = sync->unmarkRestored();
        co_await unmarking;
    }
}
} // namespace

void installBackupParts(app::ServiceRegistry &registry) {
    registry.provide<ReplacementGuard>([](app::ServiceRegistry &) { return std::make_shared<ReplacementGuard>(); });
    registry.provide<BackupsServices>([](app::ServiceRegistry &r) {
        auto s = std::make_shared<BackupsServices>();
        s->sync = r.get<sync::SyncService>();
        s->databases = r.get<db::DatabaseManager>();
        s->restore.databases = s->databases;
        s->restore.guard = r.get<ReplacementGuard>();
        s->restore.delay = timerDelay();
        const std::weak_ptr<sync::SyncService> service = s->sync;
        // The restored version becomes the data of every computer at the next run.
        s->restore.markRestored = [service]() -> QCoro::Task<void> { return markRestoredThrough(service); };
        s->restore.unmarkRestored = [service]() -> QCoro::Task<void> { return unmarkRestoredThrough(service); };
        s->restore.startSync = [service] {
            if (const auto sync = service.lock())
                startDetached(lcSync, sync->performSync(), QStringLiteral("Sync after restore: "));
        };
        s->restore.stopSync = [service] {
            if (const auto sync = service.lock())
                sync->stopRun(sync::SyncService::kStoppedForRestoreText);
        };
        return s;
    });
    app::ServiceRegistry *r = &registry;
    registry.entries<app::SettingsHooks>().openBackups = [r](QWidget *from) {
        const auto services = r->get<BackupsServices>();
        auto pushing = app::pushPage(from, new BackupsScreen(*services));
        Q_UNUSED(pushing);
    };
}

} // namespace tz::backup
