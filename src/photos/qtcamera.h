#pragma once

#include "photos/camerabackend.h"

#include <QCameraDevice>

#include <functional>

class QCamera;
class QImageCapture;
class QMediaCaptureSession;
class QVideoSink;

namespace tz::photos {

// The machine's cameras through QtMultimedia.
class QtCameraPlatform : public CameraPlatform {
public:
    QCoro::Task<QList<CameraDescription>> availableCameras() override;
    std::unique_ptr<CameraController> createController(const CameraDescription &camera) override;
};

class QtCameraController : public CameraController {
public:
    explicit QtCameraController(QCameraDevice device);
    ~QtCameraController() override;

    QCoro::Task<void> initialize() override;
    bool isInitialized() const override { return m_initialized; }
    QCoro::Task<QString> takePicture(QString suggestedPath) override;

    // How long the camera may take to start or to save a picture.
    static constexpr int kStartTimeoutMs = 15000;
    static constexpr int kCaptureTimeoutMs = 20000;

private:
    QCameraDevice m_device;
    QMediaCaptureSession *m_session;
    QCamera *m_camera = nullptr;
    QImageCapture *m_capture = nullptr;
    QVideoSink *m_sink = nullptr;
    bool m_initialized = false;
    // Ends the operation under way as "closed" (the controller is going away).
    std::function<void()> m_cancelPending;
};

} // namespace tz::photos
