/*
 * Builds the finance tab and feeds it from three watched queries: the period's totals, the live
 * clients and the sessions of the chosen category. Picking a period or category stores the choice,
 * blanks the outdated data, refreshes the widgets and restarts the streams that depend on it; the
 * start callbacks read the stored choice, so it must be set before a restart. Deliveries and
 * failures both update members that showSummary and showHistory turn into widgets. The history
 * comes in two stages, a short page and then the whole list, with a run counter that cancels the
 * second stage once the choice has changed.
 */
#include "finance/ui/financescreen.h"

#include "app/ui/card.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "app/ui/widgets.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/watchhookup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tz::finance {

namespace Colors = app::Colors;
using app::cssColor;
using app::appFont;
using app::withAlpha;

namespace {

// The strings are both the chip captions and the values compared with m_period. showSummary pairs
// chip i with label i, so the chips must be created in this order.
const QList<QString> &periodLabels() {
    static const QList<QString> labels{db::FinancePeriod::currentMonth, db::FinancePeriod::previousMonth,
                                       db::FinancePeriod::allTime};
    return labels;
}

// Held leaves the switch and takes the green below, as would a value outside the enum. With no
// default case, a compiler that checks switches can report a kind added later.
QColor kindColor(RowKind kind) {
    switch (kind) {
    case RowKind::Event:
        return Colors::purple;
    case RowKind::Planned:
        return Colors::accent;
    case RowKind::Canceled:
        return Colors::red;
    case RowKind::Held:
        break;
    }
    return Colors::green;
}

app::Icon kindIcon(RowKind kind) {
    switch (kind) {
    case RowKind::Event:
        return app::Icon::Masks;
    case RowKind::Planned:
        return app::Icon::History;
    case RowKind::Canceled:
        return app::Icon::Close;
    case RowKind::Held:
        break;
    }
    return app::Icon::CheckCircle;
}

QString chipStyle(bool selected) {
    return selected ? QStringLiteral("QPushButton { background: %1; color: black; font-weight: bold; border: none;"
                                     " border-radius: 8px; }")
                          .arg(cssColor(Colors::green))
                    : QStringLiteral("QPushButton { background: transparent; color: %1; border: none; }")
                          .arg(cssColor(withAlpha(Colors::text, 0.7)));
}

// The profit card's green gradient.
class GradientCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from corner to corner of the current rect, so it stretches with the
        // card when the layout resizes it.
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, QColor(6, 214, 160));
        g.setColorAt(1, QColor(4, 120, 90));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()), 20, 20);
    }
};

} // namespace

// ---- CategoryCard ------------------------------------------------------------------------------

CategoryCard::CategoryCard(const QString &category, const QString &title, const QColor &color, QWidget *parent)
    : QAbstractButton(parent), m_category(category), m_title(title), m_color(color) {
    setCursor(Qt::PointingHandCursor);
    // The width follows the grid column while the height stays at the hint of 104. The fixed
    // positions in paintEvent count on that height: the lowest line ends at 74 + 18 = 92.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(104);
}

void CategoryCard::setValues(const QString &value, const QString &line) {
    m_value = value;
    m_line = line;
    // update() only queues a repaint, so setValues followed by setSelected, as in showSummary,
    // normally costs one painting.
    update();
}

void CategoryCard::setSelected(bool on) {
    m_selected = on;
    update();
}

void CategoryCard::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on its path, so half a pixel comes off each side to keep the
    // outline inside the widget: at width 160 the path runs from 0.5 to 159.5 and the stroke from
    // 0 to 160.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_selected ? withAlpha(m_color, 0.5) : withAlpha(Colors::text, 0.08), 1));
    p.setBrush(m_selected ? withAlpha(m_color, 0.15) : Colors::card);
    p.drawRoundedRect(r, 16, 16);

    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QPointF(20, 22), 4, 4);
    p.setFont(appFont(12, QFont::Medium));
    p.setPen(m_selected ? m_color : QColor(158, 158, 158));
    p.drawText(QRectF(32, 12, width() - 44, 20), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    p.setFont(appFont(22, QFont::Bold));
    p.setPen(m_selected ? m_color : Colors::text);
    p.drawText(QRectF(16, 38, width() - 32, 32), Qt::AlignLeft | Qt::AlignVCenter, m_value);
    p.setFont(appFont(11));
    p.setPen(m_selected ? withAlpha(m_color, 0.7) : withAlpha(Colors::text, 0.4));
    p.drawText(QRectF(16, 74, width() - 32, 18), Qt::AlignLeft | Qt::AlignVCenter, m_line);
}

