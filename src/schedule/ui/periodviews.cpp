/*
 * Builds the quarter and year pages of the schedule and paints the widgets they are made of. Each
 * builder reads the selected date once, lays out its widgets with zero figures, then starts a
 * session watch whose deliveries are folded into totals and pushed into a month card or the
 * density map. A click on a month writes its first day to the shared ScheduleState and then
 * switches the screen to the month view, while holding a month card opens weekend planning.
 * Callbacks hold the screen through a QPointer but the state by plain reference, so the state has
 * to outlive the pages.
 */
#include "schedule/ui/periodviews.h"

#include "schedule/schedulestate.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/weekendplanning.h"

#include "app/ui/icons.h"
#include "app/ui/pickers.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "database/schedulerepository.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::schedule {

using namespace tz::app;

namespace {

// The not cancelled sessions between two dates, delivered to `onData` (an empty list on failure).
void watchSessions(QObject *owner, const app::Repositories &repos, const QString &from, const QString &to,
                   std::function<void(const QList<db::Session> &)> onData) {
    const auto repo = repos.schedule.find();
    // With no repository `onData` is not called at all, not even with an empty list. Callers
    // therefore have to draw their empty state themselves before they start the watch.
    if (!repo)
        return;
    // The owner is handed to the watch and is also the context of both connections, so destroying
    // the owner ends the callbacks. Pass the widget whose children `onData` touches.
    auto *w = repo->watchSessionsBetween(from, to, owner);
    QObject::connect(w, &db::WatchBase::delivered, owner, [w, onData] { onData(w->value()); });
    // A failure replaces whatever was shown before: the figures fall back to zero and the error
    // text is dropped.
    QObject::connect(w, &db::WatchBase::failed, owner, [onData](const QString &) { onData({}); });
}

// Adds to the style that makeLabel set instead of replacing it. Calling setStyleSheet on the
// result discards both parts, so code that restyles such a label must repeat the border and
// background rules if it still wants them.
QLabel *plainLabel(const QString &text, int size, QFont::Weight weight, const QColor &color, QWidget *parent) {
    QLabel *l = makeLabel(text, size, weight, color, parent);
    l->setStyleSheet(l->styleSheet() + QStringLiteral(" border: none; background: transparent;"));
    return l;
}

// Fills `view` with a borderless scroll area and hands back, through `column`, the layout of the
// widget inside it. Page content goes into `column`; the layout of `view` itself holds nothing but
// the scroll area.
QScrollArea *scrollingBody(QWidget *view, QVBoxLayout *&column) {
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(view);
    // Lets the inner widget follow the viewport's width. The horizontal scroll bar is off, so
    // without this the cards would not stretch with the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 12, 20, kFloatingButtonClearance);
    column->setSpacing(12);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return scroll;
}

// Opens a month in the month view (quarter cards and density cells).
void openMonth(QPointer<ScheduleScreen> screen, ScheduleState &state, int year, int month) {
    // The date is set before the mode, so the chosen month is already in the state when
    // setViewMode runs. The screen is checked only afterwards, which also covers it going away
    // during the state change.
    state.setSelectedDate(QDateTime(QDate(year, month, 1), QTime(0, 0)));
    if (screen)
        screen->setViewMode(kModeMonth);
}

// A thin bar of the completion share.
class ProgressBar : public QWidget {
public:
    explicit ProgressBar(QWidget *parent) : QWidget(parent) { setFixedHeight(6); }
    void setValue(qreal v) {
        // Clamping keeps the green fill inside the track even for a share below 0 or above 1.
        m_value = std::clamp(v, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Colors::text, 0.08));
        // The radius of 3 is half the fixed height of 6, which gives the bar fully round ends.
        p.drawRoundedRect(rect(), 3, 3);
        p.setBrush(Colors::green);
        p.drawRoundedRect(QRectF(0, 0, width() * m_value, height()), 3, 3);
    }

private:
    qreal m_value = 0;
};

