#include "sessions/qtvoicemedia.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "core/modules.h"

#include <QFileInfo>

namespace tz::sessions {

namespace {

QString missingModule() { return QStringLiteral("звук недоступен: не найден модуль звука программы"); }

} // namespace

QtVoiceRecorder::QtVoiceRecorder() = default;
QtVoiceRecorder::~QtVoiceRecorder() = default;

// Qt 6.4 has no permission requests on the desktop: a missing microphone shows as the
// recorder's error.
QCoro::Task<bool> QtVoiceRecorder::hasPermission() { co_return true; }

QCoro::Task<void> QtVoiceRecorder::start(QString filePath, VoiceRecordingSettings settings) {
    if (!m_capture) {
        const auto make = reinterpret_cast<MakeVoiceCapture>(moduleFunction(kVoiceModule, kMakeVoiceCapture));
        if (!make)
            throw Error(missingModule());
        m_capture.reset(make());
    }
    auto starting = m_capture->start(std::move(filePath), settings);
    const VoiceOutcome outcome = co_await starting;
    // Closed: the recorder is gone, touch nothing.
    if (!outcome.error.isEmpty())
        throw Error(outcome.error);
}

QCoro::Task<std::optional<QString>> QtVoiceRecorder::stop() {
    if (!m_capture)
        co_return std::nullopt;
    auto stopping = m_capture->stop();
    const VoiceOutcome outcome = co_await stopping;
    if (outcome.closed)
        co_return std::nullopt;
    if (!outcome.error.isEmpty())
        throw Error(outcome.error);
    if (outcome.file.isEmpty())
        co_return std::nullopt;
    const QFileInfo file(outcome.file);
    if (!file.isFile() || file.size() == 0)
        co_return std::nullopt;
    // The recorder creates its file with the usual permissions; the folder is closed to others
    // anyway, so the recording is kept when this fails.
    try {
        restrictToOwner(file.absoluteFilePath());
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Voice recording: ") + errorText(e));
    }
    co_return file.absoluteFilePath();
}

QtVoicePlayer::QtVoicePlayer() = default;
QtVoicePlayer::~QtVoicePlayer() = default;

void QtVoicePlayer::play(const QString &filePath) {
    if (!m_playback) {
        const auto make = reinterpret_cast<MakeVoicePlayback>(moduleFunction(kVoiceModule, kMakeVoicePlayback));
        if (!make) {
            // After the call, as the player's own failures arrive.
            QMetaObject::invokeMethod(this, [this] { emit failed(missingModule()); }, Qt::QueuedConnection);
            return;
        }
        // The playback goes before this player, so no event reaches a player being destroyed.
        m_playback.reset(make(
            VoicePlaybackEvents{[this] { emit finished(); }, [this](const QString &error) { emit failed(error); }}));
    }
    m_playback->play(filePath);
}

void QtVoicePlayer::pause() {
    if (m_playback)
        m_playback->pause();
}

VoiceNoteMedia VoiceNoteMedia::machine() {
    return {[] { return std::unique_ptr<VoiceRecorder>(std::make_unique<QtVoiceRecorder>()); },
            [] { return std::unique_ptr<VoicePlayer>(std::make_unique<QtVoicePlayer>()); }};
}

} // namespace tz::sessions
