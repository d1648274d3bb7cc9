#pragma once

#include <QUrl>

#include <memory>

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

// The launcher in use: the system's, unless replaced.
UrlLauncher &urlLauncher();
// Replaces it (tests); nullptr restores the system's.
void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher);

} // namespace tz::app