// ---- HistoryList -------------------------------------------------------------------------------

HistoryList::HistoryList(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Rows and clients are replaced together because the row texts are worked out from both at
// painting time, not stored.
void HistoryList::setRows(QList<db::FinanceHistoryRow> rows, const ClientMap &clients) {
    m_sessions = std::move(rows);
    m_clients = clients;
    // A press begun on the old rows must not become a tap on whichever row now lies at that place.
    m_pressed = -1;
    // This height is what makes the surrounding page scroll: 50 rows give 3600 pixels, an empty
    // list 0.
    setFixedHeight(sizeHint().height());
    update();
}

QSize HistoryList::sizeHint() const { return {320, int(m_sessions.size()) * kRowHeight}; }

QRect HistoryList::rowRect(int row) const { return {0, row * kRowHeight, width(), kRowHeight}; }

int HistoryList::rowAt(int y) const {
    // Division drops the fraction, so y = 150 falls in row 2. It also rounds towards zero, which
    // would turn y = -10 into row 0; hence the separate test of y below.
    const int row = y / kRowHeight;
    return y >= 0 && row < rowCount() ? row : -1;
}

void HistoryList::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only rows touching the exposed area are painted: for y from 100 to 299 these are rows 1 to
    // 4. With no rows, last is -1 and the loop does not run.
    const int first = std::max(0, event->rect().top() / kRowHeight);
    const int last = std::min(rowCount() - 1, event->rect().bottom() / kRowHeight);
    for (int i = first; i <= last; ++i) {
        const HistoryRowText t = text(i);
        const QColor color = kindColor(t.kind);
        // Taking 4.5 off the top and bottom leaves a card 63 high in a row of 72, with 9 pixels
        // between neighbours. rowAt still counts that gap as part of the row.
        const QRectF r = QRectF(rowRect(i)).adjusted(0.5, 4.5, -0.5, -4.5);
        p.setPen(QPen(withAlpha(Colors::text, 0.05), 1));
        p.setBrush(Colors::card);
        p.drawRoundedRect(r, 12, 12);

        const QRectF square(r.left() + 12, r.center().y() - 20, 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color, 0.15));
        p.drawRoundedRect(square, 10, 10);
        // The 22-pixel icon is centred in the 40-pixel square: (40 - 22) / 2 = 9. The device pixel
        // ratio keeps it sharp on dense screens.
        p.drawPixmap(QPointF(square.left() + 9, square.top() + 9),
                     app::iconPixmap(kindIcon(t.kind), color, 22, devicePixelRatioF()));

        const qreal textLeft = square.right() + 14;
        qreal trailing = 28;
        if (t.amount) {
            p.setFont(appFont(16, QFont::Bold));
            // The space kept at the right grows with the amount, so the text on the left gives way
            // to it. An amount 80 wide reserves 96, and its box of 82 ends 14 before the card's
            // edge.
            trailing = QFontMetricsF(p.font()).horizontalAdvance(*t.amount) + 16;
            p.setPen(color);
            p.drawText(QRectF(r.right() - trailing, r.top(), trailing - 14, r.height()),
                       Qt::AlignRight | Qt::AlignVCenter, *t.amount);
        } else {
            p.drawPixmap(
                QPointF(r.right() - 30, r.center().y() - 9),
                app::iconPixmap(app::Icon::ChevronRight, withAlpha(Colors::text, 0.3), 18, devicePixelRatioF()));
        }
        // What remains for the text after the icon, the reserved right side and a gap of 8. The
        // lines are elided to this width so they cannot run under the amount or chevron.
        const qreal textWidth = r.right() - trailing - textLeft - 8;
        const int lines = t.caseLine ? 3 : 2;
        // Half of a 19-pixel line is 9.5, so this centres the block: two lines start 19 above the
        // middle, three start 28.5 above and fill 57 of the card's 63.
        qreal y = r.center().y() - lines * 9.5;
        // Draws one line and moves y down for the next, so the calls must follow the order on
        // screen. The text is measured with the font it is drawn in, or the elision would be off.
        const auto line = [&](const QString &s, const QFont &f, const QColor &c) {
            p.setFont(f);
            p.setPen(c);
            p.drawText(QRectF(textLeft, y, textWidth, 19), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(f).elidedText(s, Qt::ElideRight, int(textWidth)));
            y += 19;
        };
        line(t.title, appFont(14, QFont::Bold), Colors::text);
        line(t.when, appFont(12), withAlpha(Colors::text, 0.5));
        if (t.caseLine)
            line(*t.caseLine, appFont(10, QFont::Bold), withAlpha(color, 0.7));
    }
}