// The colour key between the "min" and "max" captions of the year page: five 8-pixel squares, one
// every 10 pixels, in green of opacity 0.1, 0.3, 0.5, 0.7 and 0.9. It shows a fixed scale and
// takes no data from the map.
class DensityLegend : public QWidget {
public:
    explicit DensityLegend(QWidget *parent) : QWidget(parent) { setFixedSize(5 * 10, 10); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        for (int i = 0; i < 5; ++i)
            p.fillRect(QRectF(1 + i * 10, 1, 8, 8), withAlpha(Colors::green, 0.1 + 0.2 * i));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

ShimmerText::ShimmerText(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(color.isValid() ? color : Colors::text) {
    // The text is painted by hand rather than held by a label, so assistive tools get it from
    // here.
    setAccessibleName(text);
    const int ms = Motion::scaled(3000);
    // When the scaled duration is not positive, no animation is created: m_animation stays null
    // and the phase stays 0.
    if (ms > 0) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->setDuration(ms);
        // A loop count of -1 repeats until the animation is destroyed together with this widget,
        // its parent.
        m_animation->setLoopCount(-1);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_phase = v.toReal();
            update();
        });
        m_animation->start();
    }
}

QSize ShimmerText::sizeHint() const {
    const QFontMetrics fm(m_font);
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
}

void ShimmerText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box = rect();
    // The accent multiplies the text's own colour where the band passes.
    const QColor band(m_color.red() * Colors::teal.red() / 255, m_color.green() * Colors::teal.green() / 255,
                      m_color.blue() * Colors::teal.blue() / 255, m_color.alpha());
    // The gradient runs from corner to corner of the widget, which makes the band slanted rather
    // than upright.
    QLinearGradient g(box.topLeft(), box.bottomRight());
    // Gradient stops must lie within 0..1, and here they may never step backwards. Near the ends
    // the band is cut off: phase 0.05 gives stops 0, 0, 0.05, 0.15, 1, and phase 0.95 gives 0,
    // 0.85, 0.95, 1, 1. A stop set again at the same position replaces the earlier colour.
    qreal last = 0;
    auto stop = [&](qreal at, const QColor &c) {
        last = std::max(last, std::clamp(at, 0.0, 1.0));
        g.setColorAt(last, c);
    };
    stop(0, m_color);
    stop(m_phase - 0.1, m_color);
    stop(m_phase, band);
    stop(m_phase + 0.1, m_color);
    stop(1, m_color);
    p.setFont(m_font);
    // Text takes its fill from the pen, so the gradient has to be the pen's brush; the painter's
    // own brush would have no effect on it.
    p.setPen(QPen(QBrush(g), 1));
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

// ---------------------------------------------------------------------------------------------

