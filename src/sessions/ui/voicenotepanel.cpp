/*
 * Records, plays, transcribes and deletes the voice note of one session, and moves its transcript
 * into the notes field. The card's state is a path, a transcript, a transferred flag and several
 * busy flags; the operations change these and then call refresh, which derives what is visible.
 * Recording ends in a write to the session row, and only after it does transcription start by
 * itself. The longer operations are coroutines that the panel may not outlive, so they copy what
 * they need and check a ScreenGuard after waiting, before touching members. Rows delivered from
 * outside enter through followRow, which stands back while an operation runs.
 */
#include "sessions/ui/voicenotepanel.h"

#include "sessions/voicenotes.h"

#include "ai/aiservice.h"
#include "ai/apikeystore.h"
#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/mediapaths.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"

#include <QCoroFuture>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::sessions {

using app::Colors::accent;
using app::Colors::green;
using app::Colors::red;

namespace {

const QString kNoKeyText = QStringLiteral("API ключ Gemini не настроен");

// The disabled state reuses the text colour at 0.4 opacity, so a button turned off by refresh
// during starting or stopping looks faded without a style of its own.
QString filledStyle(const QColor &background, const QColor &text) {
    return QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:14px;padding:12px;"
                          "font-weight:bold;font-size:14px;}QPushButton:disabled{color:%3;}")
        .arg(app::cssColor(background), app::cssColor(text), app::cssColor(app::withAlpha(text, 0.4)));
}

} // namespace

