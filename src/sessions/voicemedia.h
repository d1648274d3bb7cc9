#pragma once

#include "photos/oneshot.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tz::sessions {

// The audio recorder and player of the voice note, as the panel sees them: the program's own
// small interfaces, so the panel runs against QtMultimedia or against doubles in tests (the
// machines it is tested on have no microphone).

// How a voice note is recorded: MPEG-4 audio (.m4a) with AAC-LC.
struct VoiceRecordingSettings {
    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 2;
};

class VoiceRecorder : public QObject {
    Q_OBJECT
public:
    ~VoiceRecorder() override = default;

    // Whether the microphone may be used; the platform may ask the user.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording into filePath; completes once the recording runs, throws when it cannot.
    virtual QCoro::Task<void> start(QString filePath, VoiceRecordingSettings settings) = 0;
    // Stops and waits until the file is complete: its full path, or none when nothing was
    // recorded. The file is then open to its owner only. Destroying the recorder meanwhile ends
    // the wait with none.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
};

class VoicePlayer : public QObject {
    Q_OBJECT
public:
    ~VoicePlayer() override = default;

    // Hands the file to the player anew and starts playing it from the beginning.
    virtual void play(const QString &filePath) = 0;
    virtual void pause() = 0;

signals:
    // The end of the file was reached.
    void finished();
    void failed(const QString &error);
};

// What a voice note panel runs on: the machine's QtMultimedia unless the registry provides
// other makers (tests).
struct VoiceNoteMedia {
    std::function<std::unique_ptr<VoiceRecorder>()> makeRecorder;
    std::function<std::unique_ptr<VoicePlayer>()> makePlayer;

    static VoiceNoteMedia machine();
    // The registry's entry when there is one, else the machine's.
    static VoiceNoteMedia current();
};

// A recorder in memory, for tests: scripted refusal and failures; the stop can be held until the
// test releases it; a stop writes a small file at the recording's path.
class MemoryVoiceRecorder : public VoiceRecorder {
    Q_OBJECT
public:
    struct Script {
        bool permitted = true;
        QString startError;    // non-empty: start fails with it
        bool stopWithoutFile = false;
        bool holdStop = false; // stop waits for releaseStop()
        QStringList started;   // files recordings were started into
        int stops = 0;
        photos::OneShot<bool> stopGate;
    };

    explicit MemoryVoiceRecorder(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~MemoryVoiceRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString filePath, VoiceRecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;

    static void releaseStop(Script &script);

private:
    std::shared_ptr<Script> m_script;
    QString m_path;
};

// A player in memory, for tests: records what it was asked; the test ends playback.
class MemoryVoicePlayer : public VoicePlayer {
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

} // namespace tz::sessions
