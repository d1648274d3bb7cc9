/*
 * Lets the user attach a session to a client, either picked from a searchable list or made through
 * the shell's createClient hook. The constructor builds the widgets and starts a watch whose first
 * delivery fills m_all; the search text then narrows m_all into m_filtered, from which the rows
 * are rebuilt. Both ways end in attachSessionToClient, which stores the assignment, closes the
 * dialog, reads the session again and pushes its page before the replaced page is closed. These
 * steps run as detached coroutines, so they rely on copies and guards once a wait is over.
 */
#include "sessions/ui/identifyclientdialog.h"

#include "app/ui/async.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/codevalues.h"
#include "database/sessionrepository.h"
#include "sessions/ui/sessionwidgets.h"
#include "sessions/ui/sessionworkspacescreen.h"

#include <QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::sessions {

IdentifyClientDialog::IdentifyClientDialog(SessionServices services, db::Session session, QWidget *replacedPage,
                                           QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_session(std::move(session)), m_replacedPage(replacedPage) {
    setObjectName(QStringLiteral("identifyClient"));
    // Comes to 402 by 552: the 450 that openIdentifyClient asks for as the dialog width, less 48.
    setMaximumSize(450 - 48, 600 - 48);
    setMinimumHeight(420);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    col->addWidget(
        app::makeLabel(QStringLiteral("⚠️ Кто был на этом сеансе?"), app::TextStyle::title));
    auto *explain = app::makeLabel(
        QStringLiteral("Выберите клиента из базы или создайте новую карточку, чтобы привязать сеанс и фото."),
        app::TextStyle::note, app::withAlpha(Qt::white, 0.7));
    explain->setWordWrap(true);
    col->addWidget(explain);
    auto *create = app::filledButton(QStringLiteral("Новый клиент"));
    create->setObjectName(QStringLiteral("newClient"));
    create->setIcon(app::makeIcon(app::Icon::PersonAdd, app::Colors::onAccent));
    create->setMinimumHeight(44);
    col->addWidget(create);
    connect(create, &QPushButton::clicked, this, [this] {
        app::startDetached(lcApp, createClientAndAttach(), QStringLiteral("Identify client: "));
    });

    auto *sep = new QHBoxLayout;
    sep->addWidget(divider(), 1);
    sep->addWidget(app::makeLabel(QStringLiteral("ИЛИ ВЫБЕРИТЕ ИЗ БАЗЫ"), app::TextStyle::caption,
                                  app::withAlpha(Qt::white, 0.4)));
    sep->addWidget(divider(), 1);
    col->addLayout(sep);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("clientSearch"));
    m_search->setPlaceholderText(QStringLiteral("Поиск клиента..."));
    m_search->addAction(app::makeIcon(app::Icon::Search, app::withAlpha(Qt::white, 0.5)), QLineEdit::LeadingPosition);
    col->addWidget(m_search);
    // Text typed before the clients arrive is ignored by the filter and picked up from m_search
    // when they do.
    connect(m_search, &QLineEdit::textChanged, this, &IdentifyClientDialog::filterPickerClients);

    m_spinner = new app::Spinner(28);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_listBox = new QWidget;
    m_list = new QVBoxLayout(m_listBox);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // The stretch stays the last item for good: rows go in ahead of it and are pressed to the top
    // of the box.
    m_list->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_listBox);
    col->addWidget(scroll, 1);

    auto *later = app::textButton(QStringLiteral("Позже"), app::withAlpha(Qt::white, 0.6));
    col->addWidget(later, 0, Qt::AlignHCenter);
    connect(later, &QPushButton::clicked, this, [this] { app::closeRoute(this); });

    // Comes after the widgets are made, because a delivery reads m_search and rebuilds m_list.
    loadPickerClients();
}

void IdentifyClientDialog::loadPickerClients() {
    try {
        auto *watch = m_services.repos.clients->watchActiveClients(this);
        // The first result only: the list does not follow later changes.
        connect(watch, &db::WatchBase::delivered, this, [this, watch] {
            // deleteLater leaves the watch alive until the event loop gets to it, so another
            // delivery can still come in; the cleared flag turns it away.
            if (!m_isLoading)
                return;
            m_all = watch->value();
            m_filtered = m_all;
            m_isLoading = false;
            // Not a plain delete: this runs inside a signal of the watch itself.
            watch->deleteLater();
            // Applies what was typed during the load, and builds the first rows and hides the
            // spinner on the way.
            filterPickerClients(m_search->text());
        });
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Identify client: ") + errorText(e));
    }
}

// Matches a part of the name in any case by lowering both sides: "ANN" becomes "ann" and finds
// "Joanna". It starts from m_all each time, not from the last result, so shortening the text
// brings rows back. An empty text is contained in any name and shows the whole list.
void IdentifyClientDialog::filterPickerClients(const QString &text) {
    if (m_isLoading)
        return;
    m_filtered.clear();
    const QString needle = text.toLower();
    for (const db::Client &c : m_all) {
        if (c.fullName.toLower().contains(needle))
            m_filtered << c;
    }
    rebuildList();
}