// Takes its first state from the given row and builds every widget for every state at once; the
// refresh at the end decides which of them show. The notes field belongs to the page and is only
// written to here.
VoiceNotePanel::VoiceNotePanel(const SessionServices &services, db::Session session, QPlainTextEdit *notes,
                               QWidget *parent)
    : app::SectionCard(parent), m_repos(services.repos), m_secrets(services.secrets), m_now(services.now),
      m_session(std::move(session)), m_notes(notes) {
    setObjectName(QStringLiteral("voiceNotePanel"));
    m_recorder = services.voiceMedia.makeRecorder();
    m_player = services.voiceMedia.makePlayer();
    m_voicePath = m_session.voiceNotePath;
    m_transcript = m_session.voiceNoteTranscript;
    // The row keeps the flag as a number, and only exactly 1 counts as transferred; followRow
    // applies the same test, so both read a row alike.
    m_isTransferred = m_session.isVoiceNoteTransferred == 1;

    QVBoxLayout *col = column();
    col->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *mic = new QLabel;
    mic->setPixmap(app::iconPixmap(app::Icon::Mic, accent, 20, devicePixelRatioF()));
    header->addWidget(mic);
    header->addWidget(app::makeLabel(QStringLiteral("Голосовая заметка"), app::TextStyle::bodyStrong));
    header->addStretch();
    m_delete = app::iconButton(app::Icon::Delete, app::withAlpha(red, 0.8), 20, QStringLiteral("Удалить запись"));
    m_delete->setObjectName(QStringLiteral("deleteVoiceNote"));
    header->addWidget(m_delete);
    col->addLayout(header);

    m_start = new QPushButton(QStringLiteral("НАЧАТЬ ЗАПИСЬ"));
    m_start->setObjectName(QStringLiteral("startRecording"));
    m_start->setIcon(app::makeIcon(app::Icon::Circle, accent));
    m_start->setStyleSheet(filledStyle(app::withAlpha(accent, 0.15), accent));
    m_start->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_start);

    m_stop = new QPushButton(QStringLiteral("ОСТАНОВИТЬ"));
    m_stop->setObjectName(QStringLiteral("stopRecording"));
    m_stop->setIcon(app::makeIcon(app::Icon::Stop, app::Colors::text));
    m_stop->setStyleSheet(filledStyle(red, app::Colors::text));
    m_stop->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_stop);

    m_recorded = new QWidget;
    auto *row = new QHBoxLayout(m_recorded);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_play = new QPushButton;
    m_play->setObjectName(QStringLiteral("playToggle"));
    m_play->setFixedSize(44, 44);
    m_play->setIconSize(QSize(24, 24));
    m_play->setCursor(Qt::PointingHandCursor);
    m_play->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:none;border-radius:22px;}")
                              .arg(app::cssColor(green)));
    row->addWidget(m_play);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(app::makeLabel(QStringLiteral("Запись сохранена"), app::TextStyle::bodyStrong));
    auto *status = new app::ElidedLabel(QString(), 2);
    status->setFont(app::appFont(12));
    // Kept under a more general type, but refresh casts it back to ElidedLabel without a check.
    // Whatever is put here must therefore stay an ElidedLabel.
    m_status = status;
    m_status->setObjectName(QStringLiteral("voiceStatus"));
    texts->addWidget(m_status);
    row->addLayout(texts, 1);
    m_transcribe = app::iconButton(app::Icon::Sparkles, accent, 22, QStringLiteral("Расшифровать ИИ"));
    m_transcribe->setObjectName(QStringLiteral("transcribe"));
    row->addWidget(m_transcribe);
    m_move = app::iconButton(app::Icon::Clipboard, accent, 22, QStringLiteral("Перенести в заметки"));
    m_move->setObjectName(QStringLiteral("moveToNotes"));
    row->addWidget(m_move);
    m_check = new QLabel;
    m_check->setObjectName(QStringLiteral("transferredCheck"));
    m_check->setPixmap(app::iconPixmap(app::Icon::CheckCircle, green, 22, devicePixelRatioF()));
    row->addWidget(m_check);
    col->addWidget(m_recorded);

    m_transcriptBox = new QLabel;
    m_transcriptBox->setObjectName(QStringLiteral("transcriptBox"));
    m_transcriptBox->setWordWrap(true);
    m_transcriptBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont italic = app::appFont(13);
    italic.setItalic(true);
    m_transcriptBox->setFont(italic);
    m_transcriptBox->setStyleSheet(QStringLiteral("background:rgb(18,18,18);border-radius:12px;padding:12px;color:%1;")
                                       .arg(app::cssColor(app::withAlpha(app::Colors::text, 0.8))));
    col->addWidget(m_transcriptBox);

    connect(m_start, &QPushButton::clicked, this,
            [this] { app::startDetached(lcApp, startVoiceRecording(), QStringLiteral("Voice recording: ")); });
    connect(m_stop, &QPushButton::clicked, this,
            [this] { app::startDetached(lcApp, stopVoiceRecording(), QStringLiteral("Voice recording: ")); });
    connect(m_play, &QPushButton::clicked, this, [this] { toggleVoicePlayback(); });
    connect(m_transcribe, &QToolButton::clicked, this, [this] {
        if (!m_voicePath)
            return;
        // A path that cannot be resolved is passed on as stored, not dropped. transcribeVoiceNote
        // resolves it again, refuses it, and the user sees an error instead of a button that does
        // nothing.
        const QString path = resolveVoiceNotePath(*m_voicePath).value_or(*m_voicePath);
        app::startDetached(lcAi, transcribeVoiceNote(path), QStringLiteral("Transcription: "));
    });
    connect(m_move, &QToolButton::clicked, this,
            [this] { app::startDetached(lcApp, moveTranscriptToNotes(), QStringLiteral("Transcript move: ")); });
    connect(m_delete, &QToolButton::clicked, this,
            [this] { app::startDetached(lcApp, deleteVoiceNote(), QStringLiteral("Voice note delete: ")); });
    // The player reached the end by itself, so only the flag and the icon need to follow; pausing
    // is for toggleVoicePlayback.
    connect(m_player.get(), &VoicePlayer::finished, this, [this] {
        m_isPlaying = false;
        refresh();
    });
    connect(m_player.get(), &VoicePlayer::failed, this, [this](const QString &error) {
        logLine(lcApp, QStringLiteral("Voice note playback: ") + error);
        m_isPlaying = false;
        refresh();
    });
    refresh();
}

// The recorder and the player go with the panel; a recording still running is not stored.
VoiceNotePanel::~VoiceNotePanel() = default;