QuarterMonthCard::QuarterMonthCard(int month, bool current, QWidget *parent) : QFrame(parent), m_month(month) {
    // The style sheet below selects by this name, which keeps the background and border on the
    // card and off its child labels. The two strings must stay equal.
    setObjectName(QStringLiteral("quarterMonthCard"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(app::russianMonthName(month));
    setStyleSheet(QStringLiteral("#quarterMonthCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(cssColor(current ? withAlpha(Colors::accent, 0.06) : Colors::card),
                           cssColor(current ? Colors::accent : withAlpha(Colors::text, 0.08))));
    m_hold = new QTimer(this);
    m_hold->setSingleShot(true);
    m_hold->setInterval(kLongPressMs);
    connect(m_hold, &QTimer::timeout, this, [this] {
        // Set before the signal goes out, so a release handled while a slot is still running
        // already counts as the end of a hold and not as a click.
        m_held = true;
        emit longPressed(m_month);
    });

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(10);
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new ShimmerText(app::russianMonthName(month), appFont(18, QFont::Bold),
                                   current ? Colors::accent : Colors::text, this));
    if (current) {
        auto *badge = plainLabel(QStringLiteral("сейчас"), 11, QFont::Bold, Qt::black, this);
        badge->setObjectName(QStringLiteral("currentBadge"));
        // Replaces the style from plainLabel entirely; the badge needs its own background and text
        // colour.
        badge->setStyleSheet(
            QStringLiteral("background: %1; color: black; border-radius: 6px; padding: 1px 6px;").arg(cssColor(Colors::accent)));
        top->addWidget(badge);
    }
    top->addStretch();
    auto *arrow = new QLabel(this);
    arrow->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    arrow->setPixmap(iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.54), 20, devicePixelRatioF()));
    top->addWidget(arrow);
    col->addLayout(top);

    auto *progress = new ProgressBar(this);
    // Kept as a plain QWidget pointer because ProgressBar is local to this source file. setFigures
    // casts it back, so nothing but a ProgressBar may be stored here.
    m_progress = progress;
    col->addWidget(progress);

    auto *figures = new QHBoxLayout;
    figures->setSpacing(8);
    // Builds one column, a caption over a value, and stores the value label in the member passed
    // by reference. The equal stretch gives the four columns the same share of the width.
    auto figure = [&](const QString &caption, QLabel *&value) {
        auto *cell = new QVBoxLayout;
        cell->setSpacing(2);
        cell->addWidget(plainLabel(caption, 11, QFont::Normal, withAlpha(Colors::text, 0.54), this));
        value = plainLabel(QStringLiteral("0"), 16, QFont::Bold, Colors::text, this);
        cell->addWidget(value);
        figures->addLayout(cell, 1);
    };
    figure(QStringLiteral("Всего"), m_total);
    figure(QStringLiteral("Проведено"), m_completed);
    figure(QStringLiteral("Планируется"), m_planned);
    figure(QStringLiteral("Выручка"), m_revenue);
    m_total->setObjectName(QStringLiteral("total"));
    m_completed->setObjectName(QStringLiteral("completed"));
    m_planned->setObjectName(QStringLiteral("planned"));
    m_revenue->setObjectName(QStringLiteral("revenue"));
    col->addLayout(figures);

    m_empty = plainLabel(QStringLiteral("Записей нет · зажмите для планирования"), 12, QFont::Normal,
                         withAlpha(Colors::text, 0.38), this);
    QFont italic = m_empty->font();
    italic.setItalic(true);
    m_empty->setFont(italic);
    col->addWidget(m_empty);
    // Has to come after all the labels and the bar exist, since setFigures touches each of them.
    // It puts the card into its empty state until the first delivery.
    setFigures({});
}

void QuarterMonthCard::setFigures(const MonthFigures &f) {
    m_figures = f;
    // `completion` is a percentage while the bar takes a share: 75 becomes 0.75.
    static_cast<ProgressBar *>(m_progress)->setValue(f.completion / 100.0);
    // The bar and the planning hint take turns: a month with sessions shows the bar, a month with
    // none shows the hint.
    m_progress->setVisible(f.total > 0);
    m_empty->setVisible(f.total == 0);
    // Font and style are set anew on each call because the colour depends on the figure and has to
    // return to neutral when the figure drops to zero.
    auto setNumber = [](QLabel *l, const QString &text, const QColor &c, int size) {
        l->setText(text);
        QFont font = appFont(size, QFont::Bold);
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color: %1; border: none; background: transparent;").arg(cssColor(c)));
    };
    setNumber(m_total, QString::number(f.total), Colors::text, 16);
    setNumber(m_completed, QString::number(f.completed), f.completed > 0 ? Colors::green : Colors::text, 16);
    setNumber(m_planned, QString::number(f.planned), f.planned > 0 ? Colors::accent : Colors::text, 16);
    // Revenue below 1 is grey. From 100000 on, the font shrinks so that six digits and the
    // currency sign still fit a quarter of the card: 99999 is drawn at size 16, 100000 at 13.
    setNumber(m_revenue, QString::number(f.revenue) + QStringLiteral(" ₽"),
              f.revenue >= 1 ? Colors::green : Colors::grey, f.revenue >= 100000 ? 13 : 16);
}

