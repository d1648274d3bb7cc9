#pragma once

#include "core/oneshot.h"
#include "sessions/voicemedia.h"

#include <QStringList>
#include <memory>

namespace tz::test {

// A recorder in memory, for tests: scripted refusal and failures; the stop can be held until the
// test releases it; a stop writes a small file at the recording's path.
class MemoryVoiceRecorder : public sessions::VoiceRecorder {
    Q_OBJECT
public:
    struct Script {
        bool permitted = true;
        QString startError;    // non-empty: start fails with it
        bool stopWithoutFile = false;
        bool holdStop = false; // stop waits for releaseStop()
        QStringList started;   // files recordings were started into
        int stops = 0;
        OneShot<bool> stopGate;
    };

    explicit MemoryVoiceRecorder(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~MemoryVoiceRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, sessions::VoiceRecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;

    static void releaseStop(Script &script);

private:
    std::shared_ptr<Script> m_script;
    QString m_path;
};

// A player in memory, for tests: records what it was asked; the test ends playback.
class MemoryVoicePlayer : public sessions::VoicePlayer {
    Q_OBJECT
public:
    struct Script {
        QStringList played;
        int pauses = 0;
        MemoryVoicePlayer *alive = nullptr;
    };

    explicit MemoryVoicePlayer(std::shared_ptr<Script> script);
    ~MemoryVoicePlayer() override;

    void play(const QString &filePath) override;
    void pause() override;
    void reachEnd() { emit finished(); }

private:
    std::shared_ptr<Script> m_script;
};

} // namespace tz::test
