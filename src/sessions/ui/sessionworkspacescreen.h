#pragma once

#include "database/records.h"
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

namespace tz::sessions {

class BusyTextButton;

// The page of one session: who, date and status, parameters, countdown, notes and photographs.
class SessionWorkspaceScreen : public QWidget {
    Q_OBJECT
public:
    SessionWorkspaceScreen(SessionServices services, db::Session session, QWidget *parent = nullptr);
    ~SessionWorkspaceScreen() override;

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
    // Redraws the parts after a change of the page's state and reads the client again.
    void buildSessionWorkspace(int parts = WholePage);
    void readClientAgain();
    QCoro::Task<void> readClient();
    // The header and the banner for the latest client read (none: missing or not read yet).
    void buildSessionWorkspaceBody(const std::optional<db::Client> &client);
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
    // One client read at a time; a change during it asks for one more.
    bool m_readingClient = false;
    bool m_clientStale = false;
    std::optional<std::optional<db::Client>> m_shownClient;

    QWidget *m_banner = nullptr;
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
