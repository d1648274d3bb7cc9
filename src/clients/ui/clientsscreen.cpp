/*
 * Shows the list of clients under a greeting, a summary card, two rows of filter chips and a
 * search field. The status filter is part of the database query, so changing it restarts the
 * watch; the age group and the search text are applied in memory to the delivered rows. m_clients
 * is a shared read-only snapshot, null until the first delivery or failure, and the filters only
 * pick row numbers in it. The watches are started before the widgets exist, so what they call has
 * to allow for that.
 */
#include "clients/ui/clientsscreen.h"

#include "app/ui/card.h"
#include "app/ui/helphint.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "clients/clientfilters.h"
#include "clients/ui/clienttiles.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/watchhookup.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::clients {

using namespace tz::app;

namespace {

// A square (or round) avatar with initials in a colour.
class InitialsAvatar : public QWidget {
public:
    // A radius of half the size makes a circle, as the header does with 48 and 24; a smaller one
    // makes a rounded square. The initials are painted and not held by a label, so they are also
    // set as the accessible name for screen readers.
    InitialsAvatar(const QString &text, const QColor &color, int size, int radius, QColor fill, QColor border,
                   QWidget *parent)
        : QWidget(parent), m_text(text), m_color(color), m_radius(radius), m_fill(fill), m_border(border) {
        setFixedSize(size, size);
        setAccessibleName(text);
    }
    QString text() const { return m_text; }
    // Changes the painted text and the accessible name together. An unchanged text causes no
    // repaint.
    void setText(const QString &text) {
        if (text == m_text)
            return;
        m_text = text;
        setAccessibleName(text);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Only the background comes from the stored picture. The initials are drawn live on top,
        // so a new text needs no new picture.
        p.drawPixmap(0, 0, shape(devicePixelRatioF()));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(m_color);
        p.setFont(appFont(16, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    // The rounded square drawn once: antialiased at this size it is a fill the window's drawing
    // would hand to the drawing pool on every paint. Laid over the page it gives the same pixels.
    QPixmap shape(qreal dpr) const {
        // The key has to hold everything that changes the picture: width, radius, fill and border.
        // An attribute that affected the drawing but was left out would let two different avatars
        // share one picture. The initials and their colour are left out because they are not part
        // of it.
        const QString key =
            QStringLiteral("initials:%1:%2:%3:%4").arg(width()).arg(m_radius).arg(m_fill.rgba()).arg(m_border.rgba());
        return drawnOnce(key, size(), dpr, Qt::transparent, [this](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            // A border with alpha 0 means no outline at all; the header's avatar uses this.
            p.setPen(m_border.alpha() ? QPen(m_border, 1) : Qt::NoPen);
            p.setBrush(m_fill);
            // The inset of half a pixel keeps a line one pixel wide inside the widget: at size 48
            // the edge runs from 0.5 to 47.5, so the line covers 0 to 1 and 47 to 48 and nothing
            // is cut off.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
        });
    }

    QString m_text;
    QColor m_color;
    int m_radius;
    QColor m_fill;
    QColor m_border;
};

// The summary's ring around the people icon: full when there is at least one client.
class SummaryRing : public QWidget {
public:
    SummaryRing(bool full, QWidget *parent) : QWidget(parent), m_full(full) {
        setFixedSize(64, 64);
        // Promises Qt that every pixel is painted here, so the background is not drawn first. This
        // holds because the picture fills the whole 64 by 64 square with the card's colour; a
        // transparent picture would leave stale pixels behind.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setFull(bool full) {
        if (full == m_full)
            return;
        m_full = full;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.drawPixmap(0, 0, picture(m_full, devicePixelRatioF()));
    }

private:
    // Drawn once on the card's amber, which fills the ring's whole square: an antialiased ring of
    // this size is a fill the window's drawing would hand to the drawing pool on every paint.
    static QPixmap picture(bool full, qreal dpr) {
        // Whether the ring is full is the only thing that varies, so it is all the key needs; the
        // size and the colours are constants.
        return drawnOnce(QStringLiteral("ring:%1").arg(int(full)), QSize(64, 64), dpr, Colors::accent,
                         [full, dpr](QPainter &p) {
                             p.setRenderHint(QPainter::Antialiasing);
                             // The pen is 4 wide and centred on the edge, so with an inset of 3
                             // the stroke covers 1 to 5 on the left and 59 to 63 on the right and
                             // stays within the 64 pixels.
                             const QRectF r = QRectF(0, 0, 64, 64).adjusted(3, 3, -3, -3);
                             p.setPen(QPen(withAlpha(Colors::onAccent, 0.12), 4));
                             p.drawEllipse(r);
                             // The faint track is drawn in either case; the full ring is laid
                             // exactly over it.
                             if (full) {
                                 p.setPen(QPen(Colors::onAccent, 4));
                                 p.drawEllipse(r);
                             }
                             // The icon is centred: (64 - 24) / 2 = 20.
                             p.drawPixmap(20, 20, iconPixmap(Icon::People, Colors::onAccent, 24, dpr));
                         });
    }

    bool m_full;
};

// A row of equally wide chips with one marked as selected. The look is fixed while the bar is
// being built and nothing changes it afterwards, so the screen replaces the whole bar after a
// choice.
QWidget *chipBar(const QStringList &labels, const QString &selected, int pixelSize, double unselectedOpacity,
                 std::function<void(const QString &)> onTap, QWidget *parent) {
    auto *bar = new Card(parent, QColor(0, 0, 0), 14);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(4);
    for (const QString &label : labels) {
        auto *chip = new QPushButton(label, bar);
        const bool on = label == selected;
        chip->setCheckable(true);
        chip->setChecked(on);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(appFont(pixelSize, on ? QFont::Bold : QFont::Normal));
        chip->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 8px 4px;"
                                           " background: %1; color: %2; }")
                                .arg(on ? cssColor(QColor(58, 60, 66)) : QStringLiteral("transparent"),
                                     cssColor(on ? Colors::accent : withAlpha(Colors::text, unselectedOpacity))));
        // Both the callback and the label are copied, since the loop's reference and the
        // function's parameters are gone when the click comes.
        QObject::connect(chip, &QPushButton::clicked, bar, [onTap, label] { onTap(label); });
        l->addWidget(chip, 1);
    }
    return bar;
}

} // namespace

// Turns the label shown on a chip into the status that the repository filters by, so the screen
// itself stores nothing but the label.
db::Watch<QList<db::ClientWithCounts>> *watchClientsForFilter(db::ClientRepository &clients, const QString &statusLabel,
                                                              QObject *parent) {
    return clients.watchClientsWithCounts(therapyStatusForFilter(statusLabel), parent);
}

namespace {

// Only a missing name falls back; a blank one stays and gets the "TR" avatar.
QString welcomeName(const std::optional<QString> &therapistName) {
    // An empty text counts as missing too. A name of spaces is kept, since isEmpty() looks only at
    // the length.
    return therapistName && !therapistName->isEmpty() ? *therapistName : QStringLiteral("Терапевт");
}

// The fallback name passes through here as well, so "TR" appears only when nameInitials() finds
// nothing to take, as with a blank name.
QString welcomeInitials(const QString &name) {
    const QString initials = nameInitials(name);
    return initials.isEmpty() ? QStringLiteral("TR") : initials;
}

} // namespace

// The object names given here are used by the code: rebuildHeader() finds the avatar and the name
// label by them, so a name changed here has to be changed there too.
QWidget *buildWelcomeHeader(const std::optional<QString> &therapistName, QWidget *parent) {
    const QString name = welcomeName(therapistName);
    const QString initials = welcomeInitials(name);
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("welcomeHeader"));
    auto *l = new QHBoxLayout(header);
    l->setContentsMargins(24, 16, 16, 8);
    l->setSpacing(14);
    auto *avatar =
        new InitialsAvatar(initials, Colors::accent, 48, 24, withAlpha(Colors::accent, 0.2), Qt::transparent, header);
    avatar->setObjectName(QStringLiteral("therapistAvatar"));
    l->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(makeLabel(QStringLiteral("Добро пожаловать,"), TextStyle::note, withAlpha(Colors::text, 0.6)));
    auto *nameLabel = new ElidedLabel(name, 1, header);
    styleLabel(nameLabel, 16, QFont::Bold);
    nameLabel->setObjectName(QStringLiteral("therapistName"));
    texts->addWidget(nameLabel);
    l->addLayout(texts, 1);
    l->addWidget(new HelpHintButton(QStringLiteral("assets/help/clients.md"), QStringLiteral("Электронная картотека"),
                                    QStringLiteral("Здесь вы управляете досье ваших клиентов. Закрепляйте, ищите и "
                                                   "архивируйте записи коллег по терапии."),
                                    Icon::HelpOutline, header));
    return header;
}

