#pragma once

#include "app/ui/urllauncher.h"

#include <QList>
#include <QUrl>

namespace tz::test {

// Records the links and answers as told, for tests.
class RecordingUrlLauncher : public app::UrlLauncher {
public:
    bool openUrl(const QUrl &url) override;

    QList<QUrl> opened;
    bool result = true;  // what openUrl answers
    bool throws = false; // openUrl raises AppException instead
};

} // namespace tz::test