// The one place that turns state into visible widgets, so any change of a flag, the path or the
// transcript needs a call to it afterwards. While recording, only the stop button shows; without a
// path, the start button; with a path, the recorded row and the delete icon.
void VoiceNotePanel::refresh() {
    setBorder(m_isRecording ? red : app::withAlpha(app::Colors::text, 0.12), m_isRecording ? 1.5 : 1.0);
    const bool hasPath = m_voicePath.has_value();
    m_delete->setVisible(hasPath && !m_isRecording);
    m_start->setVisible(!m_isRecording && !hasPath);
    // Starting does not hide the button, it only disables it, since asking for permission may take
    // a while and may end without a recording.
    m_start->setEnabled(!m_isStarting);
    m_stop->setVisible(m_isRecording);
    m_stop->setEnabled(!m_isStopping);
    m_recorded->setVisible(!m_isRecording && hasPath);
    m_play->setIcon(app::makeIcon(m_isPlaying ? app::Icon::Pause : app::Icon::Play, app::Colors::onAccent));
    m_play->setToolTip(m_isPlaying ? QStringLiteral("Пауза") : QStringLiteral("Слушать"));
    auto *status = static_cast<app::ElidedLabel *>(m_status);
    if (m_isTranscribing) {
        status->setFullText(QStringLiteral("Расшифровка ИИ..."));
        m_status->setStyleSheet(QStringLiteral("color:%1;").arg(accent.name()));
    } else {
        status->setFullText(m_transcript ? *m_transcript : QStringLiteral("Аудиозаметка готова к прослушиванию"));
        m_status->setStyleSheet(QStringLiteral("color:%1;").arg(app::cssColor(app::withAlpha(app::Colors::text, 0.6))));
    }
    // Of the three icons at most one shows. Without a transcript it is the transcribe icon, with
    // one not yet moved it is the move icon, and after the move the check mark; during
    // transcription there is none. The tests ask whether a transcript is present, not whether it
    // has text, so an empty result also counts as transcribed.
    m_transcribe->setVisible(!m_isTranscribing && !m_transcript);
    m_move->setVisible(!m_isTranscribing && m_transcript && !m_isTransferred);
    m_move->setEnabled(!m_isMoving);
    m_check->setVisible(!m_isTranscribing && m_transcript && m_isTransferred);
    m_transcriptBox->setVisible(m_transcript && !m_isRecording);
    m_transcriptBox->setText(m_transcript.value_or(QString()));
}

// Brings in a row changed elsewhere, for example by another page of the same session. The copy in
// m_session is replaced in any case, the displayed state only when the card is idle.
void VoiceNotePanel::followRow(const db::Session &row) {
    m_session = row;
    // The running operation works on the current path and transcript and sets them itself when it
    // ends. Taking the row's values now could, for instance, put a path back in the middle of a
    // recording.
    if (m_isRecording || m_isStarting || m_isStopping || m_isPlaying || m_isTranscribing || m_isMoving)
        return;
    const bool transferred = row.isVoiceNoteTransferred == 1;
    // Most edits of a session do not concern the voice note, and then nothing is redrawn.
    if (m_voicePath == row.voiceNotePath && m_transcript == row.voiceNoteTranscript && m_isTransferred == transferred)
        return;
    // A path the panel holds in full form names the same file as its stored form.
    if (!(m_voicePath && row.voiceNotePath && holdsRecording(resolveVoiceNotePath(*row.voiceNotePath).value_or(QString()))))
        m_voicePath = row.voiceNotePath;
    m_transcript = row.voiceNoteTranscript;
    m_isTransferred = transferred;
    refresh();
}

// Compares resolved paths, because the card may hold a full path after a recording and the stored
// form after a delivery. A path that does not resolve gives no value and so equals no file.
bool VoiceNotePanel::holdsRecording(const QString &file) const {
    return m_voicePath && resolveVoiceNotePath(*m_voicePath) == file;
}