void QuarterMonthCard::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Cleared on press as well as on release, because a hold whose release never reached the card
    // would leave it set and swallow the next click.
    m_held = false;
    m_hold->start();
}

void QuarterMonthCard::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Read before the reset below, since it decides between click and hold. A release after 200 ms
    // stops the timer and emits clicked; one after 700 ms emits nothing, as longPressed already
    // went out at 500 ms. Letting go outside the card cancels the click.
    const bool wasHeld = m_held;
    m_hold->stop();
    m_held = false;
    if (!wasHeld && rect().contains(e->position().toPoint()))
        emit clicked(m_month);
}

namespace {
QuarterMonthCard *buildQuarterMonthCard(int year, int month, bool current, QPointer<ScheduleScreen> guard,
                                        const app::Repositories &repos, ScheduleState &state, QWidget *parent) {
    auto *card = new QuarterMonthCard(month, current, parent);
    QObject::connect(card, &QuarterMonthCard::clicked, parent,
                     [guard, &state, year](int m) { openMonth(guard, state, year, m); });
    // `repos` is copied into the callback, so a later long press does not depend on the caller's
    // reference. `state` above is captured by reference.
    QObject::connect(card, &QuarterMonthCard::longPressed, parent, [guard, repos, year](int m) {
        if (guard)
            openWeekendPlanning(guard, repos, year, m);
    });
    QPointer<QuarterMonthCard> cardGuard(card);
    // The card owns its watch, so each of the three cards of a quarter loads and refreshes its own
    // month independently.
    watchSessions(card, repos, monthFirstKey(year, month), monthLastKey(year, month),
                  [cardGuard](const QList<db::Session> &sessions) {
                      if (cardGuard)
                          cardGuard->setFigures(foldMonthFigures(sessions));
                  });
    return card;
}
} // namespace

QWidget *buildQuarterView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                          QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("quarterView"));
    QVBoxLayout *col = nullptr;
    scrollingBody(view, col);
    const QDate selected = state.selectedDate().date();
    const int year = selected.year();
    // The quarter counts from zero here. For a date in May it is 1, the label reads Q2 and the
    // loop below builds months 4, 5 and 6.
    const int q = quarterOf(selected.month());
    // Uses the screen directly, so `screen` must not be null when the page is built. The QPointer
    // below only protects the callbacks that run later.
    const QDate today = screen->now().date();

    auto *label = plainLabel(QStringLiteral("Q%1 · %2").arg(q + 1).arg(year), 14, QFont::Bold, Colors::accent, view);
    label->setObjectName(QStringLiteral("quarterLabel"));
    label->setStyleSheet(QStringLiteral("color: %1; border: 1px solid %2; border-radius: 8px; padding: 4px 10px;")
                             .arg(cssColor(Colors::accent), cssColor(withAlpha(Colors::accent, 0.5))));
    auto *labelRow = new QHBoxLayout;
    labelRow->addWidget(label);
    labelRow->addStretch();
    col->addLayout(labelRow);
    col->addWidget(plainLabel(QStringLiteral("Зажмите месяц для планирования"), 12, QFont::Normal,
                              withAlpha(Colors::text, 0.54), view));

    QPointer<ScheduleScreen> guard(screen);
    for (int i = 1; i <= 3; ++i) {
        const int month = 3 * q + i;
        // The year is compared too; otherwise the same month of another year would carry the
        // badge.
        col->addWidget(buildQuarterMonthCard(year, month, month == today.month() && year == today.year(), guard, repos,
                                             state, view));
    }
    col->addStretch();
    return view;
}

// ---------------------------------------------------------------------------------------------

DensityMap::DensityMap(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("densityMap"));
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes the layout ask heightForWidth, so the map grows taller as the page gets wider and its
    // cells keep their proportions.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DensityMap::setStatistics(const YearStatistics &stats) {
    m_stats = stats;
    update();
}

