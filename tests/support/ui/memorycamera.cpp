/*
 * Plays a camera platform from scripted fields, so that a test decides which cameras are listed,
 * which step fails and when start-up ends. createController gives its controller a gate, completed
 * at once or kept until releaseInitialization; initialize waits on that gate, then sends one
 * preview frame. Controllers read the script through a reference, so the platform must outlive
 * their calls, while the count of living controllers is shared and stays valid for both.
 */
#include "memorycamera.h"

#include "core/errors.h"

#include <QColor>
#include <QImage>
#include <QSaveFile>

namespace tz::test {

class MemoryCameraPlatform::Controller : public photos::CameraController {
public:
    Controller(MemoryCameraPlatform &platform, OneShot<bool> gate)
        : m_platform(platform), m_gate(std::move(gate)), m_state(std::make_shared<State>()) {
        ++*platform.m_alive;
        m_alive = platform.m_alive;
    }
    // A start still waiting at the gate ends with an exception. `closed` is set before the gate
    // completes, so that a waiter resuming after this, even one released with true, stops before
    // it touches the controller.
    ~Controller() override {
        --*m_alive;
        m_state->closed = true;
        m_gate.complete(false);
    }

    // The error text is copied here: changing initializeError while the start is held has no
    // effect on it.
    QCoro::Task<void> initialize() override {
        return initializeTask(m_state, m_gate, m_platform.initializeError, this);
    }
    bool isInitialized() const override { return m_state->initialized; }

    QCoro::Task<QString> takePicture(QString suggestedPath) override {
        if (!m_state->initialized)
            throw AppException(QStringLiteral("камера не готова"));
        if (!m_platform.captureError.isEmpty())
            throw AppException(m_platform.captureError);
        // With namesItsOwnFile, "a.jpg" becomes "a.jpg.own.jpg", so a caller has to go by the
        // returned path.
        const QString path = m_platform.namesItsOwnFile ? suggestedPath + QStringLiteral(".own.jpg") : suggestedPath;
        QSaveFile file(path);
        // QSaveFile puts the file in place only at commit, so a failed write leaves no partial
        // picture, and takenFiles lists finished ones only.
        if (!file.open(QIODevice::WriteOnly) || file.write(m_platform.pictureBytes) != m_platform.pictureBytes.size() ||
            !file.commit())
            throw AppException(QStringLiteral("Не удалось записать снимок: ") + file.errorString());
        m_platform.takenFiles.append(path);
        co_return path;
    }

private:
    struct State {
        bool initialized = false;
        bool closed = false;
    };

    // Touches the controller only while it is alive.
    static QCoro::Task<void> initializeTask(std::shared_ptr<State> state, OneShot<bool> gate, QString error,
                                            Controller *self) {
        const bool released = co_await gate;
        if (!released || state->closed)
            throw AppException(QStringLiteral("камера закрыта"));
        if (!error.isEmpty())
            throw AppException(error);
        state->initialized = true;
        QImage frame(64, 48, QImage::Format_RGB32);
        frame.fill(QColor(90, 90, 90));
        emit self->previewFrame(frame);
    }

    MemoryCameraPlatform &m_platform;
    OneShot<bool> m_gate;
    std::shared_ptr<State> m_state;
    std::shared_ptr<int> m_alive;
};

void MemoryCameraPlatform::releaseInitialization() {
    // Cleared first, so controllers made from now on start without waiting.
    holdInitialization = false;
    for (const OneShot<bool> &gate : std::as_const(m_heldGates))
        gate.complete(true);
    m_heldGates.clear();
}

QCoro::Task<QList<photos::CameraDescription>> MemoryCameraPlatform::availableCameras() {
    if (!listingError.isEmpty())
        throw AppException(listingError);
    co_return cameras;
}

std::unique_ptr<photos::CameraController>
MemoryCameraPlatform::createController(const photos::CameraDescription &camera) {
    createdFor.append(camera.id);
    OneShot<bool> gate;
    if (holdInitialization)
        m_heldGates.append(gate);
    else
        gate.complete(true);
    return std::make_unique<Controller>(*this, gate);
}

QCoro::Task<std::optional<QByteArray>> MemoryPostProcessor::process(QString takenFile) {
    processed.append(takenFile);
    if (!error.isEmpty())
        throw AppException(error);
    co_return answer;
}

} // namespace tz::test
