#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "database/resultrecords.h"

#include <QPointer>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tz::db {
class WatchBase;
class WatchHookup;
template <class T>
class Watch;
struct TherapistProfileData;
} // namespace tz::db

namespace tz::clients {

// The watched client list of the tabs's status chip.
db::Watch<QList<db::ClientWithCounts>> *watchClientsForFilter(db::ClientRepository &clients, const QString &statusLabel,
                                                              QObject *parent);

QWidget *buildWelcomeHeader(const std::optional<QString> &therapistName, QWidget *parent = nullptr);

class ClientTileList;

// The clients tab: greeting, summary, chips, search and the tiles of the card file.
class ClientsScreen : public QWidget {
    Q_OBJECT
public:
    // shell: where a client opens; now: the day the ages and the age chip count from.
    ClientsScreen(app::Repositories repos, app::Hooks<app::ShellHooks> shell, NowSource now, QWidget *parent = nullptr);

    QString statusFilter() const { return m_statusFilter; }
    QString ageFilter() const { return m_ageFilter; }
    QString searchText() const { return m_searchText; }
    void setStatusFilter(const QString &label);
    void setAgeFilter(const QString &label);
    // The clients the list shows now (after search and age chip).
    QList<db::ClientWithCounts> shownClients() const;
    // The "Всего" counter: what the query delivered.
    int totalCount() const { return m_clients ? int(m_clients->size()) : 0; }

signals:
    // A tile was tapped (after the card was asked for).
    void clientOpened(const db::Client &client);

private:
    void rebuildHeader();
    void rebuildSummary();
    void rebuildChips();
    void rebuildList();
    // Shows the tiles that pass the search and the age chip; typing builds nothing.
    void applyListFilter();
    std::vector<int> shownRows() const;
    void openClient(const db::Client &client);

    app::Repositories m_repos;
    app::Hooks<app::ShellHooks> m_shell;
    NowSource m_now;
    QString m_statusFilter;
    QString m_ageFilter;
    QString m_searchText;
    // What the query delivered (none before its first delivery), shared with the tiles.
    std::shared_ptr<const QList<db::ClientWithCounts>> m_clients;
    std::optional<QString> m_profileName;
    db::WatchHookup *m_clientHookup = nullptr;

    QVBoxLayout *m_headerSlot = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_summary = nullptr;
    QLabel *m_summaryStatus = nullptr;
    QLabel *m_total = nullptr;
    QWidget *m_ring = nullptr;
    QVBoxLayout *m_summarySlot = nullptr;
    QVBoxLayout *m_statusSlot = nullptr;
    QVBoxLayout *m_ageSlot = nullptr;
    QVBoxLayout *m_listSlot = nullptr;
    // The painted tiles; hidden while the list is loading or nothing passes the filters.
    ClientTileList *m_list = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_emptyText = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
};

} // namespace tz::clients