// Four columns with three gaps of 12, three rows with two gaps, and cells 1.1 times as wide as
// high. For a width of 360 a cell is 81 wide and about 73.6 high, giving 244.9, rounded up to 245
// so the last row is not cut. Change these numbers together with those in cellRect.
int DensityMap::heightForWidth(int w) const {
    const qreal cellW = (w - 3 * 12) / 4.0;
    return int(std::ceil(3 * (cellW / 1.1) + 2 * 12));
}

// Expects a month from 1 to 12 and fills the grid row by row. At width 360, June has index 5, so
// column 1 and row 1, with its corner at about (93, 85.6). Painting and hit testing both rely on
// this rectangle.
QRectF DensityMap::cellRect(int month) const {
    const qreal cellW = (width() - 3 * 12) / 4.0;
    const qreal cellH = cellW / 1.1;
    const int i = month - 1;
    return {(i % 4) * (cellW + 12), (i / 4) * (cellH + 12), cellW, cellH};
}

// Returns nothing for a point in the gaps between the cells or below the grid.
std::optional<int> DensityMap::monthAt(const QPointF &p) const {
    for (int m = 1; m <= 12; ++m)
        if (cellRect(m).contains(p))
            return m;
    return std::nullopt;
}

void DensityMap::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int m = 1; m <= 12; ++m) {
        // Half a pixel inwards on each side, so the 1-pixel outline lies on whole pixels and stays
        // within the cell.
        const QRectF r = cellRect(m).adjusted(0.5, 0.5, -0.5, -0.5);
        const int c = m_stats.countOf(m);
        // A month without sessions gets a faint neutral cell with only its name, so densityOpacity
        // is asked only about months that have a count.
        if (c == 0) {
            p.setPen(QPen(withAlpha(Colors::text, 0.06), 1));
            p.setBrush(withAlpha(Colors::text, 0.03));
            p.drawRoundedRect(r, 12, 12);
            p.setFont(appFont(12, QFont::Bold));
            p.setPen(withAlpha(Colors::text, 0.38));
            p.drawText(r, Qt::AlignCenter, shortMonthName(m));
            continue;
        }
        p.setPen(QPen(withAlpha(Colors::green, 0.3), 1));
        p.setBrush(withAlpha(Colors::green, densityOpacity(c, m_stats.maximum)));
        p.drawRoundedRect(r, 12, 12);
        p.setFont(appFont(12, QFont::Bold));
        p.setPen(Colors::text);
        // The name sits in the 16 pixels above the cell's centre, the count in a strip that starts
        // 2 pixels below it.
        p.drawText(QRectF(r.left(), r.center().y() - 16, r.width(), 16), Qt::AlignCenter, shortMonthName(m));
        p.setFont(appFont(10));
        p.drawText(QRectF(r.left(), r.center().y() + 2, r.width(), 14), Qt::AlignCenter, QString::number(c));
    }
}

void DensityMap::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    // The position at release picks the month; in a gap nothing is emitted.
    if (const auto m = monthAt(e->position()))
        emit monthClicked(*m);
}

