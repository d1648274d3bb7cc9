#pragma once

#include "core/clock.h"
#include "photos/cameradevices.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tz {
class Delay;
class FileSystem;
} // namespace tz

namespace tz::photos {

// The camera as the capture screen sees it. The program's own small interface, so the screen can
// run against the machine's cameras (QtMultimedia) or against a double in tests.


// The first back camera; when there is none, the first camera of the list. Needs a non-empty list.
CameraDescription chooseCamera(const QList<CameraDescription> &cameras);

// One chosen camera: maximum resolution, no audio, preview frames in 32-bit BGRA when the camera
// offers them. Destroying it releases the camera; a pending operation then fails.
class CameraController : public QObject {
    Q_OBJECT
public:
    ~CameraController() override = default;

    // Opens the camera and starts the preview; throws on failure.
    virtual QCoro::Task<void> initialize() = 0;
    virtual bool isInitialized() const = 0;
    // Takes a still picture into a file at (or beside) suggestedPath and gives the file's path.
    virtual QCoro::Task<QString> takePicture(QString suggestedPath) = 0;

signals:
    // A new live preview picture.
    void previewFrame(const QImage &frame);
};

class CameraPlatform {
public:
    virtual ~CameraPlatform() = default;
    // The cameras of the machine; throws when they cannot be listed.
    virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
    virtual std::unique_ptr<CameraController> createController(const CameraDescription &camera) = 0;
};

// The picture post-processing of the platform: the processed bytes of a picture just taken, or
// none when there is nothing to do (the taken file is then used as it is).
class PicturePostProcessor {
public:
    virtual ~PicturePostProcessor() = default;
    virtual QCoro::Task<std::optional<QByteArray>> process(QString takenFile) = 0;
};

// A desktop has no post-processing facility.
class NoPostProcessing : public PicturePostProcessor {
public:
    QCoro::Task<std::optional<QByteArray>> process(QString takenFile) override;
};

// What a capture screen runs on.
struct CameraEnvironment {
    std::shared_ptr<CameraPlatform> platform;
    std::shared_ptr<PicturePostProcessor> postProcessing;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<Delay> delay;
    // What a picture's file is named for.
    NowSource now = systemNow;

    // The machine's camera, no post-processing, the real file system and real waits.
    static CameraEnvironment machine();
};

} // namespace tz::photos
