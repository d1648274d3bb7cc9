#pragma once

#include "sessions/voicemedia.h"

#include <functional>

class QAudioInput;
class QAudioOutput;
class QMediaCaptureSession;
class QMediaPlayer;
class QMediaRecorder;

namespace tz::sessions {

// Gives the recorder the voice note's format (MPEG-4 audio with AAC, constant bit rate) and file.
void configureVoiceRecorder(QMediaRecorder &recorder, const QString &filePath, const VoiceRecordingSettings &settings);

// The machine's default microphone through QtMultimedia. The capture objects are made at the
// first start, so a panel that never records opens no audio device.
class QtVoiceRecorder : public VoiceRecorder {
public:
    QtVoiceRecorder();
    ~QtVoiceRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, VoiceRecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;

    // How long the recorder may take to start and to finish its file.
    static constexpr int kStartTimeoutMs = 10000;
    static constexpr int kStopTimeoutMs = 15000;

private:
    QMediaCaptureSession *m_session = nullptr;
    QAudioInput *m_input = nullptr;
    QMediaRecorder *m_recorder = nullptr;
    // Ends the wait under way as "closed" (the recorder is going away).
    std::function<void()> m_cancelPending;
};

// Playback of a file on the default audio output.
class QtVoicePlayer : public VoicePlayer {
public:
    QtVoicePlayer();
    ~QtVoicePlayer() override;

    void play(const QString &filePath) override;
    void pause() override;

private:
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};

} // namespace tz::sessions
