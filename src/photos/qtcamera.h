#pragma once

#include "photos/camerabackend.h"

namespace tz::photos {

// The machine's cameras: the devices of the camera module, loaded at the first listing.
class QtCameraPlatform : public CameraPlatform {
public:
    QtCameraPlatform();
    ~QtCameraPlatform() override;

    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::unique_ptr<CameraController> createController(const CameraDescription &camera) override;

private:
    CameraDevices &devices();

    std::unique_ptr<CameraDevices> m_devices;
};

class QtCameraController : public CameraController {
public:
    // The device is given once made, its preview calling previewFrame of this controller.
    QtCameraController();
    ~QtCameraController() override;

    void setDevice(std::unique_ptr<CameraDevice> device) { m_device = std::move(device); }
    QCoro::Task<void> initialize() override;
    bool isInitialized() const override { return m_initialized; }
    QCoro::Task<QString> takePicture(QString suggestedPath) override;

private:
    std::unique_ptr<CameraDevice> m_device;
    bool m_initialized = false;
};

} // namespace tz::photos