// Both filters start at kAllLabel, and they have to be set before the client watch below, whose
// query reads the status filter.
ClientsScreen::ClientsScreen(app::Repositories repos, app::Hooks<app::ShellHooks> shell, NowSource now, QWidget *parent)
    : QWidget(parent), m_repos(std::move(repos)), m_shell(std::move(shell)), m_now(std::move(now)),
      m_statusFilter(kAllLabel), m_ageFilter(kAllLabel) {
    // The reads start first: the database answers while the page is being built. Deliveries come
    // through the event loop, after the constructor.
    db::keepWatching<std::optional<db::TherapistProfileData>>(
        this, [profiles = m_repos.profiles](QObject *parent) { return profiles->watchProfile(parent); },
        [this](const std::optional<db::TherapistProfileData> &row) {
            // No profile row and a row without a usable name end the same way, with the fallback
            // name in the header.
            m_profileName = row ? std::optional<QString>(row->fullName) : std::nullopt;
            rebuildHeader();
        },
        [](const QString &text) { logLine(lcApp, QStringLiteral("Clients tab profile: ") + text); },
        m_repos.replacements);
    // This hookup is kept because setStatusFilter() restarts it, while the profile's is never
    // restarted. The opening lambda reads m_statusFilter each time it runs and not once when it is
    // created, and that is how a restart picks up the new filter.
    m_clientHookup = db::keepWatching<QList<db::ClientWithCounts>>(
        this, [this](QObject *parent) { return watchClientsForFilter(*m_repos.clients.get(), m_statusFilter, parent); },
        [this](QList<db::ClientWithCounts> clients) {
            // Each delivery makes a new list instead of changing the old one, so a holder of the
            // previous snapshot never sees it change.
            m_clients = std::make_shared<const QList<db::ClientWithCounts>>(std::move(clients));
            rebuildSummary();
            rebuildList();
        },
        // A query that fails or cannot start shows the empty list.
        [this](const QString &text) {
            logLine(lcApp, QStringLiteral("Clients tab: ") + text);
            // An empty list and not null: null means "still loading" and would leave the spinner
            // turning after the failure.
            m_clients = std::make_shared<const QList<db::ClientWithCounts>>();
            if (!m_list)
                return; // failed at its start: the page below shows the empty list
            rebuildSummary();
            rebuildList();
        },
        m_repos.replacements);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_headerSlot = addSlot(outer);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    // Typing changes only the list's height: the rest of the page need not be repainted for it.
    column->setAttribute(Qt::WA_StaticContents);
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(24, 8, 24, 0);
    l->setSpacing(16);
    m_summarySlot = addSlot(l);
    m_statusSlot = addSlot(l);
    m_ageSlot = addSlot(l);

    auto *searchBox = new Card(column, Colors::card, 14);
    auto *sl = new QHBoxLayout(searchBox);
    sl->setContentsMargins(14, 4, 6, 4);
    auto *icon = new QLabel(searchBox);
    icon->setPixmap(iconPixmap(Icon::Search, withAlpha(Colors::text, 0.5), 20, devicePixelRatioF()));
    sl->addWidget(icon);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("clientSearch"));
    m_search->setPlaceholderText(QStringLiteral("Поиск по ФИО..."));
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; padding: 8px 4px; }"));
    sl->addWidget(m_search, 1);
    m_clear = iconButton(Icon::Close, withAlpha(Colors::text, 0.6), 18, QStringLiteral("Очистить"), searchBox);
    m_clear->setVisible(false);
    sl->addWidget(m_clear);
    l->addWidget(searchBox);
    // The text has to be stored before applyListFilter(), which reads m_searchText and not the
    // field.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchText = text;
        m_clear->setVisible(!text.isEmpty());
        applyListFilter();
    });
    // Clearing the field emits textChanged like typing does, so the handler above resets the
    // filter and hides this button without further code.
    connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);

    l->addWidget(makeLabel(QStringLiteral("СПИСОК КЛИЕНТОВ"), TextStyle::caption, withAlpha(Colors::text, 0.5)));
    m_listSlot = addSlot(l);
    auto *loadingRow = new QHBoxLayout;
    // The slot holds the spinner, the empty text and the tile list at the same time. rebuildList()
    // and applyListFilter() switch their visibility so that one of the three shows.
    m_loading = new QWidget(column);
    m_loading->setLayout(loadingRow);
    loadingRow->addStretch();
    loadingRow->addWidget(new Spinner(28, Colors::accent, 3, m_loading));
    loadingRow->addStretch();
    m_listSlot->addWidget(m_loading);
    m_emptyText = makeLabel(QString(), TextStyle::body, withAlpha(Colors::text, 0.4), column);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setContentsMargins(0, 32, 0, 0);
    m_listSlot->addWidget(m_emptyText);
    m_list = new ClientTileList(column);
    m_list->setObjectName(QStringLiteral("clientTiles"));
    m_list->setOnTap([this](const db::Client &client) { openClient(client); });
    m_listSlot->addWidget(m_list);
    l->addSpacing(kFloatingButtonClearance);
    l->addStretch(1);
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);

    // Gives the page its first state before any delivery: the fallback name and the spinner, or
    // the empty list if the client query failed at its start. The chips show the initial filters.
    rebuildHeader();
    rebuildSummary();
    rebuildChips();
    rebuildList();
}

