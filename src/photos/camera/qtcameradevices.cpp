// The module kCameraModule: the machine's cameras through QtMultimedia. It links Qt and QCoro only,
// no part of the program.

#include "photos/cameradevices.h"

#include "core/oneshot.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

namespace tz::photos {

namespace {

// Any position other than back or front, the unspecified one included, counts as External.
// chooseCamera() looks for Back first, so such a camera is taken only as the first of a list
// without a back camera.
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

// The width is widened before the multiplication, so the product is computed in 64 bits. An
// invalid QSize is -1 by -1 and therefore counts as 1 pixel, not as a negative number.
qint64 pixels(const QSize &s) { return qint64(s.width()) * s.height(); }

// The largest preview format; of equal sizes the BGRA one, then the fastest.
std::optional<QCameraFormat> largestFormat(const QList<QCameraFormat> &formats) {
    std::optional<QCameraFormat> best;
    auto rank = [](const QCameraFormat &f) {
        // Tuples compare from left to right: 1920x1080 (2073600 pixels) beats 1280x720 (921600)
        // whatever the frame rates, and on equal sizes true for BGRA ranks above false.
        return std::tuple(pixels(f.resolution()), f.pixelFormat() == QVideoFrameFormat::Format_BGRA8888,
                          f.maxFrameRate());
    };
    for (const QCameraFormat &f : formats) {
        // The strict comparison keeps the earlier of two formats that rank the same. An empty list
        // leaves best without a value, and start() then keeps the camera's own format.
        if (!best || rank(f) > rank(*best))
            best = f;
    }
    return best;
}

// An empty list gives the invalid starting size back, which start() recognises by isEmpty() and
// leaves the resolution alone.
QSize largestSize(const QList<QSize> &sizes) {
    QSize best;
    for (const QSize &s : sizes) {
        if (pixels(s) > pixels(best))
            best = s;
    }
    return best;
}

// The text must not be empty, because an empty error means success; callers put a general text in
// when Qt gives none.
CameraOutcome failure(const QString &text) {
    CameraOutcome o;
    o.error = text;
    return o;
}

// The closed flag, not the text, tells a resumed operation that the device is going away and its
// members must be left alone.
CameraOutcome closed() {
    CameraOutcome o;
    o.error = QStringLiteral("камера закрыта");
    o.closed = true;
    return o;
}

// How long the camera may take to start or to save a picture.
constexpr int kStartTimeoutMs = 15000;
constexpr int kCaptureTimeoutMs = 20000;

// Turns Qt's camera signals into awaitable outcomes. Each operation makes a OneShot whose copies
// sit in the signal handlers, a timeout and m_cancelPending; the first to complete it decides the
// outcome. Operations must run one at a time, since there is one m_cancelPending for them all.
class QtCameraDevice : public QObject, public CameraDevice {
public:
    QtCameraDevice(QCameraDevice device, std::function<void(const QImage &)> onFrame)
        : m_device(std::move(device)), m_onFrame(std::move(onFrame)), m_session(new QMediaCaptureSession(this)) {}

    // A waiting operation is ended as closed first, while the members still exist, and the camera
    // is stopped after that. Without the cancel, its coroutine would wait on signals and a timer
    // that go away with this object.
    ~QtCameraDevice() override {
        if (m_cancelPending)
            m_cancelPending();
        if (m_camera)
            m_camera->stop();
    }

    // Call it once, before takePicture(): it creates the camera, the capture and the sink, and
    // connects every handler before the camera is started.
    QCoro::Task<CameraOutcome> start() override {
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
        // Frames that cannot be converted to an image are dropped, so onFrame does not receive a
        // null picture.
        connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            const QImage image = frame.toImage();
            if (!image.isNull())
                m_onFrame(image);
        });

        OneShot<CameraOutcome> done;
        m_cancelPending = [done] { done.complete(closed()); };
        // A change to inactive is ignored here; a start that fails ends through errorOccurred or
        // the timeout.
        connect(m_camera, &QCamera::activeChanged, this, [done](bool active) {
            if (active)
                done.complete(CameraOutcome());
        });
        connect(m_camera, &QCamera::errorOccurred, this, [done](QCamera::Error, const QString &text) {
            done.complete(failure(text.isEmpty() ? QStringLiteral("ошибка камеры") : text));
        });
        // Nothing cancels this timer after a successful start, so it still calls complete() on the
        // finished OneShot, and a later completion has to be without effect. With this as context
        // it does not fire once the device is destroyed.
        QTimer::singleShot(kStartTimeoutMs, this, [done] {
            done.complete(failure(QStringLiteral("камера не запустилась за отведённое время")));
        });
        m_camera->start();