void HistoryList::mousePressEvent(QMouseEvent *e) {
    // Another button stores -1, which also cancels a left press still under way.
    m_pressed = e->button() == Qt::LeftButton ? rowAt(e->position().toPoint().y()) : -1;
}

void HistoryList::mouseReleaseEvent(QMouseEvent *e) {
    const int row = rowAt(e->position().toPoint().y());
    // The pressed row is cleared before onTap runs, so nothing is left over if the tap replaces
    // the rows. Press and release must hit the same row; the row >= 0 test keeps two misses, both
    // -1, from matching and indexing outside the list.
    const int pressed = std::exchange(m_pressed, -1);
    if (e->button() == Qt::LeftButton && row >= 0 && row == pressed && onTap)
        onTap(m_sessions[row]); // a copy of the row: the tap may change the list
}

// ---- FinanceScreen -----------------------------------------------------------------------------

FinanceScreen::FinanceScreen(app::Repositories repos, app::Hooks<app::ShellHooks> shell, NowSource now, QWidget *parent)
    : QWidget(parent), m_repos(std::move(repos)), m_now(std::move(now)), m_shell(std::move(shell)),
      m_period(db::FinancePeriod::currentMonth), m_category(db::FinanceCategory::completed),
      m_historyLimit(db::kFinanceHistoryFirstPage) {
    setObjectName(QStringLiteral("FinanceScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *hl = new QVBoxLayout(header);
    hl->setContentsMargins(20, 20, 20, 12);
    hl->setSpacing(12);
    hl->addWidget(
        app::makeLabel(QStringLiteral("ФИНАНСОВАЯ АНАЛИТИКА"), app::TextStyle::noteStrong, Colors::green, header));
    auto *bar = new app::Card(header, Colors::card, 12);
    bar->setBorder(withAlpha(Colors::text, 0.1));
    bar->setFixedHeight(40);
    auto *chips = new QHBoxLayout(bar);
    chips->setContentsMargins(3, 3, 3, 3);
    chips->setSpacing(3);
    for (const QString &label : periodLabels()) {
        auto *chip = new QPushButton(label, bar);
        chip->setObjectName(QStringLiteral("periodChip"));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        chip->setFont(appFont(13, QFont::Medium));
        // The label is captured by value because the button outlives the loop variable.
        connect(chip, &QPushButton::clicked, this, [this, label] { selectPeriod(label); });
        chips->addWidget(chip, 1);
        m_chips << chip;
    }
    hl->addWidget(bar);
    outer->addWidget(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent: setWidget below hands the column to the scroll area, which then
    // owns it. The widget is resizable so that the column takes the viewport's width and the cards
    // and rows stretch with it.
    auto *column = new QWidget;
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(20, 8, 20, app::kFloatingButtonClearance);
    l->setSpacing(12);

    // The missing-cost warning: a tap lists the held sessions without a cost.
    m_warning = new QPushButton(column);
    m_warning->setObjectName(QStringLiteral("costWarning"));
    m_warning->setCursor(Qt::PointingHandCursor);
    m_warning->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 14px; }")
                                 .arg(cssColor(withAlpha(Colors::red, 0.12)), cssColor(withAlpha(Colors::red, 0.4))));
    auto *wl = new QHBoxLayout(m_warning);
    wl->setContentsMargins(14, 12, 14, 12);
    wl->setSpacing(12);
    auto *warnIcon = new QLabel(m_warning);
    warnIcon->setPixmap(app::iconPixmap(app::Icon::Warning, Colors::red, 22, devicePixelRatioF()));
    m_warningLabel = app::makeLabel(QString(), app::TextStyle::noteStrong, Colors::red, m_warning);
    m_warningLabel->setWordWrap(true);
    auto *warnChevron = new QLabel(m_warning);
    warnChevron->setPixmap(app::iconPixmap(app::Icon::ChevronRight, Colors::red, 18, devicePixelRatioF()));
    // The labels lie on top of the button and would otherwise receive the mouse themselves; with
    // this attribute a press on the icon or text reaches the button.
    for (QLabel *w : {warnIcon, m_warningLabel, warnChevron})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    wl->addWidget(warnIcon);
    wl->addWidget(m_warningLabel, 1);
    wl->addWidget(warnChevron);
    // A push button's size hint comes from its own text and icon, not from a layout placed inside
    // it, so the height has to be demanded here.
    m_warning->setMinimumHeight(56);
    connect(m_warning, &QAbstractButton::clicked, this, [this] { selectCategory(db::FinanceCategory::noCost); });
    l->addWidget(m_warning);

    // The profit card.
    auto *profit = new GradientCard(column);
    profit->setObjectName(QStringLiteral("profitCard"));
    auto *pl = new QVBoxLayout(profit);
    pl->setContentsMargins(20, 18, 20, 18);
    pl->setSpacing(4);
    pl->addWidget(app::makeLabel(QStringLiteral("ЧИСТАЯ ПРИБЫЛЬ"), app::TextStyle::footnoteStrong,
                                 withAlpha(Colors::text, 0.8), profit));
    m_profit = app::makeLabel(QString(), 34, QFont::Bold, Colors::text, profit);
    pl->addWidget(m_profit);
    pl->addSpacing(8);
    auto *split = new QHBoxLayout;
    // The value label is passed as a reference to the member pointer, so each call also fills in
    // m_income or m_expenses for showSummary.
    const auto side = [&](const QString &caption, QLabel *&value, Qt::Alignment align) {
        auto *box = new QVBoxLayout;
        box->setSpacing(2);
        auto *c = app::makeLabel(caption, 11, QFont::Medium, withAlpha(Colors::text, 0.75), profit);
        c->setAlignment(align);
        value = app::makeLabel(QString(), app::TextStyle::largeStrong, Colors::text, profit);
        value->setAlignment(align);
        box->addWidget(c);
        box->addWidget(value);
        split->addLayout(box, 1);
    };
    side(QStringLiteral("Доход (Приемы)"), m_income, Qt::AlignLeft);
    side(QStringLiteral("Расход (Проф)"), m_expenses, Qt::AlignRight);
    pl->addLayout(split);
    l->addWidget(profit);

    // The four category cards.
    auto *grid = new QGridLayout;
    grid->setSpacing(12);
    const struct {
        QString category, title;
        QColor color;
    } cards[] = {{db::FinanceCategory::completed, QStringLiteral("Приемы"), Colors::green},
                 {db::FinanceCategory::expenses, QStringLiteral("Расходы"), Colors::purple},
                 {db::FinanceCategory::planned, QStringLiteral("Ожидания"), Colors::accent},
                 {db::FinanceCategory::canceled, QStringLiteral("Упущено"), Colors::red}};
    // Fills the grid row by row: i = 2 goes to row 1, column 0. The missing-cost category has no
    // card here; only the warning selects it, and then no card is highlighted.
    for (int i = 0; i < 4; ++i) {
        auto *card = new CategoryCard(cards[i].category, cards[i].title, cards[i].color, column);
        card->setObjectName(QStringLiteral("categoryCard"));
        // The category is copied into the callback, since the cards array is gone once the
        // constructor returns.
        connect(card, &QAbstractButton::clicked, this, [this, c = cards[i].category] { selectCategory(c); });
        grid->addWidget(card, i / 2, i % 2);
        m_cards << card;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    l->addLayout(grid);

    l->addSpacing(8);
    m_caption = app::makeLabel(QString(), app::TextStyle::footnoteStrong, withAlpha(Colors::text, 0.6), column);
    l->addWidget(m_caption);
    m_empty = app::makeLabel(QStringLiteral("Записей в этой категории нет"), app::TextStyle::body,
                             withAlpha(Colors::text, 0.4), column);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(80);
    l->addWidget(m_empty);
    m_history = new HistoryList(column);
    m_history->setObjectName(QStringLiteral("financeHistory"));
    m_history->onTap = [this](const db::FinanceHistoryRow &s) { openSession(s); };
    l->addWidget(m_history);
    l->addStretch(1);
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);

    // Shows the empty state first. The widgets must all exist before the hookups below are
    // created, because these start at once and a failed start calls back immediately into
    // showSummary or showHistory.
    showSummary();
    showHistory();
    // Each stream starts again on the new repositories after a replaced database; a failing one
    // shows as the empty summary, history or client list.
    const db::ReplacementSource &replacements = m_repos.replacements;
    m_summaryHookup = db::keepWatching<db::FinanceSummary>(
        this,
        [this](QObject *parent) {
            // The date is read at every start, so a restart picks up a new month. Both bounds use
            // the same reading; two readings around midnight could mix two months. The bounds then
            // stay as they are until the next start.
            const QDate today = m_now().date();
            return m_repos.sessions->watchFinanceSummary(db::financePeriodStart(m_period, today),
                                                         db::financePeriodEnd(m_period, today), parent);
        },
        [this](db::FinanceSummary summary) {
            m_summary = std::move(summary);
            showSummary();
        },
        [this](const QString &text) {
            logLine(lcApp, QStringLiteral("Finance: ") + text);
            m_summary = {};
            showSummary();
        },
        replacements);
    m_clientsHookup = db::keepWatching<QList<db::Client>>(
        this,
        [this](QObject *parent) { return m_repos.clients->watchActiveClients(parent); },
        [this](const QList<db::Client> &clients) {
            // The map is rebuilt from nothing, so clients no longer in the delivery drop out.
            m_clients.clear();
            for (const db::Client &c : clients)
                m_clients.insert(c.id, c);
            // Clients and sessions may arrive in either order. Titles and case lines depend on the
            // map, so the rows are shown again whenever it changes.
            showHistory();
        },
        [this](const QString &text) {
            logLine(lcApp, QStringLiteral("Finance: ") + text);
            m_clients.clear();
            showHistory();
        },
        replacements);
    m_historyHookup = db::keepWatching<QList<db::FinanceHistoryRow>>(
        this,
        [this](QObject *parent) {
            // One row past the page tells whether more follow.
            const QDate today = m_now().date();
            // With a page of 50 this asks for 51 rows, and takeHistory cuts off the extra one. A
            // limit of -1 is passed on unchanged, not raised to 0.
            return m_repos.sessions->watchFinanceHistory(m_category, db::financePeriodStart(m_period, today),
                                                         db::financePeriodEnd(m_period, today), parent,
                                                         m_historyLimit < 0 ? -1 : m_historyLimit + 1);
        },
        [this](QList<db::FinanceHistoryRow> sessions) { takeHistory(std::move(sessions)); },
        [this](const QString &text) {
            logLine(lcApp, QStringLiteral("Finance: ") + text);
            m_sessions.clear();
            // Counts the empty list as final, so a timer left by an earlier page does not go on to
            // request the whole list.
            m_historyComplete = true;
            showHistory();
        },
        replacements);
}

void FinanceScreen::selectPeriod(const QString &period) {
    if (period == m_period)
        return;
    m_period = period;
    // The old figures are cleared before the restarts so they never stand under the newly chosen
    // period while the query runs. The clients do not depend on the period, so their stream keeps
    // running.
    m_summary = {};
    m_sessions.clear();
    showSummary();
    showHistory();
    m_summaryHookup->restart();
    restartHistory();
}

void FinanceScreen::selectCategory(const QString &category) {
    if (category == m_category)
        return;
    m_category = category;
    m_sessions.clear();
    // The totals cover every category, so their stream is not restarted. This call only moves the
    // card highlight and changes the caption.
    showSummary();
    showHistory();
    restartHistory();
}

void FinanceScreen::restartHistory() {
    // A new run number makes a second-stage timer of the previous choice do nothing. The limit
    // must be back at the first page before restart(), because the start callback reads it there.
    ++m_historyRun;
    m_historyLimit = db::kFinanceHistoryFirstPage;
    m_historyComplete = false;
    m_historyHookup->restart();
}

void FinanceScreen::takeHistory(QList<db::FinanceHistoryRow> rows) {
    // A full read is complete by definition; a page is complete if the extra row did not come.
    // With a page of 50, 50 rows are the whole history, while 51 mean that more follow.
    m_historyComplete = m_historyLimit < 0 || rows.size() <= m_historyLimit;
    if (!m_historyComplete) {
        // Drops the extra row, which was only asked for as a sign that more exist.
        rows.resize(m_historyLimit);
        // The whole list once the page is on screen; it keeps following the database from then on.
        QTimer::singleShot(0, this, [this, run = m_historyRun] {
            // By the time this runs the choice may have changed, or a later delivery may have
            // completed the list; either makes the full read pointless. With this as context
            // object, the timer does not fire after the screen is destroyed.
            if (run != m_historyRun || m_historyComplete)
                return;
            // The run number stays the same, as this continues the same choice. m_sessions is left
            // alone, so the first page remains visible until the full list replaces it.
            m_historyLimit = -1;
            m_historyHookup->restart();
        });
    }
    m_sessions = std::move(rows);
    showHistory();
}

// Redraws everything that depends on the period, the category or the totals. It reads only
// members, so it can be called before the first delivery, when it shows the default summary.
void FinanceScreen::showSummary() {
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setStyleSheet(chipStyle(periodLabels()[i] == m_period));
    const db::FinanceSummary &s = m_summary;
    m_warning->setVisible(s.noCostCount > 0);
    m_warningLabel->setText(noCostWarningText(s.noCostCount));
    m_profit->setText(rubles(s.profit));
    m_income->setText(rubles(s.income));
    m_expenses->setText(rubles(s.expenses));
    // Each card is recognised by its category, not its position. The last branch takes whatever is
    // left, which among the four cards is canceled.
    for (CategoryCard *card : m_cards) {
        const QString &c = card->category();
        if (c == db::FinanceCategory::completed)
            card->setValues(QString::number(s.completedCount), QStringLiteral("Ср. чек: ") + rubles(s.averageCheck));
        else if (c == db::FinanceCategory::expenses)
            card->setValues(rubles(s.expenses),
                            QStringLiteral("Проф. событий: ") + QString::number(s.professionalEventCount));
        else if (c == db::FinanceCategory::planned)
            card->setValues(rubles(s.plannedSum), QStringLiteral("Записей: ") + QString::number(s.plannedCount));
        else
            card->setValues(rubles(s.lostSum), QStringLiteral("Отмен: ") + QString::number(s.canceledCount));
        card->setSelected(c == m_category);
    }
    // The qualifier is needed: inside the class, the member historyCaption() without parameters
    // hides the free function of that name.
    m_caption->setText(finance::historyCaption(m_category));
}

void FinanceScreen::showHistory() {
    m_history->setRows(m_sessions, m_clients);
    // The list and the empty text share one condition, so exactly one of them is shown. While a
    // new choice is loading, that is the empty text.
    m_history->setVisible(!m_sessions.isEmpty());
    m_empty->setVisible(m_sessions.isEmpty());
}

void FinanceScreen::openSession(const db::FinanceHistoryRow &s) {
    const auto &open = m_shell->openSessionWorkspace;
    // The hook may be unset; the tap then shows a short notice instead of calling an empty
    // function, which would throw.
    if (open)
        open(this, s.id);
    else
        app::showMessageBar(this, app::notAvailableText(), app::BarColors::info, 3000);
}

bool FinanceScreen::hasDelivered() const {
    // Any stream that is absent after a failed start, or still waiting, makes the answer false.
    for (const db::WatchHookup *hookup : {m_summaryHookup, m_historyHookup, m_clientsHookup})
        if (!hookup || !hookup->current() || !hookup->current()->hasDelivered())
            return false;
    // A first page alone does not count: the history is delivered only when no second stage is
    // due.
    return m_historyComplete;
}

// isHidden() reports the warning's own state. isVisible() would also be false while the screen
// itself has not been shown, and the text would be lost.
QString FinanceScreen::warningText() const { return !m_warning->isHidden() ? m_warningLabel->text() : QString(); }
QString FinanceScreen::historyCaption() const { return m_caption->text(); }
QString FinanceScreen::emptyText() const { return m_empty->text(); }
bool FinanceScreen::isHistoryEmptyShown() const { return !m_empty->isHidden(); }
QString FinanceScreen::profitText() const { return m_profit->text(); }
QString FinanceScreen::incomeText() const { return m_income->text(); }
QString FinanceScreen::expensesText() const { return m_expenses->text(); }

} // namespace tz::finance
