#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "database/records.h"
#include "photos/photohooks.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace tz::db {
class WatchHookup;
}

namespace tz::clients {

class ClientFeedTab;

// What the client card and its feed work with: the database layer and the photo views they hold
// (the table as the photos part filled it when the card was opened).
struct ClientCardServices {
    app::Repositories repos;
    photos::PhotoEmbeds photos;
    // The photos part's entries (the supervision export the card and the feed open).
    app::Hooks<photos::PhotoViewHooks> photoViews;
    // The session pages and the booking form the feed opens.
    app::Hooks<app::ShellHooks> shell;
    // The day the ages count from and the booking from the feed starts on.
    NowSource now = systemNow;
};

// The page of one client: name and age in the title bar, supervision, editing and deletion,
// and the tabs "ЛЕНТА" and "АНАЛИТИКА". It follows the stored row, archived or not; while there
// is none (not yet read, or no such row) it shows the row it was opened with. A client archived
// or gone meanwhile is said on the page, and the card writes nothing more.
class ClientCardScreen : public QWidget {
    Q_OBJECT
public:
    ClientCardScreen(db::Client client, ClientCardServices services, QWidget *parent = nullptr);

    const db::Client &currentClient() const { return m_live ? *m_live : m_opened; }
    // The stored row is live: the card's actions may write.
    bool isWritable() const { return m_live && !m_live->isDeleted; }

    void openEditor();
    void startDeletion();

private:
    void showCurrent();
    void showTab(int index);

    ClientCardServices m_services;
    db::Client m_opened;
    std::optional<db::Client> m_live;
    db::WatchHookup *m_hookup = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_age = nullptr;
    QWidget *m_goneBox = nullptr;
    QLabel *m_goneText = nullptr;
    // The stored row has been delivered at least once (none then means: no such row).
    bool m_delivered = false;
    QToolButton *m_supervision = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_delete = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    ClientFeedTab *m_feed = nullptr;
    // Made the first time its tab is shown (by the photos part; none while it has installed none).
    QWidget *m_analytics = nullptr;
};

// Reads the live client and pushes its card over the page of `from`; a client that is not
// there (deleted meanwhile) gets a bar instead.
QCoro::Task<void> openClientCard(QWidget *from, ClientCardServices services, qint64 clientId);

} // namespace tz::clients
