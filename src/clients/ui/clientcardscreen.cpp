/*
 * Shows one client's page and keeps its title, buttons, notice and feed in step with the stored
 * row. The constructor builds the widgets and calls showCurrent on the row it was opened with; the
 * watch it then starts puts each delivered row into m_live and calls showCurrent again. Editing
 * and deletion run in dialogs that take a copy of the current row, and the page learns of a change
 * through the watch, not from the editor's result. openClientCard is the way in by id: it reads
 * the row first and pushes a page only when there is one.
 */
#include "clients/ui/clientcardscreen.h"

#include "clients/clientage.h"
#include "clients/ui/clientdeletion.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientfeedtab.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "database/watchhookup.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

// Both arguments are moved into members here, so the body has to read m_services and m_opened; the
// parameters are spent.
ClientCardScreen::ClientCardScreen(db::Client client, ClientCardServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_opened(std::move(client)) {
    setObjectName(QStringLiteral("clientCard"));
    // A plain child widget paints no background of its own. The palette colour set below shows
    // only with this flag on.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Colors::page);
    setPalette(p);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 12, 4);
    bar->setSpacing(4);
    auto *back = iconButton(Icon::ArrowBack, Colors::text, 22, QStringLiteral("Назад"), this);
    connect(back, &QToolButton::clicked, this, [this] { closeRoute(this); });
    bar->addWidget(back);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = makeLabel(QString(), TextStyle::title, Colors::text, this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setMinimumWidth(40);
    // The label's natural width is that of the whole name. Ignoring it lets the layout shrink the
    // title down to the 40 pixels above instead of widening the page; showCurrent puts the full
    // name in the tooltip.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_title);
    m_age = makeLabel(QString(), TextStyle::footnoteMedium, Colors::accent, this);
    m_age->setObjectName(QStringLiteral("cardAge"));
    titles->addWidget(m_age);
    bar->addLayout(titles, 1);
    m_supervision = iconButton(Icon::Masks, Colors::blue, 22, QStringLiteral("Супервизия и экспорт"), this);
    m_supervision->setObjectName(QStringLiteral("cardSupervision"));
    // The row is looked up at the click, so the latest delivery is used. This button stays enabled
    // for an archived client: showCurrent switches only editing and deletion.
    connect(m_supervision, &QToolButton::clicked, this, [this] { openClientSupervision(this, m_services, currentClient()); });
    bar->addWidget(m_supervision);
    m_edit = iconButton(Icon::Edit, Colors::accent, 22, QStringLiteral("Редактировать"), this);
    m_edit->setObjectName(QStringLiteral("cardEdit"));
    connect(m_edit, &QToolButton::clicked, this, &ClientCardScreen::openEditor);
    bar->addWidget(m_edit);
    m_delete = iconButton(Icon::Delete, Colors::red, 22, QStringLiteral("Удалить"), this);
    m_delete->setObjectName(QStringLiteral("cardDelete"));
    connect(m_delete, &QToolButton::clicked, this, &ClientCardScreen::startDeletion);
    bar->addWidget(m_delete);
    outer->addLayout(bar);

    auto *gone = new Card(this, withAlpha(Colors::red, 0.15), 16);
    gone->setObjectName(QStringLiteral("clientGone"));
    gone->setBorder(Colors::red);
    auto *goneRow = new QHBoxLayout(gone);
    goneRow->setContentsMargins(16, 10, 16, 10);
    m_goneText = makeLabel(QString(), TextStyle::noteStrong, Colors::red, gone);
    m_goneText->setObjectName(QStringLiteral("clientGoneText"));
    m_goneText->setWordWrap(true);
    goneRow->addWidget(m_goneText);
    m_goneBox = gone;
    m_goneBox->hide();
    auto *goneMargins = new QVBoxLayout;
    goneMargins->setContentsMargins(20, 4, 20, 8);
    goneMargins->addWidget(m_goneBox);
    outer->addLayout(goneMargins);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("cardTabs"));
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    m_tabs->addTab(QStringLiteral("ЛЕНТА"));
    m_tabs->addTab(QStringLiteral("АНАЛИТИКА"));
    m_tabs->setFont(appFont(13, QFont::Bold));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { background: transparent; color: %1; padding: 12px 8px;"
                                         " border: none; border-bottom: 2px solid transparent; }"
                                         "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %2; }")
                              .arg(cssColor(withAlpha(Colors::text, 0.24)), cssColor(Colors::accent)));
    outer->addWidget(m_tabs);

    m_stack = new QStackedWidget(this);
    m_feed = new ClientFeedTab(m_opened, m_services, m_stack);
    // The feed takes stack index 0, the same as its tab. showTab relies on the two numberings
    // matching, with analytics following at 1.
    m_stack->addWidget(m_feed);
    outer->addWidget(m_stack, 1);
    // Connected only after the tabs are added and the stack exists: QTabBar emits currentChanged
    // on its first tab, and showTab would then use a null m_stack.
    connect(m_tabs, &QTabBar::currentChanged, this, &ClientCardScreen::showTab);

    // Needs every widget above. With m_live empty and nothing delivered, it shows m_opened with
    // editing and deletion enabled.
    showCurrent();
    // The opening lambda works from its own copies of the repository handle and the id. The
    // delivery lambda stores whatever arrives, an empty row included, and currentClient then falls
    // back to m_opened, so a vanished client still has a name on the page.
    m_hookup = db::keepWatching<std::optional<db::Client>>(
        this,
        [clients = m_services.repos.clients, id = m_opened.id](QObject *parent) {
            return clients->watchClientRecord(id, parent);
        },
        [this](std::optional<db::Client> row) {
            m_live = std::move(row);
            // Set before showCurrent, which reads it: an empty first delivery has to lock the
            // card, not pass for a row still unread.
            m_delivered = true;
            showCurrent();
        },
        [](const QString &text) { logLine(lcApp, QStringLiteral("Client card: ") + text); },
        m_services.repos.replacements);
}

