/*
 * Registers the factory of the replacement guard and the settings hook that builds a backups
 * screen from the registered services.
 */
#include "backup/ui/backupparts.h"

#include "backup/ui/backupsscreen.h"

#include "app/serviceregistry.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/tasks.h"
#include "core/logging.h"

namespace tz::backup {

void installBackupParts(app::ServiceRegistry &registry) {
    registry.provide<ReplacementGuard>([](app::ServiceRegistry &) { return std::make_shared<ReplacementGuard>(); });
    app::ServiceRegistry *r = &registry;
    // The hook keeps a plain pointer, so the registry must outlive it.
    registry.entries<app::SettingsHooks>().openBackups = [r](QWidget *from) {
        const auto services = r->get<BackupsServices>();
        startDetached(lcSync, app::pushPage(from, new BackupsScreen(*services)), QStringLiteral("Backups: "));
    };
}

} // namespace tz::backup
