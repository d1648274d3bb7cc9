#pragma once

#include "core/oneshot.h"
#include "photos/camerabackend.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace tz::test {

// A camera platform in memory, for tests: scripted cameras, failures and a start-up that can be
// held until the test lets it finish.
class MemoryCameraPlatform : public photos::CameraPlatform {
public:
    QList<photos::CameraDescription> cameras;
    QString listingError;      // non-empty: listing the cameras fails with it
    QString initializeError;   // non-empty: initialising the controller fails with it
    QString captureError;      // non-empty: taking a picture fails with it
    bool holdInitialization = false; // initialisation waits for releaseInitialization()
    bool namesItsOwnFile = false;    // the picture goes to a name of the platform's own choosing
    QByteArray pictureBytes = QByteArrayLiteral("\xff\xd8\xff\xe0 memory camera picture \xff\xd9");

    // What happened so far.
    QStringList createdFor;  // camera ids a controller was made for
    QStringList takenFiles;  // files the pictures were written to
    int controllersAlive() const { return *m_alive; }

    void releaseInitialization();

    QCoro::Task<QList<photos::CameraDescription>> availableCameras() override;
    std::unique_ptr<photos::CameraController> createController(const photos::CameraDescription &camera) override;

private:
    class Controller;
    QList<OneShot<bool>> m_heldGates;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Post-processing in memory, for tests: answers the given bytes (none by default) or fails.
class MemoryPostProcessor : public photos::PicturePostProcessor {
public:
    std::optional<QByteArray> answer;
    QString error;
    QStringList processed;
    QCoro::Task<std::optional<QByteArray>> process(QString takenFile) override;
};

} // namespace tz::test