// Brings every widget that depends on the row up to date. Nothing delivered yet, or a live row,
// leaves the card writable; a row with isDeleted set locks it with the archive text, and an empty
// delivery locks it with the other one.
void ClientCardScreen::showCurrent() {
    const db::Client &c = currentClient();
    m_title->setText(c.fullName);
    m_title->setToolTip(c.fullName);
    // Read once for both calls, so the group and the label cannot fall on different days around
    // midnight.
    const QDate today = m_services.now().date();
    m_age->setText(clientAgeGroup(c, today) + QStringLiteral(" • ") + clientAgeLabel(c, today));
    // Before the first delivery the opened row stands in, and may be written.
    const bool writable = !m_delivered || isWritable();
    m_edit->setEnabled(writable);
    m_delete->setEnabled(writable);
    m_goneBox->setVisible(!writable);
    if (!writable)
        m_goneText->setText(m_live ? QStringLiteral("Клиент перенесен в архив. Карточка больше не сохраняет изменений; "
                                                    "вернуть клиента можно в архиве клиентов.")
                                   : QStringLiteral("Этого клиента больше нет. Карточка больше не сохраняет "
                                                    "изменений."));
    // The feed gets the lock along with the row, so it follows the same rule as the buttons.
    m_feed->setClient(c, writable);
}

void ClientCardScreen::showTab(int index) {
    // Both tabs stay alive, so each keeps its state (the feed its scroll position).
    if (index == 1 && !m_analytics) {
        if (const auto &analytics = m_services.photos.clientAnalytics) {
            m_analytics = analytics(currentClient(), m_stack);
            m_analytics->setObjectName(QStringLiteral("cardAnalytics"));
            m_stack->addWidget(m_analytics);
        }
    }
    // Without an analytics page index 1 is not in the stack, and QStackedWidget then keeps its
    // current page. m_analytics stays null, so the next switch to that tab asks for the page
    // again.
    m_stack->setCurrentIndex(index);
}

void ClientCardScreen::openEditor() {
    // The same rule as in showCurrent, checked again because this method is public and can be
    // called without the button.
    if (m_delivered && !isWritable())
        return;
    // The page follows the stored row; the editor's result is not needed.
    startDetached(lcApp,
                  showDialog(this, new ClientEditorDialog(m_services.repos, m_services.now, currentClient(),
                                                          app::Pickers::inWindow(m_services.now))),
                  QStringLiteral("Client editor: "));
}

void ClientCardScreen::startDeletion() {
    if (m_delivered && !isWritable())
        return;
    startDetached(lcApp, confirmAndDeleteClient(this, m_services.repos.clients, currentClient()),
                  QStringLiteral("Client deletion: "));
}

// The services come by value, so the coroutine keeps its own copy across the read even if the
// caller's is gone.
QCoro::Task<void> openClientCard(QWidget *from, ClientCardServices services, qint64 clientId) {
    // Made before the first suspension: `from` may be destroyed during the read, so afterwards the
    // page is reached only through the guard.
    ScreenGuard guard(from);
    auto reading = services.repos.clients->getClient(clientId);
    const std::optional<db::Client> client = co_await reading;
    if (!guard)
        co_return;
    if (!client) {
        showMessageBar(guard.widget(), QStringLiteral("Клиент не найден"), BarColors::error, kErrorBarMs);
        co_return;
    }
    auto pushing = pushPage(guard.widget(), new ClientCardScreen(*client, std::move(services)));
    co_await pushing;
}

} // namespace tz::clients