QWidget *buildYearStatistics(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                             QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("yearView"));
    QVBoxLayout *col = nullptr;
    scrollingBody(view, col);
    const int year = state.selectedDate().date().year();

    // Makes one summary card and returns it with its still empty value label, which `show` fills
    // later. `name` becomes the label's object name, while both cards share "figureCard", the name
    // their style sheets select.
    auto figureCard = [&](const QString &caption, const QString &line, const QColor &color, const QString &name) {
        auto *card = new QFrame(view);
        card->setObjectName(QStringLiteral("figureCard"));
        card->setStyleSheet(QStringLiteral("#figureCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                                .arg(cssColor(Colors::card), cssColor(withAlpha(color, 0.3))));
        auto *c = new QVBoxLayout(card);
        c->setContentsMargins(16, 14, 16, 14);
        c->setSpacing(4);
        auto *head = new QHBoxLayout;
        auto *icon = new QLabel(card);
        icon->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        icon->setPixmap(iconPixmap(Icon::Analytics, color, 16, card->devicePixelRatioF()));
        head->addWidget(icon);
        head->addWidget(plainLabel(caption, 12, QFont::Normal, withAlpha(Colors::text, 0.7), card), 1);
        c->addLayout(head);
        auto *value = plainLabel(QString(), 28, QFont::Bold, color, card);
        value->setObjectName(name);
        c->addWidget(value);
        c->addWidget(plainLabel(line, 12, QFont::Normal, withAlpha(Colors::text, 0.54), card));
        return std::pair{card, value};
    };
    auto [completedCard, completedValue] =
        figureCard(QStringLiteral("Проведено"), QStringLiteral("сеансов"), Colors::green, QStringLiteral("yearCompleted"));
    auto [revenueCard, revenueValue] = figureCard(QStringLiteral("Выручка"), QStringLiteral("за %1 год").arg(year),
                                                  Colors::accent, QStringLiteral("yearRevenue"));
    auto *figures = new QHBoxLayout;
    figures->setSpacing(12);
    figures->addWidget(completedCard, 1);
    figures->addWidget(revenueCard, 1);
    col->addLayout(figures);

    auto *best = new QFrame(view);
    best->setObjectName(QStringLiteral("bestMonthCard"));
    best->setStyleSheet(QStringLiteral("#bestMonthCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(cssColor(withAlpha(Colors::accent, 0.08)), cssColor(withAlpha(Colors::accent, 0.3))));
    auto *bestRow = new QHBoxLayout(best);
    bestRow->setContentsMargins(16, 12, 16, 12);
    auto *star = new QLabel(best);
    star->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    star->setPixmap(iconPixmap(Icon::Sparkles, Colors::accent, 20, best->devicePixelRatioF()));
    bestRow->addWidget(star);
    auto *bestText = plainLabel(QString(), 14, QFont::Bold, Colors::text, best);
    bestText->setObjectName(QStringLiteral("bestMonth"));
    bestText->setWordWrap(true);
    bestRow->addWidget(bestText, 1);
    col->addWidget(best);

    auto *header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("ПЛОТНОСТЬ ЗАПИСЕЙ"), 12, QFont::Bold, withAlpha(Colors::text, 0.7), view));
    header->addStretch();
    header->addWidget(plainLabel(QStringLiteral("min"), 10, QFont::Normal, withAlpha(Colors::text, 0.54), view));
    header->addWidget(new DensityLegend(view));
    header->addWidget(plainLabel(QStringLiteral("max"), 10, QFont::Normal, withAlpha(Colors::text, 0.54), view));
    col->addLayout(header);

    auto *map = new DensityMap(view);
    col->addWidget(map);
    col->addStretch();

    QPointer<ScheduleScreen> guard(screen);
    QObject::connect(map, &DensityMap::monthClicked, view,
                     [guard, &state, year](int m) { openMonth(guard, state, year, m); });

    // Runs for each delivery and redraws the whole page from one fold, so cards and map always
    // agree. The captured pointers belong to widgets under `view`, which also owns the watch, so
    // the callback ends with them.
    auto show = [completedValue, revenueValue, best, bestText, map](const QList<db::Session> &sessions) {
        const YearStatistics stats = foldYearStatistics(sessions);
        completedValue->setText(QString::number(stats.completed));
        revenueValue->setText(formatRevenueShort(stats.revenue));
        // Without a best month the whole card is hidden; its old text may remain but is not seen.
        best->setVisible(stats.bestMonth.has_value());
        if (stats.bestMonth)
            bestText->setText(QStringLiteral("Самый продуктивный месяц: ") + app::russianMonthName(*stats.bestMonth));
        map->setStatistics(stats);
    };
    // Puts zeros into the cards and hides the best month before data arrives. It also covers the
    // case where watchSessions finds no repository and never calls back.
    show({});
    // The range is passed as date text with the year filled in: for 2024 it runs from 2024-01-01
    // to 2024-12-31.
    watchSessions(view, repos, QStringLiteral("%1-01-01").arg(year), QStringLiteral("%1-12-31").arg(year), show);
    return view;
}

} // namespace tz::schedule