// The new label has to be stored before restart(), since the query reads it then. m_clients is not
// reset, so the previous rows stay on the page, without a spinner, until the new query delivers.
void ClientsScreen::setStatusFilter(const QString &label) {
    if (label == m_statusFilter)
        return;
    m_statusFilter = label;
    rebuildChips();
    rebuildSummary();
    m_clientHookup->restart();
}

// The age group is matched in memory, so neither a new query nor a new list is needed, only
// another choice among the rows already there.
void ClientsScreen::setAgeFilter(const QString &label) {
    if (label == m_ageFilter)
        return;
    m_ageFilter = label;
    rebuildChips();
    applyListFilter();
}

// Returns positions in m_clients, in the delivered order: if the second and fourth of five clients
// match, the result is 1 and 3. They are valid only for the current snapshot and have to be worked
// out again after each delivery. Before the first one the result is empty.
std::vector<int> ClientsScreen::shownRows() const {
    std::vector<int> rows;
    if (!m_clients)
        return rows;
    // Taken once for the whole loop, so all rows are matched against the same day.
    const QDate today = m_now().date();
    for (int i = 0; i < m_clients->size(); ++i) {
        if (matchesClientFilters(m_clients->at(i), m_searchText, m_ageFilter, today))
            rows.push_back(i);
    }
    return rows;
}

