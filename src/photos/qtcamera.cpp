/*
 * Offers cameras through a device factory found in a separate module. QtCameraPlatform creates the
 * factory's object at first use, lists the cameras from it and opens one into a
 * QtCameraController, which has to complete initialize() before takePicture(). Devices report
 * failure as text in their outcome, which the controller turns into an AppException.
 */
#include "photos/qtcamera.h"

#include "core/errors.h"
#include "core/modules.h"

namespace tz::photos {

QtCameraPlatform::QtCameraPlatform() = default;
QtCameraPlatform::~QtCameraPlatform() = default;

CameraDevices &QtCameraPlatform::devices() {
    if (!m_devices) {
        // The cast is unchecked, so MakeCameraDevices must match the module's function exactly.
        // After a failed lookup m_devices stays empty, and the next call tries again.
        const auto make = reinterpret_cast<MakeCameraDevices>(moduleFunction(kCameraModule, kMakeCameraDevices));
        if (!make)
            throw AppException(QStringLiteral("камеры недоступны: не найден модуль камеры программы"));
        m_devices.reset(make());
    }
    return *m_devices;
}

QCoro::Task<QList<CameraDescription>> QtCameraPlatform::availableCameras() { co_return devices().list(); }

std::unique_ptr<CameraController> QtCameraPlatform::createController(const CameraDescription &camera) {
    auto controller = std::make_unique<QtCameraController>();
    // The device goes before the controller, so no frame reaches a controller being destroyed.
    QtCameraController *receiver = controller.get();
    std::unique_ptr<CameraDevice> device =
        devices().open(camera.id, [receiver](const QImage &frame) { emit receiver->previewFrame(frame); });
    if (!device)
        throw AppException(QStringLiteral("камера «%1» больше не подключена").arg(camera.name));
    // Has to happen before initialize(), which uses m_device without checking it.
    controller->setDevice(std::move(device));
    return controller;
}

QtCameraController::QtCameraController() = default;
QtCameraController::~QtCameraController() = default;

QCoro::Task<void> QtCameraController::initialize() {
    auto starting = m_device->start();
    const CameraOutcome outcome = co_await starting;
    // Closed: the controller is gone, touch nothing.
    if (!outcome.error.isEmpty())
        throw AppException(outcome.error);
    // Reached only after a successful start, so takePicture() keeps refusing after a failed one.
    m_initialized = true;
}

QCoro::Task<QString> QtCameraController::takePicture(QString suggestedPath) {
    if (!m_initialized)
        throw AppException(QStringLiteral("камера не готова"));
    auto taking = m_device->takePicture(suggestedPath);
    const CameraOutcome outcome = co_await taking;
    if (!outcome.error.isEmpty())
        throw AppException(outcome.error);
    // The device may name a different file than suggested; an empty path stands for the suggested
    // one.
    co_return outcome.path.isEmpty() ? suggestedPath : outcome.path;
}

} // namespace tz::photos
