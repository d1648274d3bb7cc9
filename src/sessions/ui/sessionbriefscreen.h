#pragma once

#include "database/records.h"
#include "database/resultrecords.h"
#include "sessions/ui/sessionservices.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace tz::sessions {

// The page before a session: the countdown to its start, the client, the primary request and
// what happened last time (notes and the newest photograph of the latest completed session).
// The session and its client follow the stored rows (a start moved elsewhere moves the
// countdown; a session deleted meanwhile is said on the page); the previous session is read once.
class SessionBriefScreen : public QWidget {
    Q_OBJECT
public:
    SessionBriefScreen(SessionServices services, qint64 sessionId, QWidget *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    qint64 remainingMs() const { return m_remainingMs; }
    const std::optional<db::Session> &previousSession() const { return m_previousSession; }
    const std::optional<db::ImageItem> &previousPhoto() const { return m_previousPhoto; }
    // The decoded previous photograph's size; empty while it is decoded or when it cannot be.
    QSize previousPhotoSize() const;
    void updateBriefRemaining();

private:
    QCoro::Task<void> verifyAccessThenLoadBrief();
    QCoro::Task<void> loadSessionBrief();
    void startBriefCountdown();
    void buildLoaded();
    void followRecord(const db::SessionRecord &record);
    QString shownName() const;
    QString shownRequest() const;

    SessionServices m_services;
    qint64 m_sessionId;
    bool m_isLoading = true;
    qint64 m_remainingMs = 0;
    QTimer *m_countdownTimer = nullptr;
    std::optional<db::Session> m_session;
    std::optional<db::Client> m_client;
    std::optional<db::Session> m_previousSession;
    std::optional<db::ImageItem> m_previousPhoto;
    QString m_previousPhotoPath;
    QVBoxLayout *m_outer = nullptr;
    QWidget *m_loadingView = nullptr;
    QLabel *m_countdown = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_requestLabel = nullptr;
    QLabel *m_goneLabel = nullptr;
    QWidget *m_photo = nullptr;
};

// Pushes the brief of the session over the window of from.
void openSessionBrief(QWidget *from, SessionServices services, qint64 sessionId);

} // namespace tz::sessions
