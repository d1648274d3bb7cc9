/*
 * Registers the guard and the set of services the backups screen needs, and gives the settings
 * page the action that opens that screen. The action captures nothing and looks the services up
 * when it runs; SyncService and DatabaseManager must be obtainable from the registry by then.
 */
#include "backupparts.h"

#include "backupsscreen.h"

#include "app/navigator.h"
#include "app/serviceregistry.h"
#include "app/settingspage.h"
#include "database/delay.h"
#include "sync/syncservice.h"

namespace tz::backup {

void installBackupParts(app::ServiceRegistry &registry) {
    registry.provide<ReplacementGuard>([](app::ServiceRegistry &) { return std::make_shared<ReplacementGuard>(); });
    registry.provide<BackupsServices>([](app::ServiceRegistry &r) {
        auto s = std::make_shared<BackupsServices>();
        s->sync = r.get<sync::SyncService>();
        s->databases = r.get<db::DatabaseManager>();
        s->guard = r.get<ReplacementGuard>();
        s->delay = db::timerDelay();
        return s;
    });
    registry.entries<ui::SettingsHooks>().openBackups = [](QWidget *from) {
        const auto services = app::ServiceRegistry::fromCurrent<BackupsServices>();
        auto pushing = ui::pushPage(from, new BackupsScreen(*services));
        Q_UNUSED(pushing);
    };
}

} // namespace tz::backup
