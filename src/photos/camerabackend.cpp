/*
 * Supplies the camera choice, the post-processing that does nothing, and the environment a capture
 * screen needs to work with the real machine.
 */
#include "photos/camerabackend.h"

#include "core/delay.h"
#include "core/filesystem.h"
#include "photos/qtcamera.h"


namespace tz::photos {

CameraDescription chooseCamera(const QList<CameraDescription> &cameras) {
    for (const CameraDescription &camera : cameras) {
        if (camera.lens == LensDirection::Back)
            return camera;
    }
    return cameras.first();
}

QCoro::Task<std::optional<QByteArray>> NoPostProcessing::process(QString) { co_return std::nullopt; }

CameraEnvironment CameraEnvironment::machine() {
    // The now member is not listed, so it keeps its default, systemNow.
    return CameraEnvironment{std::make_shared<QtCameraPlatform>(), std::make_shared<NoPostProcessing>(),
                             realFileSystem(), timerDelay()};
}

} // namespace tz::photos
