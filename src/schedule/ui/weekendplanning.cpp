/*
 * Shows one month as a grid of days and lets the user mark or clear days off by tapping or
 * dragging. A mouse gesture on the grid never changes its cells directly: it becomes a write
 * request, the sheet hands that to a detached database write, and the watched query brings the
 * month's rows back. Those rows then set the cells' target look, and a short fade leads there from
 * the look they had. The state of a drag lives in the schedule screen while that exists, otherwise
 * in the grid. The sheet sits in a scrolling page, which is opened as a dialog.
 */
#include "schedule/ui/weekendplanning.h"

#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/schedulescreen.h"

#include "app/ui/async.h"
#include "app/ui/dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/navigator.h"
#include "app/ui/pickers.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "database/schedulerepository.h"
#include "database/watchhookup.h"
#include "core/tasks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qcoro/qcorofuture.h>

namespace tz::schedule {

using namespace tz::app;

namespace {

const QColor kNeutralCell{0x2A, 0x2D, 0x33};
const QString kResetText = QStringLiteral("Сбросить изменения месяца");

// The repository and the key are taken by value, so the coroutine frame owns them while it is
// suspended and the caller can return at once. Clearing a day removes its row instead of storing a
// zero in it, since the grid treats the mere presence of a row as an explicit choice.
QCoro::Task<> writeDayOff(std::shared_ptr<db::ScheduleRepository> repo, QString key, bool dayOff) {
    if (dayOff) {
        db::ScheduleExceptionsCompanion row;
        row.date = key;
        row.isBlocked = qint64(1);
        auto write = repo->upsertException(row);
        co_await write;
    } else {
        auto write = repo->removeException(key);
        co_await write;
    }
}

// Nothing is written unless the user agrees. The provider is passed in place of a repository,
// because the question can stay open for a long time and the lookup has to happen after the
// answer.
QCoro::Task<> confirmResetMonth(QPointer<QWidget> from, app::Provided<db::ScheduleRepository> schedule, int year,
                                int month) {
    auto ask = confirm(from, QStringLiteral("Сбросить изменения?"),
                       QStringLiteral("Все вручную отмеченные выходные за этот месяц будут удалены. Вернуть график к "
                                      "настройкам по умолчанию?"),
                       QStringLiteral("СБРОСИТЬ"), Colors::red, QStringLiteral("ОТМЕНА"));
    const bool yes = co_await ask;
    if (!yes)
        co_return;
    auto repo = schedule.find();
    if (!repo)
        co_return;
    auto reset = repo->resetMonthExceptions(year, month);
    co_await reset;
}

} // namespace

// Without a repository the request is dropped silently. Otherwise the call returns before the
// write has finished, so a caller must not expect the new state to be readable yet.
void setDayOff(const app::Repositories &repos, const QString &key, bool dayOff) {
    auto repo = repos.schedule.find();
    if (!repo)
        return;
    // A failed write changes nothing on screen: the grid follows the watched query.
    startDetached(lcSchedule, writeDayOff(repo, key, dayOff), QStringLiteral("Schedule: weekend planning write"));
}

// ---------------------------------------------------------------------------------------------

PlanningGrid::PlanningGrid(int year, int month, ScheduleScreen *screen, QWidget *parent)
    : QWidget(parent), m_year(year), m_month(month), m_screen(screen) {
    setObjectName(QStringLiteral("planningGrid"));
    const QDate first(year, month, 1);
    // Qt counts weekdays from 1 for Monday to 7 for Sunday, and the row and column arithmetic
    // below relies on that range.
    m_firstWeekday = first.dayOfWeek();
    m_days = first.daysInMonth();
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes a layout ask heightForWidth(), so that the cells stay square when the width changes.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
}

namespace {
// Linear mix of each channel, alpha included: t = 0 gives a and t = 1 gives b. Halfway between
// alpha 0.12 and 0.3 the result is 0.21. t has to stay within 0..1, which the fade's start and end
// values ensure.
QColor blend(const QColor &a, const QColor &b, qreal t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
} // namespace

// The look a day has once no fade is running. A working day is neutral, a day off with its own row
// is solid teal, and a day off without a row is faint teal. A row also gives a stronger border and
// a bold number, whatever the fill is.
PlanningGrid::CellLook PlanningGrid::targetLook(int day) const {
    const QDate date(m_year, m_month, day);
    const QString key = formatDateKey(date);
    const bool explicitDay = m_exceptions.contains(key);
    const bool off = isDateDayOff(key, date.dayOfWeek(), m_exceptions);
    return {!off ? kNeutralCell : explicitDay ? Colors::teal : withAlpha(Colors::teal, 0.3),
            withAlpha(Colors::text, explicitDay ? 0.3 : 0.12), off ? Colors::text : withAlpha(Colors::text, 0.54),
            explicitDay};
}

// The look to draw at this moment: the saved look mixed with the target by the fade's progress.
// The font weight can't be mixed, so it switches at the very start of the fade.
PlanningGrid::CellLook PlanningGrid::shownLook(int day) const {
    const CellLook to = targetLook(day);
    const auto it = m_from.constFind(day);
    if (m_progress >= 1 || it == m_from.constEnd())
        return to;
    return {blend(it->fill, to.fill, m_progress), blend(it->border, to.border, m_progress),
            blend(it->number, to.number, m_progress), to.bold};
}

// The order matters here. shownLook() reads both m_exceptions and m_from, so the current looks are
// gathered in a local map before either is replaced. A change that arrives in the middle of a fade
// therefore goes on from the colours on screen instead of jumping.
void PlanningGrid::setExceptions(const DayExceptionMap &month) {
    QHash<int, CellLook> from;
    for (int d = 1; d <= m_days; ++d)
        from.insert(d, shownLook(d));
    m_exceptions = month;
    m_from = from;
    const int ms = Motion::scaled(150);
    // With no time to animate, the progress goes straight to 1 and shownLook() returns the target
    // looks.
    if (ms <= 0) {
        m_progress = 1;
        update();
        return;
    }
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = v.toReal();
            update();
        });
    }
    // One animation object is reused, so a running fade is stopped before its restart. The
    // progress is zeroed by hand, so that the next paint begins at the saved looks whether or not
    // the animation has reported a value yet.
    m_fade->stop();
    m_fade->setDuration(ms);
    m_progress = 0;
    m_fade->start();
    update();
}