QCoro::Task<void> VoiceNotePanel::startVoiceRecording() {
    // A session has one voice note, so an existing one must be deleted before a new recording can
    // start.
    if (m_isRecording || m_isStarting || m_voicePath)
        co_return;
    app::ScreenGuard guard(this);
    // Copied before the first wait, like the id in the other coroutines here, so that it can be
    // used without reading a member of a panel that may be gone.
    const qint64 id = m_session.id;
    // Set before the first suspension. A second tap while the permission question is open then
    // returns at the top instead of starting the recorder twice.
    m_isStarting = true;
    refresh();
    try {
        auto asking = m_recorder->hasPermission();
        const bool permitted = co_await asking;
        if (guard && permitted) {
            // The file name is made from the session id and the current time in milliseconds, and
            // the file goes straight into the voice notes folder, outside which playback and
            // transcription refuse to read.
            const QString path =
                voiceNotesFolder() + QLatin1Char('/') + voiceNoteFileName(id, m_now().toMSecsSinceEpoch());
            auto starting = m_recorder->start(path, VoiceRecordingSettings());
            co_await starting;
            // The recording state is entered only after the recorder has started. If starting
            // throws, the flag stays false and the start button comes back.
            if (guard) {
                m_isRecording = true;
                m_voicePath.reset();
                m_isTransferred = false;
            }
        }
    } catch (const std::exception &e) {
        const QString error = errorText(e);
        logLine(lcApp, QStringLiteral("Error starting record: ") + error);
        // Without this the button would seem to do nothing (no microphone, device busy).
        if (guard)
            app::showMessageBar(this, QStringLiteral("Ошибка записи: ") + error, app::BarColors::error,
                                app::kErrorBarMs);
    }
    if (!guard)
        co_return;
    // Reached after success, refusal and failure alike, so the start button cannot stay disabled.
    m_isStarting = false;
    refresh();
}

// Stops the recorder, stores the file in the session row, and then starts the transcription.
// m_isRecording stays true until the write has ended, which keeps the card in its recording look
// and makes followRow ignore the delivery caused by this very write.
QCoro::Task<void> VoiceNotePanel::stopVoiceRecording() {
    if (!m_isRecording || m_isStopping)
        co_return;
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    m_isStopping = true;
    refresh();
    std::optional<QString> path;
    try {
        auto stopping = m_recorder->stop();
        path = co_await stopping;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Error stopping record: ") + errorText(e));
    }
    if (!guard)
        co_return;
    // Reached both when stopping threw and when the recorder returned no file. There is nothing to
    // store, so the card goes back to the start button.
    if (!path) {
        m_isStopping = false;
        m_isRecording = false;
        m_voicePath.reset();
        refresh();
        co_return;
    }
    // The card says "Запись сохранена" only once the row holds the recording.
    try {
        // The empty transcript and the zero replace whatever belonged to an earlier recording. The
        // path is written in its stored form, while the card goes on with the full one.
        auto writing = m_repos.sessions->updateVoiceNote(id, std::nullopt, db::toStoredImagePath(*path), qint64(0));
        co_await writing;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Voice note not stored: ") + errorText(e));
        // Nothing refers to the recording now: it would only take room in the data folder.
        if (!removeVoiceNoteFile(*path))
            logLine(lcApp, QStringLiteral("Voice note: the unstored recording could not be removed"));
        if (guard) {
            m_isStopping = false;
            m_isRecording = false;
            m_voicePath.reset();
            refresh();
            app::showErrorBar(this, QStringLiteral("Ошибка сохранения записи"), e);
        }
        co_return;
    }
    if (!guard)
        co_return;
    m_isStopping = false;
    m_isRecording = false;
    // This is the recorder's own path, not the stored form. followRow compares the resolved files
    // and so does not take the next delivery for another recording.
    m_voicePath = path;
    // The new recording has no transcript yet: the stored one was cleared with the write.
    m_transcript.reset();
    m_isTransferred = false;
    refresh();
    // Started detached: the recording is already stored, so a failed transcription costs nothing
    // but the text, and the icon for another try appears again.
    app::startDetached(lcAi, transcribeVoiceNote(*path), QStringLiteral("Transcription: "));
}

