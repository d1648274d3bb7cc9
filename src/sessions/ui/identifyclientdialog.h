#pragma once

#include "database/records.h"
#include "sessions/ui/sessionservices.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace tz::app {
class Spinner;
}

namespace tz::sessions {

// "Кто был на этом сеансе?": moves an express session, with its photographs, to a client picked
// from the card file or created on the spot, then opens the session page. Closes with no value.
class IdentifyClientDialog : public QWidget {
    Q_OBJECT
public:
    // replacedPage: the session page that opened the dialog; it closes when the attached
    // session's new page opens, since its row and notes are stale then.
    IdentifyClientDialog(SessionServices services, db::Session session, QWidget *replacedPage = nullptr,
                         QWidget *parent = nullptr);

    const db::Session &session() const { return m_session; }
    bool isLoading() const { return m_isLoading; }
    const QList<db::Client> &filteredClients() const { return m_filtered; }
    // The rows of the list, in their order.
    QList<QWidget *> clientRows() const;

    void filterPickerClients(const QString &text);
    QCoro::Task<void> attachSessionToClient(qint64 clientId);
    QCoro::Task<void> createClientAndAttach();

private:
    void loadPickerClients();
    void rebuildList();

    SessionServices m_services;
    db::Session m_session;
    QPointer<QWidget> m_replacedPage;
    QList<db::Client> m_all;
    QList<db::Client> m_filtered;
    bool m_isLoading = true;
    bool m_attaching = false;
    QLineEdit *m_search = nullptr;
    QWidget *m_listBox = nullptr;
    QVBoxLayout *m_list = nullptr;
    app::Spinner *m_spinner = nullptr;
};

// Shows the dialog for the session over the window of from; replacedPage as for the dialog.
void openIdentifyClient(QWidget *from, SessionServices services, db::Session session, QWidget *replacedPage = nullptr);

} // namespace tz::sessions