// Seven columns leave six gaps between them. A widget narrower than its gaps gets cells of size 0,
// not a negative size. heightForWidth() repeats this formula for a width not yet applied, so the
// two must change together.
qreal PlanningGrid::cellSize() const { return std::max(0.0, (width() - 6.0 * kPlanningGap) / 7.0); }

int PlanningGrid::heightForWidth(int w) const {
    const qreal s = std::max(0.0, (w - 6.0 * kPlanningGap) / 7.0);
    // Whole weeks needed, rounded up, with the empty cells before day 1 counted in. 31 days
    // starting on a Saturday give (31 + 6 - 1 + 6) / 7 = 6 rows; 28 days starting on a Monday give
    // 34 / 7 = 4.
    const int rows = (m_days + m_firstWeekday - 1 + 6) / 7;
    return int(std::ceil(rows * s + (rows - 1) * kPlanningGap));
}

QRectF PlanningGrid::dayRect(int day) const {
    // Zero-based position in the grid, counting the empty cells before day 1. In a month that
    // starts on a Wednesday (3), day 1 is item 2, in the third column, and day 6 is item 7, the
    // first cell of the second row.
    const int item = day + m_firstWeekday - 2;
    const qreal s = cellSize();
    return {(item % 7) * (s + kPlanningGap), (item / 7) * (s + kPlanningGap), s, s};
}

std::optional<QString> PlanningGrid::keyAt(const QPointF &p) const {
    const auto day = hitTestPlanningDay(p.x(), p.y(), m_firstWeekday, m_days, cellSize());
    if (!day)
        return std::nullopt;
    return formatDateKey(QDate(m_year, m_month, *day));
}