QList<db::ClientWithCounts> ClientsScreen::shownClients() const {
    QList<db::ClientWithCounts> shown;
    // With no snapshot yet there are no rows, so the null pointer is never followed.
    for (int row : shownRows())
        shown.append(m_clients->at(row));
    return shown;
}

// Builds the header on the first call and from then on only changes its name and initials.
void ClientsScreen::rebuildHeader() {
    // The same header takes a new name in place: a delivered profile builds nothing.
    if (m_header) {
        const QString name = welcomeName(m_profileName);
        // InitialsAvatar has no Q_OBJECT, so findChild() cannot search for its type. It is looked
        // up as a plain widget by its object name and cast, which holds only as long as that name
        // belongs to an InitialsAvatar.
        static_cast<InitialsAvatar *>(m_header->findChild<QWidget *>(QStringLiteral("therapistAvatar")))
            ->setText(welcomeInitials(name));
        m_header->findChild<ElidedLabel *>(QStringLiteral("therapistName"))->setFullText(name);
        return;
    }
    m_header = buildWelcomeHeader(m_profileName, this);
    m_headerSlot->addWidget(m_header);
}

// Called for a new delivery, a failed query and another status chip. The block below runs once;
// the lines after it run on each call and set everything that can change.
void ClientsScreen::rebuildSummary() {
    // Built once; a delivery or another status chip changes its texts and its ring.
    if (!m_summary) {
        auto *card = new Card(this, Colors::accent, 24);
        card->setObjectName(QStringLiteral("summaryCard"));
        auto *l = new QHBoxLayout(card);
        l->setContentsMargins(24, 20, 20, 20);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        m_summaryStatus = makeLabel(QString(), TextStyle::footnoteStrong, withAlpha(Colors::onAccent, 0.6));
        texts->addWidget(m_summaryStatus);
        m_total = makeLabel(QString(), 26, QFont::Bold, Colors::onAccent);
        m_total->setObjectName(QStringLiteral("totalLabel"));
        texts->addWidget(m_total);
        texts->addWidget(makeLabel(QStringLiteral("Песочная терапия Tiderest"), TextStyle::footnote,
                                   withAlpha(Colors::onAccent, 0.6)));
        l->addLayout(texts, 1);
        m_ring = new SummaryRing(false, card);
        l->addWidget(m_ring);
        m_summarySlot->addWidget(card);
        m_summary = card;
    }
    m_summaryStatus->setText(m_statusFilter.toUpper());
    m_total->setText(QStringLiteral("Всего: ") + QString::number(totalCount()));
    // The cast holds because the block above is where m_ring is set, to a SummaryRing.
    auto *ring = static_cast<SummaryRing *>(m_ring);
    ring->setFull(totalCount() > 0);
    // The object name follows the state, so the ring can be told apart from outside without
    // reading its private flag.
    ring->setObjectName(totalCount() > 0 ? QStringLiteral("ringFull") : QStringLiteral("ringEmpty"));
}