// Reads the layout rather than m_filtered, so it gives the rows really in place. The stretch has
// no widget, hence the null test, and the object name leaves the dividers out. Rows waiting for
// deletion have left the layout already.
QList<QWidget *> IdentifyClientDialog::clientRows() const {
    QList<QWidget *> rows;
    for (int i = 0; i < m_list->count(); ++i) {
        if (QWidget *w = m_list->itemAt(i)->widget(); w && w->objectName() == QLatin1String("clientRow"))
            rows << w;
    }
    return rows;
}

void IdentifyClientDialog::rebuildList() {
    m_spinner->setVisible(m_isLoading);
    // Stops at one item, the stretch at the end.
    while (m_list->count() > 1) {
        QLayoutItem *item = m_list->takeAt(0);
        if (QWidget *w = item->widget()) {
            // deleteLater keeps the old row a child of the box for a while; unhidden, it would
            // still be painted among the new ones.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting the item does not delete
        // its widget.
        delete item;
    }
    // The next free place ahead of the stretch. Three clients give rows at 0, 2 and 4, dividers at
    // 1 and 3, and the stretch ends up at 5.
    int at = 0;
    for (const db::Client &c : m_filtered) {
        if (at > 0)
            m_list->insertWidget(at++, divider());
        auto *row = new app::TapCard(nullptr, Qt::transparent, 0);
        row->setObjectName(QStringLiteral("clientRow"));
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(4, 10, 4, 10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(app::makeLabel(c.fullName, app::TextStyle::leadStrong));
        // Any status other than inProgress is shown as finished.
        texts->addWidget(app::makeLabel(c.therapyStatus == db::TherapyStatus::inProgress ? QStringLiteral("В терапии")
                                                                                         : QStringLiteral("Завершено"),
                                        app::TextStyle::footnote, app::withAlpha(Qt::white, 0.5)));
        h->addLayout(texts, 1);
        auto *chevron = new QLabel;
        chevron->setPixmap(app::iconPixmap(app::Icon::ChevronRight, app::withAlpha(Qt::white, 0.4), 20));
        h->addWidget(chevron);
        m_list->insertWidget(at++, row);
        // Copied for the click handler: c refers into m_filtered, which the next search clears.
        const qint64 id = c.id;
        connect(row, &app::TapCard::clicked, this, [this, id] {
            app::startDetached(lcApp, attachSessionToClient(id), QStringLiteral("Identify client: "));
        });
    }
}

// The flag is tested and set with no wait in between, so a second tap finds it set and does
// nothing. After a success it stays set, which also stops taps on a dialog that is closing.
QCoro::Task<void> IdentifyClientDialog::attachSessionToClient(qint64 clientId) {
    if (m_attaching)
        co_return;
    app::ScreenGuard guard(this);
    const qint64 sessionId = m_session.id;
    // Looked up while the dialog still exists; the pointers turn null if the navigator or the page
    // goes away during a wait.
    const QPointer<app::Navigator> nav = app::Navigator::of(this);
    const QPointer<QWidget> replaced = m_replacedPage;
    // The dialog closes before the fresh row is read: the page it opens is made from a copy.
    const SessionServices services = m_services;
    m_attaching = true;
    try {
        auto assigning = services.repos.sessions->assignSessionClient(sessionId, clientId);
        co_await assigning;
    } catch (const std::exception &e) {
        logLine(lcApp, QStringLiteral("Identify client: ") + errorText(e));
        // The dialog stays open after a failed write, and clearing the flag lets the user try
        // again.
        if (guard) {
            m_attaching = false;
            app::showErrorBar(this, QStringLiteral("Не удалось привязать сеанс"), e);
        }
        co_return;
    }
    if (guard)
        app::closeRoute(this);
    // Read after the write, since m_session still holds the row as it was before the client was
    // assigned.
    auto reading = services.repos.sessions->getSession(sessionId);
    const std::optional<db::Session> fresh = co_await reading;
    if (!fresh || !nav)
        co_return;
    // Not awaited, so that the old page can be closed as soon as the new one has been pushed over
    // it.
    app::startDetached(lcApp, nav->push(new SessionWorkspaceScreen(services, *fresh)),
                       QStringLiteral("Session page: "));
    if (replaced)
        nav->close(replaced);
}

// Makes the client first and then takes the same path as a tap on a row. Without an id the dialog
// stays open for another choice.
QCoro::Task<void> IdentifyClientDialog::createClientAndAttach() {
    const auto &create = m_services.shell->createClient;
    if (!create) {
        app::showMessageBar(this, app::notAvailableText(), app::BarColors::info, 3000);
        co_return;
    }
    app::ScreenGuard guard(this);
    auto creating = create(this);
    const std::optional<qint64> id = co_await creating;
    if (!guard || !id)
        co_return;
    auto attaching = attachSessionToClient(*id);
    co_await attaching;
}

void openIdentifyClient(QWidget *from, SessionServices services, db::Session session, QWidget *replacedPage) {
    app::DialogOptions options;
    options.width = 450;
    options.maxWidth = 450;
    app::startDetached(
        lcApp,
        app::showDialog(from, new IdentifyClientDialog(std::move(services), std::move(session), replacedPage), options),
        QStringLiteral("Identify client: "));
}

} // namespace tz::sessions