// Built anew for each mouse event over state kept elsewhere, so a drag can go on from one event to
// the next. The QPointer turns null when the screen is destroyed, and the grid's own pair takes
// over.
PlanningPaint PlanningGrid::paint() {
    if (m_screen)
        return {m_screen->planningPaintValue, m_screen->planningPaintedDays};
    return {m_ownValue, m_ownPainted};
}

void PlanningGrid::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = cellSize();
    for (int d = 1; d <= m_days; ++d) {
        const CellLook look = shownLook(d);
        // Half a pixel is taken off each side so that the one-pixel border falls inside the cell.
        const QRectF r = dayRect(d).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(look.border, 1));
        p.setBrush(look.fill);
        p.drawRoundedRect(r, 10, 10);
        p.setFont(appFont(std::clamp(int(s / 3), 10, 16), look.bold ? QFont::Bold : QFont::Normal));
        p.setPen(look.number);
        p.drawText(r, Qt::AlignCenter, QString::number(d));
    }
}

// A press only records its point. Whether it was a tap or a drag is decided by the later moves and
// the release, so nothing is written here.
void PlanningGrid::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    m_pressAt = e->position();
    m_dragging = false;
}

void PlanningGrid::mouseMoveEvent(QMouseEvent *e) {
    if (!m_pressAt || !(e->buttons() & Qt::LeftButton))
        return;
    PlanningPaint state = paint();
    // Moves shorter than the platform's drag distance are ignored, so a slightly shaky click still
    // ends as a tap. The event that crosses the distance first starts the drag at the pressed day
    // and then goes on to the day under the pointer.
    if (!m_dragging) {
        if ((e->position() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        // The drag starts where the button went down.
        m_dragging = true;
        if (const auto w = state.start(keyAt(*m_pressAt), m_exceptions))
            emit writeRequested(*w);
    }
    if (const auto w = state.update(keyAt(e->position())))
        emit writeRequested(*w);
}

void PlanningGrid::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton || !m_pressAt)
        return;
    // Copied before the reset because a tap counts for the day under the press, not for the one
    // under the release. A finished drag returns early, so it isn't taken for a tap as well.
    const QPointF pressAt = *m_pressAt;
    m_pressAt.reset();
    if (m_dragging) {
        m_dragging = false;
        paint().end();
        return;
    }
    // A tap: a day with a row is cleared, a day without one is marked.
    if (const auto key = keyAt(pressAt))
        emit writeRequested({*key, !m_exceptions.contains(*key)});
}

// ---------------------------------------------------------------------------------------------

PlanningSheet::PlanningSheet(ScheduleScreen *screen, const app::Repositories &repos, int year, int month,
                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("planningSheet"));
    setMinimumWidth(360);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);

    auto *header = new QHBoxLayout;
    m_header = header;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = makeLabel(app::russianMonthName(month) + QStringLiteral(" (Правка)"), TextStyle::headline, Colors::text, this);
    m_title->setObjectName(QStringLiteral("planningTitle"));
    titles->addWidget(m_title);
    m_subtitle =
        makeLabel(QStringLiteral("Режим планирования выходных"), TextStyle::note, withAlpha(Colors::text, 0.54), this);
    titles->addWidget(m_subtitle);
    // What does not fit wraps rather than being cut.
    m_title->setWordWrap(true);
    m_subtitle->setWordWrap(true);
    header->addLayout(titles, 1);
    auto *reset = textButton(kResetText, withAlpha(Colors::text, 0.7), this);
    reset->setIcon(makeIcon(Icon::Refresh, withAlpha(Colors::text, 0.7)));
    reset->setToolTip(kResetText);
    reset->setAccessibleName(kResetText);
    m_reset = reset;
    auto *done = filledButton(QStringLiteral("ГОТОВО"), Colors::accent, this);
    m_done = done;
    header->addWidget(reset, 0, Qt::AlignTop);
    header->addWidget(done, 0, Qt::AlignTop);
    col->addLayout(header);

    m_grid = new PlanningGrid(year, month, screen, this);
    col->addWidget(m_grid);

    auto *hint = new QHBoxLayout;
    auto *info = new QLabel(this);
    info->setPixmap(iconPixmap(Icon::Info, withAlpha(Colors::text, 0.54), 16, devicePixelRatioF()));
    hint->addWidget(info);
    hint->addWidget(makeLabel(QStringLiteral("Проведите, чтобы красить или стирать выходные"), TextStyle::footnote,
                              withAlpha(Colors::text, 0.54), this),
                    1);
    col->addLayout(hint);

    connect(done, &QPushButton::clicked, this, [this] { closeRoute(this); });
    connect(reset, &QPushButton::clicked, this, [this, schedule = repos.schedule, year, month] {
        startDetached(lcSchedule, confirmResetMonth(QPointer<QWidget>(this), schedule, year, month),
                      QStringLiteral("Schedule: month reset"));
    });
    // The lambda holds its own copy of the repositories, and setDayOff() looks the schedule up
    // again for each write.
    connect(m_grid, &PlanningGrid::writeRequested, this,
            [repos](const DayOffWrite &w) { setDayOff(repos, w.key, w.dayOff); });

    // Started again on a replaced database: the sheet stays open over it and its taps write there.
    QPointer<PlanningGrid> grid = m_grid;
    // The range ends at day 31 whatever the month's length; in a shorter month that key names no
    // real day and serves only as the upper bound.
    db::keepWatching<QList<db::ScheduleException>>(
        this,
        [schedule = repos.schedule, first = formatDateKey(year, month, 1),
         last = formatDateKey(year, month, 31)](QObject *parent) {
            return schedule->watchExceptionsBetween(first, last, parent);
        },
        [grid](const QList<db::ScheduleException> &rows) {
            if (grid)
                grid->setExceptions(exceptionMap(rows));
        },
        [](const QString &text) { logLine(lcSchedule, QStringLiteral("Schedule: weekend planning: ") + text); },
        repos.replacements);
}

