#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace tz::sessions {

// How a voice note is recorded: MPEG-4 audio (.m4a) with AAC-LC.
struct VoiceRecordingSettings {
    int bitRate = 128000;
    int sampleRate = 44100;
    int channels = 2;
};

// The microphone and the audio output through QtMultimedia, in a module of their own
// (kVoiceModule), so that QtMultimedia and the sound libraries it links are loaded when a voice
// note is first recorded or played, not at start-up. Nothing crosses into the module but these
// plain interfaces: outcomes, not exceptions, and callbacks.

struct VoiceOutcome {
    QString error;       // empty: reached the awaited state
    bool closed = false; // the device went away: touch nothing
    QString file;        // after a stop: where the recording went (empty: nothing was recording)
};

// The default microphone. Destroying it drops a recording still running and ends a pending wait
// as closed.
class VoiceCapture {
public:
    virtual ~VoiceCapture() = default;
    // Ends once the recording runs.
    virtual QCoro::Task<VoiceOutcome> start(QString filePath, VoiceRecordingSettings settings) = 0;
    // Ends once the file is complete.
    virtual QCoro::Task<VoiceOutcome> stop() = 0;
};

// Playback on the default audio output.
class VoicePlayback {
public:
    virtual ~VoicePlayback() = default;
    // Hands the file to the player anew and plays it from the beginning.
    virtual void play(const QString &filePath) = 0;
    virtual void pause() = 0;
};

struct VoicePlaybackEvents {
    std::function<void()> finished;
    std::function<void(const QString &)> failed;
};

inline constexpr char kVoiceModule[] = "tz-voice";
// extern "C" VoiceCapture *tzMakeVoiceCapture()
inline constexpr char kMakeVoiceCapture[] = "tzMakeVoiceCapture";
using MakeVoiceCapture = VoiceCapture *(*)();
// extern "C" VoicePlayback *tzMakeVoicePlayback(VoicePlaybackEvents)
inline constexpr char kMakeVoicePlayback[] = "tzMakeVoicePlayback";
using MakeVoicePlayback = VoicePlayback *(*)(VoicePlaybackEvents events);

} // namespace tz::sessions
