#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"

#include <QWidget>
#include <memory>

namespace tz::app {
class ServiceRegistry;
}

namespace tz::sync {

class SyncService;

// Opens the dialog over from.
void openCloudSyncSettings(QWidget *from, std::shared_ptr<SyncService> sync, app::Hooks<app::SettingsHooks> hooks);

// Opens the dialog from the settings tile "Синхронизация".
void installSyncParts(app::ServiceRegistry &registry);

} // namespace tz::sync
