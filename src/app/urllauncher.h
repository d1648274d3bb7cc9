#pragma once

#include <QList>
#include <QUrl>

#include <memory>

namespace tz::ui {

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

// Records the links and answers as told, for tests.
class RecordingUrlLauncher : public UrlLauncher {
public:
    bool openUrl(const QUrl &url) override;

    QList<QUrl> opened;
    bool result = true;  // what openUrl answers
    bool throws = false; // openUrl raises AppException instead
};

// The launcher in use: the system's, unless replaced.
UrlLauncher &urlLauncher();
// Replaces it (tests); nullptr restores the system's.
void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher);

} // namespace tz::ui
