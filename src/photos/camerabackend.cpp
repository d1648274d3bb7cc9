#include "photos/camerabackend.h"

#include "core/delay.h"
#include "core/filesystem.h"
#include "photos/qtcamera.h"

#include <QMutex>

namespace tz::photos {

CameraDescription chooseCamera(const QList<CameraDescription> &cameras) {
    for (const CameraDescription &camera : cameras) {
        if (camera.lens == LensDirection::Back)
            return camera;
    }
    return cameras.first();
}

QCoro::Task<std::optional<QByteArray>> NoPostProcessing::process(QString) { co_return std::nullopt; }

namespace {

QMutex g_environmentMutex;
std::optional<CameraEnvironment> g_environment;

} // namespace

CameraEnvironment CameraEnvironment::current() {
    {
        QMutexLocker lock(&g_environmentMutex);
        if (g_environment)
            return *g_environment;
    }
    return CameraEnvironment{std::make_shared<QtCameraPlatform>(), std::make_shared<NoPostProcessing>(),
                             realFileSystem(), timerDelay()};
}

void CameraEnvironment::setCurrent(std::optional<CameraEnvironment> environment) {
    QMutexLocker lock(&g_environmentMutex);
    g_environment = std::move(environment);
}

} // namespace tz::photos
