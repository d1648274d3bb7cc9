#pragma once

#include <QUrl>

class QWidget;

namespace tz::app {

// Hands a link ("mailto:", "tel:") to the system's handler for its scheme.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // False when no application took the link.
    virtual bool openUrl(const QUrl &url) = 0;
};

// The desktop's handlers (QDesktopServices).
class SystemUrlLauncher : public UrlLauncher {
public:
    bool openUrl(const QUrl &url) override;
};

// The launcher of from's window (RootWindow::setUrlLauncher), else the system's.
UrlLauncher &urlLauncher(const QWidget *from);

} // namespace tz::app
