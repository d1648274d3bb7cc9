#pragma once

#include "app/ui/drafts.h"
#include "database/records.h"
#include "database/resultrecords.h"
#include "sessions/ui/sessionservices.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QTime>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace tz::app {
class Card;
class MoneyField;
} // namespace tz::app
namespace tz::db {
class WatchHookup;
}

namespace tz::sessions {

class BusyTextButton;
class VoiceNotePanel;

// The page of one session: who, date and status, parameters, countdown, notes and photographs.
// It follows the stored row: what the user has not changed on the page shows the row's current
// values, and a save writes only what the user changed. A session deleted meanwhile (or whose
// client was archived) is said on the page, and nothing more is written.
class SessionWorkspaceScreen : public QWidget, public app::HoldsTypedText {
    Q_OBJECT
public:
    SessionWorkspaceScreen(SessionServices services, db::Session session, QWidget *parent = nullptr);
    ~SessionWorkspaceScreen() override;

    // Notes typed and not saved.
    QList<app::TypedDraft> unsavedText() const override;

    const db::Session &session() const { return m_session; }
    QString selectedStatus() const { return m_selectedStatus; }
    QString selectedStartTime() const { return m_selectedStartTime; }
    int selectedDuration() const { return m_selectedDuration; }
    int conflictFlag() const { return m_conflictFlag; }
    int remainingSeconds() const { return m_remainingSeconds; }
    bool isTimerRunning() const { return m_isTimerRunning; }
    bool isSavingParameters() const { return m_isSavingParameters; }
    bool isSavingNotes() const { return m_isSavingNotes; }

    QCoro::Task<void> updateSessionStatus(QString code);
    QCoro::Task<void> saveSessionNotes();
    QCoro::Task<void> confirmAndDeleteSession();
    QCoro::Task<void> pickSessionStartTime();
    QCoro::Task<void> saveSessionParameters();
    QCoro::Task<void> sendClientReminder();
    void setSelectedDuration(std::optional<int> minutes);
    void showAddPhotoSheet();
    void openIdentifyClientDialog();

    void startSessionTimer();
    void stopSessionTimer(bool expired = false);
    void resetSessionTimer();
    void tickSessionTimer();

private:
    // What a change of the page's state redraws.
    enum Part : int { StatusPart = 1, ParametersPart = 2, TimerPart = 4, NotesPart = 8, WholePage = 15 };
    struct StatusChip {
        QString code;
        QColor soft;
        QColor strong;
        QPushButton *box = nullptr;
    };

    QCoro::Task<void> onSessionTimerExpired();
    QCoro::Task<void> showExactAlarmPermissionDialog();
    // What became of the stored row since the page opened.
    enum class RowState { Live, Deleted, Archived, Missing };

    // Redraws the parts after a change of the page's state.
    void buildSessionWorkspace(int parts = WholePage);
    // A new delivery of the stored row and its client.
    void followRecord(const db::SessionRecord &record);
    // The header and the banner for the latest client read (none: missing or not read yet).
    void buildSessionWorkspaceBody(const std::optional<db::Client> &client);
    void showRowState();
    // Notes left unsaved by a replacement of the database come back into the field.
    void restoreDraft();
    // True (with a bar saying why) when the session is no longer there to write to.
    bool refuseWrite();
    QWidget *buildStatusCard();
    QPushButton *buildStatusChip(const QString &label, const QString &code, const QColor &soft, const QColor &strong);
    QWidget *buildParametersCard();
    QWidget *buildTimerCard();
    QWidget *buildNotesCard();
    QWidget *buildPhotoHeader();
    void refreshStatus();
    void refreshParameters();
    void refreshTimer();
    void run(QCoro::Task<void> &&task, const QString &what);

    SessionServices m_services;
    db::Session m_session;
    QString m_selectedStatus;
    QString m_selectedStartTime;
    int m_selectedDuration = 50;
    int m_conflictFlag = 0;
    bool m_isSavingNotes = false;
    bool m_isSavingParameters = false;
    QTimer *m_countdownTimer = nullptr;
    int m_remainingSeconds = 0;
    bool m_isTimerRunning = false;
    RowState m_rowState = RowState::Live;
    std::optional<db::Client> m_client;
    db::WatchHookup *m_hookup = nullptr;

    QWidget *m_banner = nullptr;
    VoiceNotePanel *m_voicePanel = nullptr;
    app::Card *m_goneBox = nullptr;
    QLabel *m_goneText = nullptr;
    QLabel *m_dateLabel = nullptr;
    QPushButton *m_identify = nullptr;
    QToolButton *m_deleteAction = nullptr;
    QPushButton *m_addPhoto = nullptr;
    app::Card *m_headerCard = nullptr;
    QLabel *m_avatar = nullptr;
    QLabel *m_caption = nullptr;
    QLabel *m_nameLabel = nullptr;
    QWidget *m_conflictBox = nullptr;
    QList<StatusChip> m_statusChips;
    QPushButton *m_startBox = nullptr;
    QComboBox *m_duration = nullptr;
    app::MoneyField *m_cost = nullptr;
    BusyTextButton *m_saveParameters = nullptr;
    app::Card *m_timerCard = nullptr;
    QLabel *m_timerDisplay = nullptr;
    QPushButton *m_timerButton = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    BusyTextButton *m_saveNotes = nullptr;
};

// The shown name of a session's client: the client's name, else the stored archived name, else
// the fallback.
QString shownClientName(const db::Session &session, const std::optional<db::Client> &client, const QString &fallback);

} // namespace tz::sessions