        const CameraOutcome outcome = co_await done;
        // After a closed outcome this object may already be gone, so not even m_cancelPending is
        // written. The outcome itself lives in the coroutine's frame and can still be returned.
        if (!outcome.closed)
            m_cancelPending = nullptr;
        co_return outcome;
    }

    QCoro::Task<CameraOutcome> takePicture(QString suggestedPath) override {
        // m_capture is null until start() has run.
        if (!m_capture)
            co_return failure(QStringLiteral("камера не готова"));

        // The handlers below ignore the capture id they receive, which is another reason to have
        // one picture under way at a time.
        OneShot<CameraOutcome> done;
        const auto onSaved = [done](int, const QString &fileName) {
            CameraOutcome saved;
            saved.path = fileName;
            done.complete(saved);
        };
        const auto onError = [done](int, QImageCapture::Error, const QString &text) {
            done.complete(failure(text.isEmpty() ? QStringLiteral("ошибка съёмки") : text));
        };
        // The connections are kept so they can be cut afterwards; otherwise each picture would
        // leave another pair of handlers on m_capture for the device's lifetime.
        const auto savedConnection = connect(m_capture, &QImageCapture::imageSaved, this, onSaved);
        const auto errorConnection = connect(m_capture, &QImageCapture::errorOccurred, this, onError);
        QTimer::singleShot(kCaptureTimeoutMs, this, [done] {
            done.complete(failure(QStringLiteral("камера не сохранила снимок за отведённое время")));
        });
        // Set before the capture is requested, so that destroying the device from then on ends the
        // wait.
        m_cancelPending = [done] { done.complete(closed()); };
        // Always a file of our own: an empty location would make the platform write into the
        // user's Pictures folder.
        if (m_capture->captureToFile(suggestedPath) < 0)
            done.complete(failure(m_capture->errorString().isEmpty() ? QStringLiteral("камера не готова к съёмке")
                                                                     : m_capture->errorString()));

        const CameraOutcome outcome = co_await done;
        // Leaves before the clean-up below, which writes to a member of an object that may no
        // longer exist.
        if (outcome.closed)
            co_return outcome;
        m_cancelPending = nullptr;
        disconnect(savedConnection);
        disconnect(errorConnection);
        co_return outcome;
    }

private:
    QCameraDevice m_device;
    std::function<void(const QImage &)> m_onFrame;
    // The session, like the camera, capture and sink, is a child of this object and is deleted
    // with it.
    QMediaCaptureSession *m_session;
    QCamera *m_camera = nullptr;
    QImageCapture *m_capture = nullptr;
    QVideoSink *m_sink = nullptr;
    // Ends the operation under way as closed (the device is going away).
    std::function<void()> m_cancelPending;
};

// Keeps no state: list() and open() each ask Qt for the present cameras, so a camera may vanish
// between the two calls.
class QtCameraDevices : public CameraDevices {
public:
    QList<CameraDescription> list() override {
        QList<CameraDescription> out;
        for (const QCameraDevice &device : QMediaDevices::videoInputs())
            out.append({QString::fromUtf8(device.id()), device.description(), lensOf(device.position()), 0});
        return out;
    }

    // Matches the same UTF-8 form of the id that list() hands out. The returned device is not
    // running yet; its preview begins with start().
    std::unique_ptr<CameraDevice> open(const QString &id, std::function<void(const QImage &)> onFrame) override {
        for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
            if (QString::fromUtf8(device.id()) == id)
                return std::make_unique<QtCameraDevice>(device, std::move(onFrame));
        }
        return nullptr;
    }
};

} // namespace

} // namespace tz::photos

// C linkage keeps the exported name equal to kMakeCameraDevices, by which it can be looked up in
// the module. Each call allocates a new object that the caller owns.
extern "C" Q_DECL_EXPORT tz::photos::CameraDevices *tzMakeCameraDevices() { return new tz::photos::QtCameraDevices; }
