#pragma once

#include "app/repositories.h"
#include "core/clock.h"
#include "database/records.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace tz::clients {

// The archived clients, each with a way back together with the sessions hidden with it.
class ClientArchivePage : public QWidget {
    Q_OBJECT
public:
    // now: what a deletion time that does not parse shows.
    ClientArchivePage(app::Repositories repos, NowSource now, QWidget *parent = nullptr);

    // Asks, then restores the client; the bar follows the outcome.
    QCoro::Task<void> restore(db::Client client);

private:
    void rebuild();

    app::Repositories m_repos;
    NowSource m_now;
    std::optional<QList<db::Client>> m_clients;
    QVBoxLayout *m_body = nullptr;
};

} // namespace tz::clients