// Has to run after each change of a filter, because a bar cannot move its mark. Both bars are
// built again, the one whose filter did not change with the same selection as before.
void ClientsScreen::rebuildChips() {
    clearLayout(m_statusSlot);
    clearLayout(m_ageSlot);
    m_statusSlot->addWidget(chipBar(statusFilterLabels(), m_statusFilter, 13, 0.54,
                                    [this](const QString &label) { setStatusFilter(label); }, this));
    m_ageSlot->addWidget(chipBar(ageFilterLabels(), m_ageFilter, 11, 0.38,
                                 [this](const QString &label) { setAgeFilter(label); }, this));
}

// The list is handed over before the filter runs, because the row numbers from applyListFilter()
// refer to that list. The constructor can call this while m_clients is still null, so setClients()
// has to accept a null list.
void ClientsScreen::rebuildList() {
    m_loading->setVisible(!m_clients);
    m_list->setClients(m_clients, m_now().date());
    applyListFilter();
}

void ClientsScreen::applyListFilter() {
    // While loading, neither the list nor the empty text may show, otherwise "Список пуст" would
    // appear before anything was read.
    if (!m_clients) {
        m_emptyText->hide();
        m_list->hide();
        return;
    }
    std::vector<int> rows = shownRows();
    // Has to be read before the move in the next line, after which the content of rows can no
    // longer be relied on.
    const bool any = !rows.empty();
    m_list->setShownRows(std::move(rows));
    m_list->setVisible(any);
    m_emptyText->setText(m_searchText.isEmpty() ? QStringLiteral("Список пуст. Нажмите \"+\" для добавления.")
                                                : QStringLiteral("Клиенты не найдены"));
    m_emptyText->setVisible(!any);
}

// The shell's hook opens the card. The signal is sent in either case, even when there was no hook
// and only the message bar appeared.
void ClientsScreen::openClient(const db::Client &client) {
    if (const auto &open = m_shell->openClientCard)
        open(this, client.id);
    else
        showMessageBar(this, notAvailableText(), BarColors::info, 3000);
    emit clientOpened(client);
}

} // namespace tz::clients
