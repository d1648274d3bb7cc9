#include "app/ui/urllauncher.h"

#include <QDesktopServices>

namespace tz::app {

bool SystemUrlLauncher::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

static std::shared_ptr<UrlLauncher> &current() {
    static std::shared_ptr<UrlLauncher> launcher = std::make_shared<SystemUrlLauncher>();
    return launcher;
}

UrlLauncher &urlLauncher() { return *current(); }

void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher) {
    current() = launcher ? std::move(launcher) : std::make_shared<SystemUrlLauncher>();
}

} // namespace tz::app
