#pragma once

#include "sessions/voicemedia.h"

#include <memory>

namespace tz::sessions {

// The machine's default microphone: the voice module's capture, loaded and made at the first
// start, so a panel that never records opens no audio device.
class QtVoiceRecorder : public VoiceRecorder {
public:
    QtVoiceRecorder();
    ~QtVoiceRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, VoiceRecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;

private:
    std::unique_ptr<VoiceCapture> m_capture;
};

// Playback of a file on the default audio output: the voice module's, made at the first play.
class QtVoicePlayer : public VoicePlayer {
public:
    QtVoicePlayer();
    ~QtVoicePlayer() override;

    void play(const QString &filePath) override;
    void pause() override;

private:
    std::unique_ptr<VoicePlayback> m_playback;
};

} // namespace tz::sessions
