// The module kVoiceModule: the voice note's microphone and audio output through QtMultimedia. It
// links Qt and QCoro only, no part of the program.

#include "sessions/voice/qtvoicedevices.h"

#include "core/oneshot.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>

namespace tz::sessions {

namespace {

// The text must not be empty, since an empty error means success; closed stays false, so the
// waiting coroutine still does its cleanup.
VoiceOutcome failure(const QString &text) { return VoiceOutcome{text, false, {}}; }

// Guarantees a non-empty text for failure() as long as the fallback is not empty.
QString recorderError(const QMediaRecorder &recorder, const QString &fallback) {
    const QString text = recorder.errorString();
    return text.isEmpty() ? fallback : text;
}

// How long the recorder may take to start and to finish its file.
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 15000;

// Ends when the recorder reaches the state, reports an error or takes too long; cancel ends it as
// closed. The connections and the timer live as long as watch.
OneShot<VoiceOutcome> awaitState(QMediaRecorder *recorder, QMediaRecorder::RecorderState wanted, int timeoutMs,
                                 const QString &timeoutText, QObject *watch, std::function<void()> &cancel) {
    // The lambdas below each hold a copy of done, so whichever fires first ends the one wait the
    // caller is suspended on.
    OneShot<VoiceOutcome> done;
    cancel = [done] { done.complete(VoiceOutcome{QStringLiteral("запись закрыта"), true, {}}); };
    QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, watch,
                     [done, wanted](QMediaRecorder::RecorderState state) {
                         // Other transitions are ignored.
                         if (state == wanted)
                             done.complete(VoiceOutcome());
                     });
    QObject::connect(
        recorder, &QMediaRecorder::errorOccurred, watch, [done, recorder](QMediaRecorder::Error, const QString &text) {
            // Prefers the signal's own text, then the recorder's stored one, then the fixed
            // wording, so the outcome never passes for success.
            done.complete(failure(text.isEmpty() ? recorderError(*recorder, QStringLiteral("ошибка записи")) : text));
        });
    QTimer::singleShot(timeoutMs, watch, [done, timeoutText] { done.complete(failure(timeoutText)); });
    return done;
}

// The capture objects are made at the first start, so a panel that never records opens no audio
// device.
class QtVoiceCapture : public QObject, public VoiceCapture {
public:
    ~QtVoiceCapture() override {
        // Must come before the recorder is stopped: its change to StoppedState could otherwise end
        // a pending stop() as a success, and that coroutine would go on to use members of an
        // object being destroyed.
        if (m_cancelPending)
            m_cancelPending();
        // A recording still running is not kept.
        if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
            m_recorder->stop();
    }

    QCoro::Task<VoiceOutcome> start(QString filePath, VoiceRecordingSettings settings) override {
        if (!m_recorder) {
            m_session = new QMediaCaptureSession(this);
            m_recorder = new QMediaRecorder(this);
            m_session->setRecorder(m_recorder);
        }
        // Checked before the input and the settings are replaced, so a second start leaves the
        // running recording as it is.
        if (m_recorder->recorderState() != QMediaRecorder::StoppedState)
            co_return failure(QStringLiteral("запись уже идёт"));
        // Looked up at every start, so a microphone plugged in or made the default since the last
        // recording is picked up.
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            co_return failure(QStringLiteral("микрофон не найден"));
        delete m_input;
        m_input = new QAudioInput(device, this);
        m_session->setAudioInput(m_input);
        configureVoiceRecorder(*m_recorder, filePath, settings);

        // Owns the connections and the timer of this one wait; deleting it below removes them all,
        // so a late timeout cannot reach a later recording.
        auto *watch = new QObject(this);
        const OneShot<VoiceOutcome> done =
            awaitState(m_recorder, QMediaRecorder::RecordingState, kStartTimeoutMs,
                       QStringLiteral("запись не началась за отведённое время"), watch, m_cancelPending);
        m_recorder->record();
        // record() may fail or reach RecordingState before it returns, so its result is also read
        // directly instead of relying on the signals alone.
        if (m_recorder->error() != QMediaRecorder::NoError)
            done.complete(failure(recorderError(*m_recorder, QStringLiteral("ошибка записи"))));
        else if (m_recorder->recorderState() == QMediaRecorder::RecordingState)
            done.complete(VoiceOutcome());

        const VoiceOutcome outcome = co_await done;
        // The capture is being destroyed here, so no member may be touched; watch is its child and
        // goes with it.
        if (outcome.closed)
            co_return outcome;
        m_cancelPending = nullptr;
        delete watch;
        // After a timeout or an error the recorder may still be running; left so, it would make
        // the next start() answer that a recording is already under way.
        if (!outcome.error.isEmpty() && m_recorder->recorderState() != QMediaRecorder::StoppedState)
            m_recorder->stop();
        co_return outcome;
    }

