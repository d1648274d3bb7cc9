#pragma once

#include "clients/ui/clientcardscreen.h"
#include "database/records.h"

#include <QCoroTask>
#include <QList>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tz::db {
class WatchHookup;
}

namespace tz::clients {

// Hands a contact link to the handler of from's window; a failure is only logged, without the
// value.
void openContactLink(const QWidget *from, const QUrl &link);

// Opens the supervision export for the client with nothing preselected.
void openClientSupervision(QWidget *from, const ClientCardServices &services, const db::Client &client);

// The client card's tab "ЛЕНТА": status, contact data, counts, notes, the new-session card, the
// history of sessions and the client's photographs, in one scrolling column.
class ClientFeedTab : public QWidget {
    Q_OBJECT
public:
    ClientFeedTab(db::Client client, ClientCardServices services, QWidget *parent = nullptr);

    // The card's current row: the parts that show it are built again, the rest stays. A row
    // that may not be written (archived, gone) shows no actions that write.
    void setClient(const db::Client &client, bool writable = true);
    const db::Client &client() const { return m_client; }
    // The listed sessions (empty until the first delivery).
    const QList<db::Session> &sessions() const { return m_sessions; }
    bool hasSessions() const { return m_sessionsDelivered; }

    QCoro::Task<void> toggleTherapyStatus();
    QCoro::Task<void> bookSessionFromCard();

private:
    void rebuildClientParts();
    void rebuildSessionParts();
    void openSession(qint64 sessionId);

    ClientCardServices m_services;
    db::Client m_client;
    bool m_writable = true;
    QList<db::Session> m_sessions;
    bool m_sessionsDelivered = false;
    db::WatchHookup *m_hookup = nullptr;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_booking = nullptr;
    QVBoxLayout *m_statusSlot = nullptr;
    QVBoxLayout *m_personalSlot = nullptr;
    QVBoxLayout *m_countsSlot = nullptr;
    QVBoxLayout *m_notesSlot = nullptr;
    QVBoxLayout *m_requestSlot = nullptr;
    QVBoxLayout *m_historySlot = nullptr;
};

} // namespace tz::clients
