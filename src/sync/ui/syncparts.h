#pragma once

#include <QWidget>
#include <memory>

namespace tz::app {
class ServiceRegistry;
}

namespace tz::sync {

class SyncService;

// Opens the dialog over from.
void openCloudSyncSettings(QWidget *from, std::shared_ptr<SyncService> sync);

// Opens the dialog from the settings tile "Синхронизация".
void installSyncParts(app::ServiceRegistry &registry);

} // namespace tz::sync
