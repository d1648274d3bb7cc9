#include "sessions/qtvoicemedia.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "core/oneshot.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QTimer>
#include <QUrl>

namespace tz::sessions {

namespace {

// What a wait on the recorder ends with.
struct Outcome {
    QString error;       // empty: reached the awaited state
    bool closed = false; // the recorder went away: touch nothing
};

Outcome failure(const QString &text) { return Outcome{text, false}; }

QString recorderError(const QMediaRecorder &recorder, const QString &fallback) {
    const QString text = recorder.errorString();
    return text.isEmpty() ? fallback : text;
}

// Ends when the recorder reaches the state, reports an error or takes too long; cancel ends it as
// closed. The connections and the timer live as long as watch.
OneShot<Outcome> awaitState(QMediaRecorder *recorder, QMediaRecorder::RecorderState wanted, int timeoutMs,
                                    const QString &timeoutText, QObject *watch, std::function<void()> &cancel) {
    OneShot<Outcome> done;
    cancel = [done] { done.complete(Outcome{QStringLiteral("запись закрыта"), true}); };
    QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, watch,
                     [done, wanted](QMediaRecorder::RecorderState state) {
                         if (state == wanted)
                             done.complete(Outcome());
                     });
    QObject::connect(recorder, &QMediaRecorder::errorOccurred, watch,
                     [done, recorder](QMediaRecorder::Error, const QString &text) {
                         done.complete(failure(text.isEmpty() ? recorderError(*recorder, QStringLiteral("ошибка записи"))
                                                              : text));
                     });
    QTimer::singleShot(timeoutMs, watch, [done, timeoutText] { done.complete(failure(timeoutText)); });
    return done;
}

} // namespace

void configureVoiceRecorder(QMediaRecorder &recorder, const QString &filePath, const VoiceRecordingSettings &settings) {
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    recorder.setMediaFormat(format);
    recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    recorder.setAudioBitRate(settings.bitRate);
    recorder.setAudioSampleRate(settings.sampleRate);
    recorder.setAudioChannelCount(settings.channels);
    recorder.setOutputLocation(QUrl::fromLocalFile(filePath));
}

QtVoiceRecorder::QtVoiceRecorder() = default;

QtVoiceRecorder::~QtVoiceRecorder() {
    if (m_cancelPending)
        m_cancelPending();
    // A recording still running is not kept.
    if (m_recorder && m_recorder->recorderState() != QMediaRecorder::StoppedState)
        m_recorder->stop();
}

// Qt 6.4 has no permission requests on the desktop: a missing microphone shows as the
// recorder's error.
QCoro::Task<bool> QtVoiceRecorder::hasPermission() { co_return true; }

QCoro::Task<void> QtVoiceRecorder::start(QString filePath, VoiceRecordingSettings settings) {
    if (!m_recorder) {
        m_session = new QMediaCaptureSession(this);
        m_recorder = new QMediaRecorder(this);
        m_session->setRecorder(m_recorder);
    }
    if (m_recorder->recorderState() != QMediaRecorder::StoppedState)
        throw Error(QStringLiteral("запись уже идёт"));
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw Error(QStringLiteral("микрофон не найден"));
    delete m_input;
    m_input = new QAudioInput(device, this);
    m_session->setAudioInput(m_input);
    configureVoiceRecorder(*m_recorder, filePath, settings);

    auto *watch = new QObject(this);
    const OneShot<Outcome> done =
        awaitState(m_recorder, QMediaRecorder::RecordingState, kStartTimeoutMs,
                   QStringLiteral("запись не началась за отведённое время"), watch, m_cancelPending);
    m_recorder->record();
    if (m_recorder->error() != QMediaRecorder::NoError)
        done.complete(failure(recorderError(*m_recorder, QStringLiteral("ошибка записи"))));
    else if (m_recorder->recorderState() == QMediaRecorder::RecordingState)
        done.complete(Outcome());

    const Outcome outcome = co_await done;
    if (outcome.closed)
        throw Error(outcome.error);
    m_cancelPending = nullptr;
    delete watch;
    if (!outcome.error.isEmpty()) {
        if (m_recorder->recorderState() != QMediaRecorder::StoppedState)
            m_recorder->stop();
        throw Error(outcome.error);
    }
}

QCoro::Task<std::optional<QString>> QtVoiceRecorder::stop() {
    if (!m_recorder || m_recorder->recorderState() == QMediaRecorder::StoppedState)
        co_return std::nullopt;

    auto *watch = new QObject(this);
    const OneShot<Outcome> done =
        awaitState(m_recorder, QMediaRecorder::StoppedState, kStopTimeoutMs,
                   QStringLiteral("запись не завершилась за отведённое время"), watch, m_cancelPending);
    // The file is complete only once the recorder reports that it stopped.
    m_recorder->stop();
    if (m_recorder->recorderState() == QMediaRecorder::StoppedState)
        done.complete(Outcome());

    const Outcome outcome = co_await done;
    if (outcome.closed)
        co_return std::nullopt;
    m_cancelPending = nullptr;
    delete watch;
    if (!outcome.error.isEmpty())
        throw Error(outcome.error);
    QUrl location = m_recorder->actualLocation();
    if (location.isEmpty())
        location = m_recorder->outputLocation();
    const QFileInfo file(location.toLocalFile());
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
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                emit finished();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { emit failed(text); });
    }
    // A fresh source each time, so the file is read again from its start.
    m_player->setSource(QUrl());
    m_player->setSource(QUrl::fromLocalFile(filePath));
    m_player->play();
}

void QtVoicePlayer::pause() {
    if (m_player)
        m_player->pause();
}

VoiceNoteMedia VoiceNoteMedia::machine() {
    return {[] { return std::unique_ptr<VoiceRecorder>(std::make_unique<QtVoiceRecorder>()); },
            [] { return std::unique_ptr<VoicePlayer>(std::make_unique<QtVoicePlayer>()); }};
}

} // namespace tz::sessions
