/*
 * Opens the sync settings as a dialog and registers that as the settings screen's hook.
 */
#include "sync/ui/syncparts.h"

#include "app/serviceregistry.h"
#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "core/logging.h"
#include "sync/syncservice.h"
#include "sync/ui/cloudsyncsettingsdialog.h"

namespace tz::sync {

// Starts the dialog and returns without waiting for it to close.
void openCloudSyncSettings(QWidget *from, std::shared_ptr<SyncService> sync, app::Hooks<app::SettingsHooks> hooks) {
    app::DialogOptions options;
    options.width = 450;
    options.minWidth = 320;
    app::startDetached(lcSync,
                       app::showDialog(from, new CloudSyncSettingsDialog(std::move(sync), std::move(hooks)), options),
                       QStringLiteral("Sync settings dialog: "));
}

void installSyncParts(app::ServiceRegistry &registry) {
    // The service and hooks are looked up at each opening, not at installation. The registry is
    // captured by reference and must outlive this hook.
    registry.entries<app::SettingsHooks>().openCloudSync = [&registry](QWidget *from) {
        openCloudSyncSettings(from, registry.get<SyncService>(),
                              app::Hooks<app::SettingsHooks>::fromRegistry(registry));
    };
}

} // namespace tz::sync