// Resolves the file, reads profile and key, has the audio transcribed, then stores the text if the
// note is still the same one. The path is taken by value, so the coroutine owns it across its
// waits.
QCoro::Task<void> VoiceNotePanel::transcribeVoiceNote(QString audioPath) {
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    // Numbers the runs so that only the latest one ends the busy display. If a note is deleted
    // during run 1 and a new recording starts run 2, run 1 finishes with 1 against 2 and leaves
    // the flag to run 2.
    const int run = ++m_transcriptionRun;
    m_isTranscribing = true;
    refresh();

    QString failure;
    try {
        // Refused before anything is read or sent: a stored path may come from another computer.
        const std::optional<QString> file = resolveVoiceNotePath(audioPath);
        if (!file)
            throw Error(QStringLiteral("файл записи находится вне папки ") + kVoiceNotesFolderName);
        // The repository and the secrets handle are copied into the coroutine. The profile and key
        // reads that follow use these copies and no members, which is why there is no guard check
        // between them.
        db::ProfileRepository profiles = *m_repos.profiles.get();
        const std::shared_ptr<security::SecureStore> secrets = m_secrets;
        auto reading = profiles.getProfile();
        const std::optional<db::TherapistProfileData> profile = co_await reading;
        std::optional<QString> key;
        if (profile) {
            auto keyReading = ai::AiApiKeyStore::read(profiles, secrets);
            key = co_await keyReading;
        }
        // A missing profile, a missing key and an empty key all end in the same message, before
        // any audio is sent.
        if (!profile || !key || key->isEmpty())
            throw Error(kNoKeyText);
        auto transcribing = ai::AiService().transcribeAudio(*key, *file, profile->aiModel);
        const QString text = co_await transcribing;
        if (!guard)
            co_return;
        // A result that arrives after the note was deleted or replaced by a newer recording
        // (here or on another page of the same session) must not bring it back or overwrite it.
        bool current = holdsRecording(*file);
        // The card is asked first, since that needs no database read. Only if it still holds this
        // recording is the stored row compared as well.
        if (current) {
            const auto sessions = m_repos.sessions.get();
            auto readingRow = sessions->getSession(id);
            const std::optional<db::Session> row = co_await readingRow;
            // The guard stands first because holdsRecording reads a member and must not run once
            // the panel is gone. The card is asked a second time, as it may have changed while the
            // row was being read.
            current = guard && row && row->voiceNotePath && resolveVoiceNotePath(*row->voiceNotePath) == file &&
                      holdsRecording(*file);
            if (current) {
                // The path is passed along with the text although it has not changed: the same
                // call without a path is how removeVoiceNote clears it.
                auto writing = sessions->updateVoiceNote(id, text, db::toStoredImagePath(*file));
                co_await writing;
            }
        }
        if (!guard)
            co_return;
        if (!current) {
            logLine(lcAi, QStringLiteral("Transcription dropped: the voice note changed meanwhile"));
        } else {
            m_transcript = text;
        }
        // A dropped result still ends the busy display when no newer run has taken over; otherwise
        // the card would go on showing "Расшифровка ИИ...".
        if (run == m_transcriptionRun)
            m_isTranscribing = false;
        refresh();
        co_return;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    logLine(lcAi, QStringLiteral("Transcription error: ") + failure);
    // The failure is logged in any case, but shown only by the latest run, so an error about a
    // replaced recording does not appear over the new one.
    if (!guard || run != m_transcriptionRun)
        co_return;
    m_isTranscribing = false;
    refresh();
    app::showMessageBar(this, QStringLiteral("Ошибка расшифровки: ") + failure, app::BarColors::error, app::kErrorBarMs);
}

// The same button pauses and plays. A pause keeps the path, so the next tap calls play with the
// same file again; m_isPlaying also falls back when the player reports its end or an error.
void VoiceNotePanel::toggleVoicePlayback() {
    if (m_isPlaying) {
        m_player->pause();
        m_isPlaying = false;
        refresh();
        return;
    }
    if (!m_voicePath)
        return;
    const std::optional<QString> file = resolveVoiceNotePath(*m_voicePath);
    if (!file) {
        logLine(lcApp, QStringLiteral("Voice note playback: the file lies outside ") + kVoiceNotesFolderName);
        return;
    }
    m_player->play(*file);
    m_isPlaying = true;
    refresh();
}

// Adds the transcript to what the notes field holds now, including text typed and not yet saved,
// and stores the whole. The saved notes therefore contain that typing as well.
QCoro::Task<void> VoiceNotePanel::moveTranscriptToNotes() {
    if (!m_transcript || m_isTransferred || m_isMoving || !m_notes)
        co_return;
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    const QString text = notesWithTranscript(m_notes->toPlainText(), *m_transcript, m_now());
    m_notes->setPlainText(text);
    // Disables the move button and keeps followRow away: the first of the two writes changes the
    // row while its transferred flag is not yet set.
    m_isMoving = true;
    refresh();
    try {
        const auto sessions = m_repos.sessions.get();
        auto saving = sessions->updateTherapyNotes(id, text);
        co_await saving;
        // Marked only after the notes are stored. In the other order a failed save would leave a
        // transcript marked as moved that the stored notes do not contain.
        auto marking = sessions->markVoiceNoteTransferred(id);
        co_await marking;
    } catch (const std::exception &e) {
        if (guard) {
            m_isMoving = false;
            refresh();
            app::showErrorBar(this, QStringLiteral("Ошибка сохранения"), e);
        }
        co_return;
    }
    if (!guard)
        co_return;
    m_isMoving = false;
    m_isTransferred = true;
    refresh();
    app::showMessageBar(this, QStringLiteral("Расшифровка добавлена в заметки"), app::BarColors::neutral,
                       app::kErrorBarMs);
}

// Only asks; the removal itself is removeVoiceNote, started by the confirm button. That button
// does not close the dialog, because after a failed write it is needed again.
QCoro::Task<void> VoiceNotePanel::deleteVoiceNote() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deleteVoiceNoteDialog"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(20);
    col->addWidget(app::makeLabel(QStringLiteral("Удалить запись?"), app::TextStyle::title));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = app::textButton(QStringLiteral("Отмена"), app::withAlpha(app::Colors::text, 0.7));
    auto *confirm = app::textButton(QStringLiteral("Удалить"), red);
    confirm->setObjectName(QStringLiteral("confirmDelete"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, content, [content] { app::closeRoute(content); });
    // The guard is captured along with the raw pointer, as the panel may go while the dialog is
    // open; it is tested before self is used.
    connect(confirm, &QPushButton::clicked, content, [guard = app::ScreenGuard(this), self = this, content, confirm] {
        if (guard)
            app::startDetached(lcApp, self->removeVoiceNote(content, confirm), QStringLiteral("Voice note delete: "));
    });
    auto shown = app::showDialog(this, content);
    co_await shown;
}

// Clears the note in the row, then removes its files, then resets the card. Dialog and button come
// as QPointers because the user can close the dialog during the waits, which turns them null.
QCoro::Task<void> VoiceNotePanel::removeVoiceNote(QPointer<QWidget> dialog, QPointer<QPushButton> button) {
    app::ScreenGuard guard(this);
    const qint64 id = m_session.id;
    // Copied before the waits, since a delivery may change m_voicePath meanwhile. This one and the
    // row's own path can name two different files, and both are removed below.
    const std::optional<QString> shown = m_voicePath;
    if (button)
        button->setEnabled(false);
    std::optional<QString> stored;
    try {
        const auto sessions = m_repos.sessions.get();
        // The row may name a newer recording than this card (another page of the session).
        auto reading = sessions->getSession(id);
        const std::optional<db::Session> before = co_await reading;
        if (before)
            stored = before->voiceNotePath;
        // The row is cleared before any file is touched. If this write fails, the note still has
        // its recording; the other order could leave a row that points to nothing.
        auto writing = sessions->updateVoiceNote(id, std::nullopt, std::nullopt, qint64(0));
        co_await writing;
    } catch (const std::exception &e) {
        // The dialog stays open for another try.
        if (button)
            button->setEnabled(true);
        if (guard)
            app::showErrorBar(this, QStringLiteral("Ошибка удаления записи"), e);
        co_return;
    }
    // The recording goes with its note.
    for (const std::optional<QString> &file : {shown, stored}) {
        if (file && !removeVoiceNoteFile(*file))
            logLine(lcApp, QStringLiteral("Voice note: a deleted note's recording stays in its folder"));
    }
    if (guard) {
        if (m_isPlaying)
            m_player->pause();
        m_isPlaying = false;
        // Clearing the path also settles a transcription still under way: holdsRecording then
        // fails for its file, and the late text is dropped.
        m_voicePath.reset();
        m_transcript.reset();
        m_isTransferred = false;
        refresh();
    }
    // Stands outside the guard check, so the dialog closes after a successful removal even when
    // the panel has gone.
    if (dialog)
        app::closeRoute(dialog);
}

} // namespace tz::sessions
