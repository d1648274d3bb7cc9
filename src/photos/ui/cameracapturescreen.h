#pragma once

#include "core/oneshot.h"
#include "photos/camerabackend.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class QAbstractButton;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tz::app {
class Spinner;
}

namespace tz::photos {

class ShutterButton;
class VirtualPreview;

// A full-window page with the live camera picture and the sand tray's zone grid over it. It
// takes one photograph into the media folder and closes with the photograph's stored path
// ("media/snapshot_1718000000000.jpg"); closed any other way it hands back nothing. Without a
// usable camera it shows a virtual preview, and the shutter stores a simulated photograph (that
// preview as a JPEG) so the rest of the workflow still runs.
class CameraCaptureScreen : public QWidget {
    Q_OBJECT
public:
    enum class Phase {
        Starting, // the camera is being listed and started
        Live,     // the camera's preview is shown; captures are real
        NoCamera, // the machine lists no camera; captures are simulated
        Failed,   // listing or starting failed; captures are simulated
    };

    CameraCaptureScreen(QString prefix, QString title, CameraEnvironment environment = CameraEnvironment::machine(),
                        QWidget *parent = nullptr);
    ~CameraCaptureScreen() override;

    QString prefix() const { return m_prefix; }
    QString title() const { return m_title; }

    Phase phase() const { return m_phase; }
    bool isCapturing() const { return m_isCapturing; }
    bool showGrid() const { return m_showGrid; }
    QString statusMessage() const { return m_statusMessage; }
    double shutterScale() const;

    QAbstractButton *shutterButton() const;
    QAbstractButton *gridToggle() const;
    QAbstractButton *closeButton() const;

    // A tap on the shutter. A tap while a capture is under way is ignored.
    QCoro::Task<void> capturePhoto();

    static QString hintText();
    static QString noCameraText();
    static QString simulationText();

    static constexpr int kShutterMs = 150;
    static constexpr int kSimulatedCaptureMs = 600;

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    QCoro::Task<void> initCamera();
    QCoro::Task<void> playShutter(bool pressIn);
    QCoro::Task<QString> takeRealPicture(QString target);
    QCoro::Task<void> writeSimulatedPicture(QString target);
    void setPhase(Phase phase, const QString &status = {});
    void setCapturing(bool capturing);
    void setShowGrid(bool show);
    void layoutChildren();

    const QString m_prefix;
    const QString m_title;
    const CameraEnvironment m_env;

    std::unique_ptr<CameraController> m_controller;
    std::optional<QList<CameraDescription>> m_cameras;
    bool m_isReady = false;
    bool m_isInitializing = true;
    bool m_showGrid = true;
    bool m_isCapturing = false;
    QString m_statusMessage;
    Phase m_phase = Phase::Starting;
    OneShot<bool> m_initFinished;

    QWidget *m_starting;
    QWidget *m_live;
    VirtualPreview *m_virtual;
    QWidget *m_grid;
    QWidget *m_topBar;
    QWidget *m_bottom;
    QLabel *m_status;
    QToolButton *m_close;
    QToolButton *m_gridToggle;
    ShutterButton *m_shutter;
    QVariantAnimation *m_shutterAnimation;
};

} // namespace tz::photos
