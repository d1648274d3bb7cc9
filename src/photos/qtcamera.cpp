#include "photos/qtcamera.h"

#include "core/errors.h"
#include "core/oneshot.h"

#include <QCamera>
#include <QFileInfo>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace tz::photos {

namespace {

LensDirection lensOf(QCameraDevice::Position position) {
    switch (position) {
    case QCameraDevice::BackFace:
        return LensDirection::Back;
    case QCameraDevice::FrontFace:
        return LensDirection::Front;
    default:
        return LensDirection::External;
    }
}

qint64 pixels(const QSize &s) { return qint64(s.width()) * s.height(); }

// The largest preview format; of equal sizes the BGRA one, then the fastest.
std::optional<QCameraFormat> largestFormat(const QList<QCameraFormat> &formats) {
    std::optional<QCameraFormat> best;
    auto rank = [](const QCameraFormat &f) {
        return std::tuple(pixels(f.resolution()), f.pixelFormat() == QVideoFrameFormat::Format_BGRA8888,
                          f.maxFrameRate());
    };
    for (const QCameraFormat &f : formats) {
        if (!best || rank(f) > rank(*best))
            best = f;
    }
    return best;
}

QSize largestSize(const QList<QSize> &sizes) {
    QSize best;
    for (const QSize &s : sizes) {
        if (pixels(s) > pixels(best))
            best = s;
    }
    return best;
}

// What a pending camera operation ends with.
struct Outcome {
    QString error;       // empty: success
    QString path;        // the saved picture
    bool closed = false; // the controller went away: touch nothing
};

const QString kClosed = QStringLiteral("камера закрыта");

Outcome failure(const QString &text) {
    Outcome o;
    o.error = text;
    return o;
}

Outcome closed() {
    Outcome o;
    o.error = kClosed;
    o.closed = true;
    return o;
}

} // namespace

QCoro::Task<QList<CameraDescription>> QtCameraPlatform::availableCameras() {
    QList<CameraDescription> out;
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        out.append({QString::fromUtf8(device.id()), device.description(), lensOf(device.position()), 0});
    co_return out;
}

std::unique_ptr<CameraController> QtCameraPlatform::createController(const CameraDescription &camera) {
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        if (QString::fromUtf8(device.id()) == camera.id)
            return std::make_unique<QtCameraController>(device);
    }
    throw AppException(QStringLiteral("камера «%1» больше не подключена").arg(camera.name));
}

QtCameraController::QtCameraController(QCameraDevice device)
    : m_device(std::move(device)), m_session(new QMediaCaptureSession(this)) {}

QtCameraController::~QtCameraController() {
    if (m_cancelPending)
        m_cancelPending();
    if (m_camera)
        m_camera->stop();
}

QCoro::Task<void> QtCameraController::initialize() {
    m_camera = new QCamera(m_device, this);
    if (const auto format = largestFormat(m_device.videoFormats()))
        m_camera->setCameraFormat(*format);
    m_capture = new QImageCapture(this);
    m_capture->setFileFormat(QImageCapture::JPEG);
    m_capture->setQuality(QImageCapture::VeryHighQuality);
    if (const QSize size = largestSize(m_device.photoResolutions()); !size.isEmpty())
        m_capture->setResolution(size);
    m_sink = new QVideoSink(this);
    // No audio input: the session records pictures only.
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_capture);
    m_session->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        const QImage image = frame.toImage();
        if (!image.isNull())
            emit previewFrame(image);
    });

    OneShot<Outcome> done;
    m_cancelPending = [done] { done.complete(closed()); };
    connect(m_camera, &QCamera::activeChanged, this, [done](bool active) {
        if (active)
            done.complete(Outcome());
    });
    connect(m_camera, &QCamera::errorOccurred, this, [done](QCamera::Error, const QString &text) {
        done.complete(failure(text.isEmpty() ? QStringLiteral("ошибка камеры") : text));
    });
    QTimer::singleShot(kStartTimeoutMs, this, [done] {
        done.complete(failure(QStringLiteral("камера не запустилась за отведённое время")));
    });
    m_camera->start();

    const Outcome outcome = co_await done;
    if (outcome.closed)
        throw AppException(outcome.error);
    m_cancelPending = nullptr;
    if (!outcome.error.isEmpty())
        throw AppException(outcome.error);
    m_initialized = true;
}

QCoro::Task<QString> QtCameraController::takePicture(QString suggestedPath) {
    if (!m_initialized || !m_capture)
        throw AppException(QStringLiteral("камера не готова"));

    OneShot<Outcome> done;
    const auto onSaved = [done](int, const QString &fileName) {
        Outcome saved;
        saved.path = fileName;
        done.complete(saved);
    };
    const auto onError = [done](int, QImageCapture::Error, const QString &text) {
        done.complete(failure(text.isEmpty() ? QStringLiteral("ошибка съёмки") : text));
    };
    const auto savedConnection = connect(m_capture, &QImageCapture::imageSaved, this, onSaved);
    const auto errorConnection = connect(m_capture, &QImageCapture::errorOccurred, this, onError);
    QTimer::singleShot(kCaptureTimeoutMs, this, [done] {
        done.complete(failure(QStringLiteral("камера не сохранила снимок за отведённое время")));
    });
    m_cancelPending = [done] { done.complete(closed()); };
    // Always a file of our own: an empty location would make the platform write into the
    // user's Pictures folder.
    if (m_capture->captureToFile(suggestedPath) < 0)
        done.complete(failure(m_capture->errorString().isEmpty() ? QStringLiteral("камера не готова к съёмке")
                                                                  : m_capture->errorString()));

    const Outcome outcome = co_await done;
    if (outcome.closed)
        throw AppException(outcome.error);
    m_cancelPending = nullptr;
    disconnect(savedConnection);
    disconnect(errorConnection);
    if (!outcome.error.isEmpty())
        throw AppException(outcome.error);
    co_return outcome.path.isEmpty() ? suggestedPath : outcome.path;
}

} // namespace tz::photos
