/*
 * Opens the cloud sync settings as a detached dialog and hangs that action on a settings hook, so
 * whoever calls the hook needs no knowledge of the dialog.
 */
#include "sync/syncparts.h"

#include "app/async.h"
#include "app/navigator.h"
#include "app/serviceregistry.h"
#include "app/settingspage.h"
#include "database/logging.h"
#include "sync/cloudsyncsettingsdialog.h"
#include "sync/syncservice.h"

namespace tz::sync {

void openCloudSyncSettings(QWidget *from, std::shared_ptr<SyncService> sync) {
    ui::DialogOptions options;
    options.width = 450;
    options.minWidth = 320;
    ui::startDetached(lcSync, ui::showDialog(from, new CloudSyncSettingsDialog(std::move(sync)), options),
                      QStringLiteral("Sync settings dialog: "));
}

void installSyncParts(app::ServiceRegistry &registry) {
    // The service is looked up when the hook is called, not when it is installed.
    registry.entries<ui::SettingsHooks>().openCloudSync = [](QWidget *from) {
        openCloudSyncSettings(from, app::ServiceRegistry::fromCurrent<SyncService>());
    };
}

} // namespace tz::sync