    QCoro::Task<VoiceOutcome> stop() override {
        // Nothing is running, so this is a success with an empty file, which tells the caller
        // there is no recording to keep.
        if (!m_recorder || m_recorder->recorderState() == QMediaRecorder::StoppedState)
            co_return VoiceOutcome();

        auto *watch = new QObject(this);
        const OneShot<VoiceOutcome> done =
            awaitState(m_recorder, QMediaRecorder::StoppedState, kStopTimeoutMs,
                       QStringLiteral("запись не завершилась за отведённое время"), watch, m_cancelPending);
        // The file is complete only once the recorder reports that it stopped.
        m_recorder->stop();
        // Covers a recorder that has already stopped by the time stop() returns.
        if (m_recorder->recorderState() == QMediaRecorder::StoppedState)
            done.complete(VoiceOutcome());

        VoiceOutcome outcome = co_await done;
        if (outcome.closed)
            co_return outcome;
        m_cancelPending = nullptr;
        delete watch;
        // On an error or a timeout file stays empty, so an unfinished recording is not reported as
        // complete.
        if (!outcome.error.isEmpty())
            co_return outcome;
        // The recorder may write to a location other than the requested one, for instance with an
        // extension added, so the actual one is preferred.
        QUrl location = m_recorder->actualLocation();
        if (location.isEmpty())
            location = m_recorder->outputLocation();
        outcome.file = location.toLocalFile();
        co_return outcome;
    }

private:
    QMediaCaptureSession *m_session = nullptr;
    // Replaced at each start that finds a microphone; the session and the recorder are kept.
    QAudioInput *m_input = nullptr;
    QMediaRecorder *m_recorder = nullptr;
    // Ends the wait under way as closed (the capture is going away).
    std::function<void()> m_cancelPending;
};

// Creates its player and output at the first play() and reuses them afterwards. Pausing keeps the
// source, but there is no resume: the next play() starts from the beginning.
class QtVoicePlayback : public QObject, public VoicePlayback {
public:
    // Both callbacks are called without a check, so both must be set.
    explicit QtVoicePlayback(VoicePlaybackEvents events) : m_events(std::move(events)) {}

    void play(const QString &filePath) override {
        if (!m_player) {
            m_player = new QMediaPlayer(this);
            m_output = new QAudioOutput(this);
            m_player->setAudioOutput(m_output);
            connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
                // Loading and buffering also arrive as status changes; only the end of the file
                // counts as finished, so a pause does not.
                if (status == QMediaPlayer::EndOfMedia)
                    m_events.finished();
            });
            connect(m_player, &QMediaPlayer::errorOccurred, this,
                    [this](QMediaPlayer::Error, const QString &text) { m_events.failed(text); });
        }
        // A fresh source each time, so the file is read again from its start.
        m_player->setSource(QUrl());
        m_player->setSource(QUrl::fromLocalFile(filePath));
        m_player->play();
    }

    void pause() override {
        // Before the first play() there is no player and nothing to pause.
        if (m_player)
            m_player->pause();
    }

private:
    VoicePlaybackEvents m_events;
    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
};

} // namespace

// Has to run before record(), which uses the format and location set here.
void configureVoiceRecorder(QMediaRecorder &recorder, const QString &filePath, const VoiceRecordingSettings &settings) {
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    recorder.setMediaFormat(format);
    recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    // In bits per second: at the default 128000, a minute of sound takes about 128000 * 60 / 8 =
    // 960000 bytes.
    recorder.setAudioBitRate(settings.bitRate);
    recorder.setAudioSampleRate(settings.sampleRate);
    recorder.setAudioChannelCount(settings.channels);
    recorder.setOutputLocation(QUrl::fromLocalFile(filePath));
}

} // namespace tz::sessions

// The name must match kMakeVoiceCapture and the signature MakeVoiceCapture; C linkage keeps the
// name unmangled for lookup. The object has no parent, so the caller must delete it.
extern "C" Q_DECL_EXPORT tz::sessions::VoiceCapture *tzMakeVoiceCapture() { return new tz::sessions::QtVoiceCapture; }

// Bound to kMakeVoicePlayback and MakeVoicePlayback in the same way, and also owned by the caller.
extern "C" Q_DECL_EXPORT tz::sessions::VoicePlayback *tzMakeVoicePlayback(tz::sessions::VoicePlaybackEvents events) {
    return new tz::sessions::QtVoicePlayback(std::move(events));
}
