/*
 * Shows the archived clients as cards and restores one after a confirmation. A database watch set
 * up in the constructor delivers the list, stores it in m_clients and has rebuild() lay out the
 * whole body again. A card's button starts restore(), which writes through the repository and
 * reports in a message bar; it does not touch the list, whose changes come only through the watch.
 */
#include "clients/ui/clientarchivepage.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/watchhookup.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

ClientArchivePage::ClientArchivePage(app::Repositories repos, NowSource now, QWidget *parent)
    : QWidget(parent), m_repos(std::move(repos)), m_now(std::move(now)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 16, 8);
    auto *back = iconButton(Icon::ArrowBack, Colors::text, 22, QStringLiteral("Назад"), this);
    connect(back, &QToolButton::clicked, this, [this] { closeRoute(this); });
    bar->addWidget(back);
    bar->addWidget(makeLabel(QStringLiteral("Архив и восстановление"), TextStyle::title), 1);
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto *column = new QWidget;
    m_body = new QVBoxLayout(column);
    m_body->setContentsMargins(16, 16, 16, 16);
    m_body->setSpacing(12);
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);

    // Shows the spinner at once, as m_clients has no value until the watch first delivers.
    rebuild();
    db::keepWatching<QList<db::Client>>(
        this,
        [clients = m_repos.clients](QObject *parent) { return clients->watchArchivedClients(parent); },
        [this](QList<db::Client> clients) {
            m_clients = std::move(clients);
            rebuild();
        },
        [](const QString &text) { logLine(lcApp, QStringLiteral("Client archive: ") + text); },
        m_repos.replacements);
}

// Draws one of three states: no value yet gives the spinner, an empty list the "archive is empty"
// text, anything else one card per client. It starts by clearing the layout, so it can be called
// any number of times.
void ClientArchivePage::rebuild() {
    clearLayout(m_body);
    if (!m_clients || m_clients->isEmpty()) {
        m_body->addStretch(1);
        if (!m_clients) {
            m_body->addWidget(new Spinner(28, Colors::accent, 3, this), 0, Qt::AlignCenter);
        } else {
            auto *icon = new QLabel(this);
            icon->setPixmap(iconPixmap(Icon::Archive, withAlpha(Colors::text, 0.3), 72, devicePixelRatioF()));
            m_body->addWidget(icon, 0, Qt::AlignCenter);
            auto *text =
                makeLabel(QStringLiteral("В архиве пусто"), TextStyle::large, withAlpha(Colors::text, 0.5), this);
            text->setObjectName(QStringLiteral("emptyText"));
            m_body->addWidget(text, 0, Qt::AlignCenter);
        }
        m_body->addStretch(1);
        return;
    }
    for (const db::Client &c : *m_clients) {
        auto *card = new Card(this, withAlpha(Colors::text, 0.05), 16);
        card->setObjectName(QStringLiteral("archiveCard"));
        auto *l = new QHBoxLayout(card);
        l->setContentsMargins(16, 14, 12, 14);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(makeLabel(c.fullName, TextStyle::leadStrong));
        // The time shown as the deletion time is the row's updatedAt; if that text can't be
        // parsed, the current time from m_now stands in, so m_now must be callable.
        const QDateTime when = db::tryParseDateTime(c.updatedAt).value_or(m_now());
        texts->addWidget(makeLabel(QStringLiteral("Удалено: ") + when.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                   TextStyle::footnote, withAlpha(Colors::text, 0.6)));
        if (c.deletionReason && !c.deletionReason->isEmpty()) {
            auto *reason =
                makeLabel(QStringLiteral("Причина: ") + *c.deletionReason, TextStyle::footnote, Colors::accent);
            reason->setObjectName(QStringLiteral("reason"));
            reason->setWordWrap(true);
            texts->addWidget(reason);
        }
        l->addLayout(texts, 1);
        auto *button = new QPushButton(makeIcon(Icon::Refresh, Colors::green), QStringLiteral("ВЕРНУТЬ"), card);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 10px;"
                                             " padding: 8px 12px; font-weight: bold; }")
                                  .arg(cssColor(Colors::green), cssColor(withAlpha(Colors::green, 0.1))));
        // The client is captured by value: c refers into m_clients, which the next delivery
        // replaces, while the click comes later.
        connect(button, &QPushButton::clicked, this,
                [this, c] { startDetached(lcApp, restore(c), QStringLiteral("Client archive: ")); });
        l->addWidget(button, 0, Qt::AlignVCenter);
        m_body->addWidget(card);
    }
    // Takes up the spare height, so a few cards stay at the top instead of spreading out.
    m_body->addStretch(1);
}

// The client is taken by value so that the coroutine's frame owns it: a rebuild during a wait can
// delete the button and the lambda that held the other copy.
QCoro::Task<void> ClientArchivePage::restore(db::Client client) {
    QPointer<ClientArchivePage> guard(this);
    // Looked up before the first wait, because the page may be gone by the time there is something
    // to report.
    const QPointer<MessageBarHost> bars = MessageBarHost::of(this);
    auto asking = confirm(this, QStringLiteral("Восстановить клиента?"),
                          QStringLiteral("Клиент \"") + client.fullName +
                              QStringLiteral("\" и все его сеансы будут возвращены в основной список."),
                          QStringLiteral("ВОССТАНОВИТЬ"), Colors::green, QStringLiteral("ОТМЕНА"));
    // The guard is tested after the answer arrives and before m_repos is used, since the page can
    // be destroyed while the dialog is open. A refusal ends here with no message.
    if (!co_await std::move(asking) || !guard)
        co_return;
    QString failure;
    try {
        // The bar follows the committed outcome.
        auto restoring = m_repos.clients->restoreClient(client.id);
        // From here on only the frame's own client and bars are used, not the page, so closing it
        // during the write still lets the result be shown.
        co_await restoring;
        if (bars)
            bars->show(QStringLiteral("Клиент ") + client.fullName + QStringLiteral(" восстановлен"),
                       BarColors::success, kErrorBarMs);
        // Success leaves here, so the code after the try block runs only for a caught failure.
        co_return;
    } catch (const std::exception &e) {
        failure = errorBarText(QStringLiteral("Ошибка восстановления"), e);
    }
    logLine(lcApp, QStringLiteral("Client restore: ") + failure);
    // The failure is logged in any case, but shown only if the message bar host still exists.
    if (bars)
        bars->show(failure, BarColors::error, kErrorBarMs);
}

} // namespace tz::clients