// The reset button's width is measured only while its text is shown. Measured as a bare icon it
// would seem to need less room, the text would come back too early, and the button could flip
// between its two forms.
void PlanningSheet::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // A narrow sheet shows the reset as its icon alone, so that the titles keep their room.
    if (!m_reset->text().isEmpty())
        m_resetFullWidth = m_reset->sizeHint().width();
    auto textWidth = [](const QLabel *l) { return l->fontMetrics().horizontalAdvance(l->text()); };
    const QMargins margins = layout()->contentsMargins();
    // Width of the header on one line: side margins, the wider title, both buttons and the two
    // gaps between the three parts. With 40 + 200 + 220 + 110 + 12 = 582, a sheet 581 wide drops
    // the text and one 582 wide keeps it.
    const int needed = margins.left() + margins.right() + std::max(textWidth(m_title), textWidth(m_subtitle)) +
                       m_resetFullWidth + m_done->sizeHint().width() + 2 * m_header->spacing();
    m_reset->setText(width() >= needed ? kResetText : QString());
}

void PlanningSheet::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(Colors::text, 0.08), 1));
    p.setBrush(Colors::card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

PlanningPage::PlanningPage(PlanningSheet *sheet, QWidget *parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("planningPage"));
    setFrameShape(QFrame::NoFrame);
    // The column follows the width of the viewport, so only vertical scrolling is ever needed.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("#planningPage, #planningColumn { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("planningColumn"));
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(20, 40, 20, 40);
    col->addWidget(sheet);
    setWidget(column);
}

int PlanningPage::heightForWidth(int w) const { return widget()->heightForWidth(w); }

// Replaces the scroll area's own hint, which Qt caps at a modest size, with the full height of the
// column at its preferred width.
QSize PlanningPage::sizeHint() const {
    const QSize hint = widget()->sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
}

void openWeekendPlanning(ScheduleScreen *screen, const app::Repositories &repos, int year, int month) {
    auto *sheet = new PlanningPage(new PlanningSheet(screen, repos, year, month));
    DialogOptions options;
    options.dismissible = false; // only "ГОТОВО" closes it
    options.bare = true;
    options.maxWidth = 680;
    options.width = 680;
    options.keepOnReplacement = true; // dates only, and the grid follows the database
    startDetached(lcSchedule, showDialog(screen, sheet, options), QStringLiteral("Weekend planning: "));
}

} // namespace tz::schedule
