#pragma once

#include "sessions/voicedevices.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tz::sessions {

// The audio recorder and player of the voice note, as the panel sees them: the program's own
// small interfaces, so the panel runs against QtMultimedia or against doubles in tests (the
// machines it is tested on have no microphone).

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

// What a voice note panel runs on: the machine's QtMultimedia, or other makers (tests).
struct VoiceNoteMedia {
    std::function<std::unique_ptr<VoiceRecorder>()> makeRecorder;
    std::function<std::unique_ptr<VoicePlayer>()> makePlayer;

    static VoiceNoteMedia machine();
};

} // namespace tz::sessions
