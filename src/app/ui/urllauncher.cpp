/*
 * Chooses who opens a link: the launcher set on the widget's root window, else one desktop
 * launcher shared by all callers.
 */
#include "app/ui/urllauncher.h"

#include "app/ui/rootwindow.h"

#include <QDesktopServices>

namespace tz::app {

bool SystemUrlLauncher::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

UrlLauncher &urlLauncher(const QWidget *from) {
    if (const RootWindow *root = RootWindow::of(from); root && root->urlLauncher())
        return *root->urlLauncher();
    static SystemUrlLauncher system;
    return system;
}

} // namespace tz::app
