#pragma once

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tz::photos {

enum class LensDirection { Front, Back, External };

struct CameraDescription {
    QString id;
    QString name;
    LensDirection lens = LensDirection::External;
    int sensorOrientation = 0;
};

// The machine's cameras through QtMultimedia, in a module of their own (kCameraModule), so that
// QtMultimedia and the sound libraries it links are loaded when a camera is first asked for, not
// at start-up. Nothing crosses into the module but these plain interfaces: outcomes, not
// exceptions, and a callback for the preview.

// How a camera operation ended.
struct CameraOutcome {
    QString error;       // empty: success
    QString path;        // the saved picture
    bool closed = false; // the device went away: touch nothing
};

// One opened camera: maximum resolution, no audio, preview frames in 32-bit BGRA when the camera
// offers them. Destroying it releases the camera and ends a pending operation as closed.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;
    // Starts the camera and its preview.
    virtual QCoro::Task<CameraOutcome> start() = 0;
    // Takes a still picture into a file at (or beside) suggestedPath.
    virtual QCoro::Task<CameraOutcome> takePicture(QString suggestedPath) = 0;
};

class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    virtual QList<CameraDescription> list() = 0;
    // The camera of that id, calling onFrame with each preview picture; null when it is gone.
    virtual std::unique_ptr<CameraDevice> open(const QString &id, std::function<void(const QImage &)> onFrame) = 0;
};

inline constexpr char kCameraModule[] = "tz-camera";
// extern "C" CameraDevices *tzMakeCameraDevices()
inline constexpr char kMakeCameraDevices[] = "tzMakeCameraDevices";
using MakeCameraDevices = CameraDevices *(*)();

} // namespace tz::photos
