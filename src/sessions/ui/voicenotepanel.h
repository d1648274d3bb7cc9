#pragma once

#include "database/records.h"
#include "sessions/ui/sessionservices.h"
#include "sessions/voicemedia.h"

#include "app/ui/card.h"

#include <QCoroTask>
#include <QPointer>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tz::sessions {

// The card "Голосовая заметка" of the session page: one voice note per session, recorded into
// the data folder, played back, transcribed by the AI service and moved into the page's notes.
// It works on the session row through the repositories and on the page's notes field.
class VoiceNotePanel : public app::SectionCard {
    Q_OBJECT
public:
    // Records and plays with services.voiceMedia; writes through services.repos.
    VoiceNotePanel(const SessionServices &services, db::Session session, QPlainTextEdit *notes,
                   QWidget *parent = nullptr);
    ~VoiceNotePanel() override;

    std::optional<QString> voicePath() const { return m_voicePath; }
    std::optional<QString> transcript() const { return m_transcript; }
    bool isTransferred() const { return m_isTransferred; }
    bool isRecording() const { return m_isRecording; }
    bool isPlaying() const { return m_isPlaying; }
    bool isTranscribing() const { return m_isTranscribing; }

    QCoro::Task<void> startVoiceRecording();
    QCoro::Task<void> stopVoiceRecording();
    // Given the audio file's full path.
    QCoro::Task<void> transcribeVoiceNote(QString audioPath);
    void toggleVoicePlayback();
    QCoro::Task<void> moveTranscriptToNotes();
    QCoro::Task<void> deleteVoiceNote();
    // The session's row as its page follows it: the recording, its transcript and the transfer
    // flag show as stored, except while the panel itself records, plays or transcribes.
    void followRow(const db::Session &row);

private:
    QCoro::Task<void> removeVoiceNote(QPointer<QWidget> dialog, QPointer<QPushButton> button);
    // Whether the panel still holds the recording in that file.
    bool holdsRecording(const QString &file) const;
    void refresh();

    app::Repositories m_repos;
    std::shared_ptr<security::SecureStore> m_secrets;
    NowSource m_now;
    db::Session m_session;
    QPointer<QPlainTextEdit> m_notes;
    std::unique_ptr<VoiceRecorder> m_recorder;
    std::unique_ptr<VoicePlayer> m_player;

    std::optional<QString> m_voicePath;
    std::optional<QString> m_transcript;
    bool m_isTransferred = false;
    bool m_isRecording = false;
    bool m_isPlaying = false;
    bool m_isTranscribing = false;
    bool m_isStarting = false;
    bool m_isStopping = false;
    bool m_isMoving = false;
    // Counts transcriptions, so that only the latest one ends "Расшифровка ИИ...".
    int m_transcriptionRun = 0;

    QToolButton *m_delete = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QWidget *m_recorded = nullptr;
    QPushButton *m_play = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_transcribe = nullptr;
    QToolButton *m_move = nullptr;
    QLabel *m_check = nullptr;
    QLabel *m_transcriptBox = nullptr;
};

} // namespace tz::sessions
