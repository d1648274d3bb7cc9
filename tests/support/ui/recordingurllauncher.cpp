/*
 * Keeps each link before throwing or answering, so failed openings are recorded too.
 */
#include "recordingurllauncher.h"

#include "core/errors.h"

namespace tz::test {

bool RecordingUrlLauncher::openUrl(const QUrl &url) {
    opened.append(url);
    if (throws)
        throw AppException(QStringLiteral("the link handler failed"));
    return result;
}

} // namespace tz::test
