/*
 * Builds one scrolling column for a client and keeps it current from two sources: setClient()
 * hands in the client's row, and a database watch started in the constructor delivers the session
 * list. Each source has its own rebuild function, which empties the layout slots it owns and fills
 * them with new widgets, so a new row leaves the history alone and a delivery leaves the personal
 * data alone. The booking card, the captions and the gallery are built once. The status change and
 * the booking are coroutines started from a tap, and after their wait they check that the tab
 * still exists before they touch it.
 */
#include "clients/ui/clientfeedtab.h"

#include "clients/clientage.h"
#include "clients/clientfeed.h"
#include "database/codevalues.h"
#include "photos/photohooks.h"
#include "schedule/freeslots.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/iconbox.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "app/ui/urllauncher.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/timeofday.h"
#include "database/watchhookup.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

namespace {

// The card's captions are a shade dimmer than the forms'.
const CaptionLook kDimCaption{.color = withAlpha(Colors::text, 0.5)};

// The icon is drawn for the pixel ratio the parent has at this moment, and the label is pinned to
// size so that no layout can stretch it.
QLabel *iconLabel(Icon icon, const QColor &color, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setPixmap(iconPixmap(icon, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// A text of up to two lines, cut with an ellipsis.
QLabel *twoLineLabel(const QString &text, int pixelSize, QFont::Weight weight, const QColor &color, QWidget *parent) {
    auto *label = new ElidedLabel(text, 2, parent);
    styleLabel(label, pixelSize, weight, color);
    return label;
}

// One line of the personal data: a link (amber icon, underlined white text, a tap opens it)
// only when there is a value to link to.
QWidget *contactLine(const QString &name, Icon icon, const QString &text, std::optional<QUrl> link,
                     QWidget *parent) {
    // The cast gives both branches of the conditional one common type. The tap handler copies the
    // address, because link is a parameter that is gone by the time of the tap, and passes parent
    // on as the widget the link is opened from.
    QWidget *line = link ? static_cast<QWidget *>(new TapCard([parent, url = *link] { openContactLink(parent, url); },
                                                              parent, Qt::transparent, 8))
                         : new QWidget(parent);
    line->setObjectName(name);
    auto *l = new QHBoxLayout(line);
    l->setContentsMargins(0, 2, 0, 2);
    l->setSpacing(10);
    // Top alignment keeps the icon beside the first line when the text takes two.
    l->addWidget(iconLabel(icon, link ? Colors::accent : withAlpha(Colors::text, 0.3), 18, line), 0, Qt::AlignTop);
    auto *label = twoLineLabel(text, 13, QFont::Normal, link ? Colors::text : withAlpha(Colors::text, 0.8), line);
    label->setObjectName(QStringLiteral("lineText"));
    if (link) {
        // The underline goes on after twoLineLabel() has styled the label, so it adds to the
        // chosen size and weight. font() gives a read-only reference, hence the copy that is
        // changed and set again.
        QFont f = label->font();
        f.setUnderline(true);
        label->setFont(f);
    }
    l->addWidget(label, 1);
    return line;
}

// One tappable row of the history: the date's title over the notes, with a status chip at the
// right. The row keeps no reference to s, only texts made from it, so s may go away once the row
// is built; onTap has to follow the same rule.
QWidget *sessionRow(const db::Session &s, std::function<void()> onTap, QWidget *parent) {
    auto *row = new TapCard(std::move(onTap), parent, Colors::card, 14);
    row->setObjectName(QStringLiteral("sessionRow"));
    row->setBorder(withAlpha(Colors::text, 0.05), 1);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(12, 10, 12, 10);
    l->setSpacing(12);
    auto *square = new Card(row, Colors::page, 10);
    square->setFixedSize(40, 40);
    auto *sl = new QVBoxLayout(square);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addWidget(iconLabel(Icon::Calendar, Colors::accent, 20, square), 0, Qt::AlignCenter);
    l->addWidget(square);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = makeLabel(sessionRowTitle(s.sessionDate), 14, QFont::DemiBold, Colors::text, row);
    title->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(title);
    // The fallback stands in only for missing notes; a text that is present but empty is shown as
    // it is.
    auto *subtitle = twoLineLabel(s.therapyNotes.value_or(QStringLiteral("Нет примечаний")), 12, QFont::Normal,
                                  withAlpha(Colors::text, 0.24), row);
    subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    texts->addWidget(subtitle);
    l->addLayout(texts, 1);

    // Only completed counts as done. A session with another status gets the "План" chip in the
    // accent colour.
    const bool done = s.status == db::SessionStatus::completed;
    const QColor tone = done ? Colors::green : Colors::accent;
    QColor fill = tone;
    // Alpha runs from 0 to 255 here, so 26 is about 10 % and the border's 77 about 30 %, the same
    // proportions that the status block states as 0.1 and 0.3.
    fill.setAlpha(26);
    QColor border = tone;
    border.setAlpha(77);
    auto *chip = makeLabel(done ? QStringLiteral("Завершен") : QStringLiteral("План"), 9, QFont::Bold, tone, row);
    chip->setObjectName(QStringLiteral("rowStatus"));
    // A plain label has no rounded, bordered background of its own, so the chip's shape comes from
    // the style sheet, with the three colours filled in as CSS text.
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                       " padding: 3px 8px; }")
                            .arg(cssColor(tone), cssColor(fill), cssColor(border)));
    l->addWidget(chip, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

// Runs inside a tap handler, so an exception derived from std::exception ends here instead of
// travelling on into Qt's event code. Of a link such as tel:123 the log line takes just the
// scheme, tel.
void openContactLink(const QWidget *from, const QUrl &link) {
    try {
        urlLauncher(from).openUrl(link);
    } catch (const std::exception &e) {
        // The phone number or address stays out of the log.
        logLine(lcApp, QStringLiteral("Could not launch ") + link.scheme() + QStringLiteral(": link: ") + errorText(e));
    }
}

// The view comes from an optional hook that is read at the moment of the call. When nothing has
// filled it, the user gets a message bar instead of a dead button. The empty braces are the
// missing preselection.
void openClientSupervision(QWidget *from, const ClientCardServices &services, const db::Client &client) {
    if (const auto &open = services.photoViews->openSupervision)
        open(from, client, {});
    else
        showMessageBar(from, notAvailableText(), BarColors::info, 3000);
}

// The order of the steps matters. The column first gets its fixed parts and empty slots, then goes
// into the scroll area, then is filled from the client row and the still empty session list; the
// watch comes last, since its deliveries rebuild into those slots.
ClientFeedTab::ClientFeedTab(db::Client client, ClientCardServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_client(std::move(client)) {
    setObjectName(QStringLiteral("clientFeed"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("feedScroll"));
    // The column takes the width of the viewport, so with the horizontal bar off its contents have
    // to wrap or be cut to fit.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    // Created without a parent; setWidget() further down gives it to the scroll area, which owns
    // it from then on.
    auto *column = new QWidget;
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(20, 20, 20, 20);
    l->setSpacing(16);
    m_statusSlot = addSlot(l);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    m_personalSlot = new QVBoxLayout;
    m_personalSlot->setContentsMargins(0, 0, 0, 0);
    m_countsSlot = new QVBoxLayout;
    m_countsSlot->setContentsMargins(0, 0, 0, 0);
    // Stretch factors 3 and 2: of 500 pixels left after the spacing, the personal data gets 300
    // and the counts 200, as far as the cards' minimum widths allow.
    cards->addLayout(m_personalSlot, 3);
    cards->addLayout(m_countsSlot, 2);
    l->addLayout(cards);
    m_notesSlot = addSlot(l);
    m_requestSlot = addSlot(l);

    // A tap handler cannot wait for a coroutine, so the task is handed to startDetached() together
    // with the prefix that names it in the log.
    auto *booking = new TapCard([this] { startDetached(lcApp, bookSessionFromCard(), QStringLiteral("Client feed booking: ")); },
                                column, Colors::darkBar, 16);
    booking->setObjectName(QStringLiteral("newSessionCard"));
    // Kept so that setClient() can disable the card for a row that may not be written. It starts
    // out enabled, in step with m_writable, which starts as true.
    m_booking = booking;
    auto *bl = new QHBoxLayout(booking);
    bl->setContentsMargins(16, 14, 16, 14);
    bl->setSpacing(14);
    bl->addWidget(buildIconBox(Icon::Wave, Colors::accent, 44, 24, booking));
    auto *bt = new QVBoxLayout;
    bt->setSpacing(2);
    bt->addWidget(makeLabel(QStringLiteral("Песочная терапия"), TextStyle::leadStrong, Colors::text, booking));
    bt->addWidget(makeLabel(QStringLiteral("Создайте новый сеанс для фотофиксации"), TextStyle::footnote,
                            withAlpha(Colors::text, 0.5), booking));
    bl->addLayout(bt, 1);
    auto *plus = new Card(booking, Colors::accent, 10);
    plus->setFixedSize(36, 36);
    auto *pl = new QVBoxLayout(plus);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(iconLabel(Icon::Plus, Colors::onAccent, 20, plus), 0, Qt::AlignCenter);
    bl->addWidget(plus);
    l->addWidget(booking);

    l->addWidget(caption(QStringLiteral("ИСТОРИЯ СЕАНСОВ"), column, kDimCaption));
    m_historySlot = addSlot(l);
    m_historySlot->setSpacing(10);

    auto *galleryCaption = new QHBoxLayout;
    galleryCaption->setSpacing(8);
    galleryCaption->addWidget(iconLabel(Icon::PhotoLibrary, withAlpha(Colors::text, 0.5), 16, column));
    galleryCaption->addWidget(caption(QStringLiteral("ГАЛЕРЕЯ КЛИЕНТА"), column, kDimCaption), 1);
    l->addLayout(galleryCaption);
    // The gallery is made by an optional factory, once, for the id the tab was created with.
    // Together with the session watch below this binds the tab to one client: setClient() is for
    // newer rows of the same client, as it renews neither of them.
    if (const auto &gallery = m_services.photos.clientGallery) {
        l->addWidget(gallery(m_client.id, column));
    }
    l->addSpacing(40);
    // Takes up the spare height, so the parts stay together at the top when the window is taller
    // than the column.
    l->addStretch(1);
    m_scroll->setWidget(column);

    // Both functions fetch the column through m_scroll->widget() and make it the parent of their
    // cards, so they can run only after setWidget() above.
    rebuildClientParts();
    rebuildSessionParts();
    // The opening lambda copies the repository handle and the id, so the query does not depend on
    // what m_client holds later. The delivery lambda does use the tab, which is passed as the
    // first argument to tie the watch to it.
    m_hookup = db::keepWatching<QList<db::Session>>(
        this,
        [sessions = m_services.repos.sessions, id = m_client.id](QObject *parent) {
            return sessions->watchClientSessions(id, parent);
        },
        [this](QList<db::Session> sessions) {
            // The list has to be stored before the rebuild, which reads it. The flag separates
            // "not read yet" from "read, and there are none": sessions() is empty in both cases,
            // but hasSessions() turns true with the first delivery even if that list is empty.
            m_sessions = std::move(sessions);
            m_sessionsDelivered = true;
            rebuildSessionParts();
        },
        // The list stays as it was (empty before the first delivery).
        [](const QString &text) { logLine(lcApp, QStringLiteral("Client feed sessions: ") + text); },
        m_services.repos.replacements);
}

void ClientFeedTab::setClient(const db::Client &client, bool writable) {
    // An equal row with the same flag returns at once, so the cards are not torn down and built
    // again for nothing. The flag is compared too, because the same row can stop being writable
    // and then needs the archived look.
    if (client == m_client && writable == m_writable)
        return;
    m_client = client;
    m_writable = writable;
    m_booking->setEnabled(writable);
    rebuildClientParts();
}

// Empties all four slots before filling any. The notes and request cards are added only when there
// is text for them, so clearing their slots without condition is what makes a card disappear once
// its text has been removed.
void ClientFeedTab::rebuildClientParts() {
    clearLayout(m_statusSlot);
    clearLayout(m_personalSlot);
    clearLayout(m_notesSlot);
    clearLayout(m_requestSlot);
    QWidget *column = m_scroll->widget();
    const db::Client &c = m_client;

    // Status block.
    const bool finished = c.therapyStatus == db::TherapyStatus::completed;
    const bool archived = !m_writable;
    // Archived takes precedence over finished in the tone, the object name and the text, while the
    // icon follows finished alone. An archived client whose therapy is completed thus gets a
    // dimmed block reading "В архиве" with the check icon.
    const QColor tone = archived ? withAlpha(Colors::text, 0.54) : finished ? Colors::green : Colors::accent;
    auto *status = new Card(column, withAlpha(tone, 0.1), 16);
    status->setObjectName(archived   ? QStringLiteral("statusArchived")
                          : finished ? QStringLiteral("statusFinished")
                                     : QStringLiteral("statusInProgress"));
    status->setBorder(withAlpha(tone, 0.3), 1);
    auto *sl = new QHBoxLayout(status);
    sl->setContentsMargins(16, 12, 8, 12);
    sl->setSpacing(12);
    sl->addWidget(iconLabel(finished ? Icon::CheckCircle : Icon::History, tone, 26, status));
    auto *st = new QVBoxLayout;
    st->setSpacing(2);
    st->addWidget(caption(QStringLiteral("СТАТУС ТЕРАПИИ"), status, {.color = tone}));
    const QString statusText = archived   ? QStringLiteral("В архиве")
                               : finished ? QStringLiteral("Терапия завершена")
                                          : QStringLiteral("В процессе работы");
    auto *statusLabel = makeLabel(statusText, TextStyle::bodyStrong, Colors::text, status);
    statusLabel->setObjectName(QStringLiteral("statusText"));
    st->addWidget(statusLabel);
    sl->addLayout(st, 1);
    // The caption names the step that a click will take, so it is the reverse of the status shown
    // beside it: a finished therapy offers "Возобновить".
    auto *toggle = textButton(finished ? QStringLiteral("Возобновить") : QStringLiteral("Завершить"), tone, status);
    toggle->setObjectName(QStringLiteral("statusButton"));
    toggle->setIcon(makeIcon(finished ? Icon::Refresh : Icon::Check, tone));
    connect(toggle, &QPushButton::clicked, this,
            [this] { startDetached(lcApp, toggleTherapyStatus(), QStringLiteral("Client feed status: ")); });
    sl->addWidget(toggle);
    // For an archived row the button is only hidden; toggleTherapyStatus() also checks m_writable
    // itself, since it is public and can be called without the button.
    toggle->setVisible(!archived);
    m_statusSlot->addWidget(status);

    // Personal data.
    const QDate today = m_services.now().date();
    auto *personal = new Card(column, Colors::card, 20);
    personal->setObjectName(QStringLiteral("personalCard"));
    auto *pl = new QVBoxLayout(personal);
    pl->setContentsMargins(16, 14, 16, 14);
    pl->setSpacing(10);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(iconLabel(Icon::Person, Colors::accent, 18, personal));
    head->addWidget(makeLabel(QStringLiteral("Личные данные"), TextStyle::noteStrong, Colors::text, personal), 1);
    auto *badge = makeLabel(clientAgeGroup(c, today), 10, QFont::Bold, Colors::accent, personal);
    badge->setObjectName(QStringLiteral("ageBadge"));
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 2px 8px; }")
                             .arg(cssColor(Colors::accent), cssColor(withAlpha(Colors::accent, 0.15))));
    head->addWidget(badge);
    pl->addLayout(head);
    // A missing value gives no link, and contactLine() then builds plain text that cannot be
    // tapped. This is decided on the stored value and not on the displayed text, so the fallback
    // "Не указан" can never become a telephone link.
    const auto linkTo = [](const QString &scheme, const std::optional<QString> &value) -> std::optional<QUrl> {
        if (!value)
            return std::nullopt;
        return contactUrl(scheme, *value);
    };
    pl->addWidget(contactLine(QStringLiteral("phoneLine"), Icon::Phone, c.phone.value_or(QStringLiteral("Не указан")),
                              linkTo(QStringLiteral("tel"), c.phone), personal));
    // The birth date is stored as text and shown unchanged, with the age label in brackets after
    // it. There is nothing to open here, hence the fixed nullopt.
    pl->addWidget(contactLine(QStringLiteral("birthLine"), Icon::Calendar,
                              c.dateOfBirth.value_or(QStringLiteral("Не указана")) + QStringLiteral(" (") +
                                  clientAgeLabel(c, today) + QStringLiteral(")"),
                              std::nullopt, personal));
    pl->addWidget(contactLine(QStringLiteral("emailLine"), Icon::Email, c.email.value_or(QStringLiteral("Не указан")),
                              linkTo(QStringLiteral("mailto"), c.email), personal));
    // Keeps the three lines at the top when the counts card beside this one is taller.
    pl->addStretch(1);
    m_personalSlot->addWidget(personal);

    // Missing and empty notes are treated alike: no card at all. A text of spaces is not empty and
    // does get one.
    if (c.notes && !c.notes->isEmpty()) {
        auto *notes = new Card(column, Colors::card, 16);
        notes->setObjectName(QStringLiteral("notesCard"));
        auto *nl = new QVBoxLayout(notes);
        nl->setContentsMargins(16, 14, 16, 14);
        nl->setSpacing(6);
        nl->addWidget(caption(QStringLiteral("ПРИМЕЧАНИЯ"), notes, kDimCaption));
        auto *text = makeLabel(*c.notes, TextStyle::body, withAlpha(Colors::text, 0.85), notes);
        // Without wrapping, the label would ask for the width of its longest line, and with the
        // horizontal bar switched off the rest could not be scrolled to.
        text->setWordWrap(true);
        nl->addWidget(text);
        m_notesSlot->addWidget(notes);
    }

    // Follows the same rule as the notes. The date of first contact is shown only inside this
    // card, so a client without a request shows no such date, even when one is stored.
    if (c.primaryRequest && !c.primaryRequest->isEmpty()) {
        auto *request = new Card(column, QColor(26, 31, 46), 16);
        request->setObjectName(QStringLiteral("requestCard"));
        auto *rl = new QVBoxLayout(request);
        rl->setContentsMargins(16, 14, 16, 14);
        rl->setSpacing(8);
        auto *rh = new QHBoxLayout;
        rh->setSpacing(8);
        rh->addWidget(iconLabel(Icon::Psychology, Colors::blue, 18, request));
        rh->addWidget(caption(QStringLiteral("ПЕРВИЧНЫЙ ЗАПРОС"), request, {.color = Colors::blue}), 1);
        if (c.firstContactDate) {
            auto *date = makeLabel(*c.firstContactDate, 11, QFont::Normal, Colors::blue, request);
            date->setObjectName(QStringLiteral("firstContact"));
            rh->addWidget(date);
        }
        rl->addLayout(rh);
        auto *text = makeLabel(*c.primaryRequest, TextStyle::body, Colors::text, request);
        text->setWordWrap(true);
        rl->addWidget(text);
        m_requestSlot->addWidget(request);
    }
}

// The counts and the history both come from m_sessions and are rebuilt together, so the number on
// the card cannot disagree with the rows below. The constructor calls this before anything was
// delivered, and until then the tab shows the text for no sessions.
void ClientFeedTab::rebuildSessionParts() {
    clearLayout(m_countsSlot);
    clearLayout(m_historySlot);
    QWidget *column = m_scroll->widget();
    const FeedCounts counts = feedCounts(m_sessions);

    auto *card = new Card(column, Colors::accent, 20);
    card->setObjectName(QStringLiteral("sessionsCard"));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(16, 10, 8, 14);
    cl->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->addWidget(makeLabel(QStringLiteral("Сеансы"), TextStyle::noteStrong, Colors::onAccent, card), 1);
    auto *summary = iconButton(Icon::Clipboard, Colors::onAccent, 20, QStringLiteral("Экспорт для супервизии"), card);
    summary->setObjectName(QStringLiteral("supervisionButton"));
    // Reads m_client at the time of the click, not of the build. That matters because setClient()
    // does not rebuild this card, and the export still gets the latest row.
    connect(summary, &QToolButton::clicked, this, [this] { openClientSupervision(this, m_services, m_client); });
    top->addWidget(summary);
    cl->addLayout(top);
    auto *count = makeLabel(QString::number(counts.sessions), 32, QFont::Bold, Colors::onAccent, card);
    count->setObjectName(QStringLiteral("sessionCount"));
    cl->addWidget(count);
    auto *completed = makeLabel(QStringLiteral("Завершено: ") + QString::number(counts.completed),
                                TextStyle::footnoteMedium, withAlpha(Colors::onAccent, 0.7), card);
    completed->setObjectName(QStringLiteral("completedCount"));
    cl->addWidget(completed);
    cl->addStretch(1);
    m_countsSlot->addWidget(card);

    if (m_sessions.isEmpty()) {
        auto *none =
            makeLabel(QStringLiteral("Сеансов еще нет"), TextStyle::body, withAlpha(Colors::text, 0.4), column);
        none->setObjectName(QStringLiteral("noSessions"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 12, 0, 12);
        m_historySlot->addWidget(none);
    } else {
        // The rows keep the order in which the list was delivered; nothing is sorted here.
        for (const db::Session &s : m_sessions) {
            // The tap handler gets a copy of the id. A reference to s would dangle, because the
            // next delivery replaces the whole m_sessions list.
            const qint64 id = s.id;
            m_historySlot->addWidget(sessionRow(s, [this, id] { openSession(id); }, column));
        }
    }
}

// Opens the workspace through an optional hook of the shell, with the message bar as the answer
// when none is installed.
void ClientFeedTab::openSession(qint64 sessionId) {
    if (const auto &open = m_services.shell->openSessionWorkspace)
        open(this, sessionId);
    else
        showMessageBar(this, notAvailableText(), BarColors::info, 3000);
}

// Writes the opposite of the current status and reports the outcome. It never changes m_client
// itself: after a failed write the tab still shows the old status, and after a good one the new
// status arrives through setClient().
QCoro::Task<void> ClientFeedTab::toggleTherapyStatus() {
    if (!m_writable)
        co_return;
    ScreenGuard guard(this);
    // Worked out before the wait and used for both the write and the message. By the time the
    // write returns, setClient() may already have put the new row into m_client, and toggling that
    // one would name the wrong step.
    const QString next = toggledTherapyStatus(m_client.therapyStatus);
    try {
        auto writing = m_services.repos.clients->updateTherapyStatus(m_client.id, next);
        co_await writing;
    } catch (const std::exception &e) {
        // The tab may have been closed during the write, so the error bar needs the guard just as
        // the message after the success does.
        if (guard)
            showErrorBar(this, QStringLiteral("Ошибка сохранения"), e);
        co_return;
    }
    if (!guard)
        co_return;
    // The block itself follows the card's watched row.
    showMessageBar(this,
                   next == db::TherapyStatus::completed ? QStringLiteral("Терапия успешно завершена")
                                             : QStringLiteral("Терапия возобновлена"),
                   Colors::card, 2000);
}

// Looks for a free time today and opens the booking with it, for this client. An exception from
// the search is not caught here; it leaves through the task.
QCoro::Task<void> ClientFeedTab::bookSessionFromCard() {
    if (!m_writable)
        co_return;
    ScreenGuard guard(this);
    // The id and the clock are read before the wait. One value of now gives both the day and the
    // moment passed to the search, so the two cannot fall on different days.
    const qint64 clientId = m_client.id;
    const QDateTime now = m_services.now();
    const QString today = formatDateKey(now.date());
    auto finding = schedule::findFreeSlots(*m_services.repos.schedule.get(), today, 50, now);
    const QStringList free = co_await finding;
    if (!guard)
        co_return;
    // The first free slot is proposed: a list of "10:00" and "11:00" gives "10:00". With no free
    // slot the booking still opens, at "12:00".
    const QString time = free.isEmpty() ? QStringLiteral("12:00") : free.first();
    if (const auto &open = m_services.shell->openBooking)
        open(this, today, time, db::EventType::client, clientId);
    else
        showMessageBar(this, notAvailableText(), BarColors::info, 3000);
}

} // namespace tz::clients
