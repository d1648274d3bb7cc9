/*
 * Draws one day of the schedule as a scrollable timeline with hour chips above it, or a day-off
 * notice in place of both. DayView gathers sessions, clients, the day's exception and its working
 * hours, each arriving on its own; every arrival stores its part in a field and calls redraw,
 * which rebuilds the chips and hands the whole state to the canvas. The canvas turns sessions into
 * areas once in setDay, and painting and hit testing both read those areas, so what is seen and
 * what is tapped stay in step. Taps come back to the view as signals that open a booking or a
 * session. Scrolling is queued after each redraw, show or resize, and an offset kept on the screen
 * object carries the position from one day view to the next.
 */
#include "schedule/ui/daytimeline.h"

#include "database/codevalues.h"
#include "schedule/schedulestate.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/scheduleviews.h"

#include "app/ui/async.h"
#include "app/ui/flowlayout.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/schedulerepository.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace tz::schedule {

using namespace tz::app;
using namespace tz::schedule::timeline;

namespace {

// One hour chip: red when taken, green when free, a cup before the label in the break.
class HourChipButton : public QWidget {
public:
    HourChipButton(const HourChip &chip, QWidget *parent) : QWidget(parent), m_chip(chip) {
        setObjectName(QStringLiteral("hourChip"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(chip.label);
        setProperty("taken", chip.taken);
        setProperty("inBreak", chip.inBreak);
        // The chip in the break is 16 px wider, the same 16 by which paintEvent shifts the label
        // past the cup. Change both together.
        setFixedSize(chip.inBreak ? 72 : 56, 30);
    }
    std::function<void(int)> onClick;
    QColor color() const { return m_chip.taken ? Colors::red : Colors::green; }
    const HourChip &chip() const { return m_chip; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = color();
        p.setPen(QPen(withAlpha(c, 0.3), 1));
        p.setBrush(withAlpha(c, 0.1));
        // The half-pixel inset centres the 1 px pen on whole pixels, so the outline stays sharp
        // and is not cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        qreal x = 10;
        if (m_chip.inBreak) {
            // A small cup with its handle.
            p.setPen(QPen(c, 1.4));
            p.setBrush(Qt::NoBrush);
            const QRectF cup(x, 10, 9, 10);
            QPainterPath body;
            body.moveTo(cup.topLeft());
            body.lineTo(cup.topRight());
            body.lineTo(cup.right() - 1, cup.bottom());
            body.lineTo(cup.left() + 1, cup.bottom());
            body.closeSubpath();
            p.drawPath(body);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock: a start of -90 and a span of 180 give the right half of the ellipse, which
            // is the handle.
            p.drawArc(QRectF(cup.right() - 2, cup.top() + 2, 6, 5), -90 * 16, 180 * 16);
            x += 16;
        }
        p.setFont(appFont(12, QFont::Bold));
        p.setPen(c);
        p.drawText(QRectF(x, 0, width() - x - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, m_chip.label);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // The release is delivered here even when the pointer has left the chip, so the position
        // is checked and dragging off cancels the click. An unset onClick is passed over.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick(m_chip.hour);
    }

private:
    HourChip m_chip;
};

// The large "blocked" sign under the day-off notice.
class BlockedSign : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The sign fits the smaller side with 20 px to spare, up to 120. A space of 100 by 300
        // gives 80, and one of 20 px or less on either side gives nothing to draw.
        const qreal d = std::min<qreal>(120, std::min(width(), height()) - 20);
        if (d <= 0)
            return;
        const QRectF r(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
        p.setPen(QPen(withAlpha(Colors::teal, 0.35), d / 12));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen width, which keeps the whole stroke inside r. At d = 120 the
        // pen is 10 wide and the ring runs from radius 50 to 60.
        p.drawEllipse(r.adjusted(d / 24, d / 24, -d / 24, -d / 24));
        // Half the bar's extent along each axis: the radius d / 2 split over the diagonal,
        // shortened to 0.92. At d = 120 this is about 39, so the bar ends some 55 from the centre,
        // inside the stroke of the ring, and the two join without a gap.
        const qreal k = d * 0.5 / std::sqrt(2.0) * 0.92;
        p.drawLine(QPointF(r.center().x() - k, r.center().y() - k), QPointF(r.center().x() + k, r.center().y() + k));
    }
};

QWidget *buildDayOffNotice(QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("dayOffNotice"));
    // The id selector keeps the border and the background on the card itself; a bare rule would
    // reach the labels inside it too.
    card->setStyleSheet(QStringLiteral("#dayOffNotice { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(cssColor(withAlpha(Colors::teal, 0.1)), cssColor(withAlpha(Colors::teal, 0.3))));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    auto *icon = new QLabel(card);
    icon->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    icon->setPixmap(iconPixmap(Icon::Calendar, Colors::teal, 20, card->devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = makeLabel(QStringLiteral("УСТАНОВЛЕН ВЫХОДНОЙ"), TextStyle::bodyStrong, Colors::teal, card);
    auto *text = makeLabel(QStringLiteral("Этот день был отмечен как нерабочий в плане квартала."), TextStyle::note,
                           withAlpha(Colors::text, 0.7), card);
    text->setWordWrap(true);
    for (QLabel *l : {title, text}) {
        // Appended and not replaced, so whatever style makeLabel gave the label stays in force.
        l->setStyleSheet(l->styleSheet() + QStringLiteral(" border: none;"));
        texts->addWidget(l);
    }
    row->addLayout(texts, 1);
    return card;
}

// The parameters are taken by value because the coroutine outlives the call: its frame holds the
// repository through the shared pointer, while the QPointer lets the view be destroyed during the
// read. A failed read still ends in setWorkingHour, with no row, so the view learns that the wait
// is over.
QCoro::Task<> loadWorkingHour(QPointer<DayView> view, std::shared_ptr<db::ScheduleRepository> repo, int weekday) {
    std::optional<db::WorkingHour> row;
    try {
        auto read = repo->getWorkingHour(weekday);
        row = co_await read;
    } catch (const std::exception &e) {
        // Drawn as a day without working hours.
        logLine(lcSchedule, QStringLiteral("Schedule: working hours of weekday %1 not read: %2")
                                .arg(weekday)
                                .arg(QString::fromUtf8(e.what())));
    }
    // The day may have been closed while the read was suspended.
    if (!view)
        co_return;
    view->setWorkingHour(row);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The canvas

DayTimelineCanvas::DayTimelineCanvas(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dayTimeline"));
    setMinimumHeight(kHeight + kBottomSpace);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DayTimelineCanvas::sizeHint() const { return {360, kHeight + kBottomSpace}; }

// Takes over everything the canvas shows and derives the bands and areas from it, so paintEvent
// and hitTest only read. A value left out of the call is not kept from before: no hours means no
// bands, no overlay and a buffer of 0.
void DayTimelineCanvas::setDay(const QList<db::Session> &sessions, const db::ClientIndex &clients,
                               const std::optional<db::WorkingHour> &hours, std::optional<int> nowMinutes) {
    m_sessions = sessions;
    m_clients = clients;
    m_hours = hours;
    m_now = nowMinutes;
    m_bands.clear();
    m_dayOffOverlay = hours && hours->isDayOff == 1;
    // Bands exist only for a working day whose times can be read; a day off gets the overlay
    // instead.
    if (hours && hours->isDayOff == 0) {
        if (const auto day = readWorkingDay(*hours))
            m_bands = workingHoursBands(*day);
    }
    const int buffer = hours ? int(hours->defaultBufferMinutes) : 0;
    m_areas.clear();
    // Runs parallel to m_areas and gives the index of each area's session. Sessions without an
    // area are skipped, so the two indexes can differ: if the second of three sessions has none,
    // this holds 0 and 2, and area 1 belongs to session 2.
    m_areaSession.clear();
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (const auto a = sessionArea(m_sessions[i], buffer)) {
            m_areas.append(*a);
            m_areaSession.append(i);
        }
    }
    update();
}

// The margins come off the top and the bottom, so a very short session can end up with no height
// at all; buildSessionBlock checks for that before drawing.
QRectF DayTimelineCanvas::blockRect(const SessionArea &a) const {
    return {qreal(kLabelColumn), a.y + kBlockVerticalMargin, qreal(width() - kLabelColumn - kBlockRightMargin),
            a.blockHeight - 2 * kBlockVerticalMargin};
}

// Starts at the full block height, without the block's lower margin, and shares the block's left
// and right edges.
QRectF DayTimelineCanvas::pauseRect(const SessionArea &a) const {
    return {qreal(kLabelColumn), a.y + a.blockHeight, qreal(width() - kLabelColumn - kBlockRightMargin), a.pauseHeight};
}

// Looks through the layers from the top down, in the reverse of the painting order: the now
// marker, sessions with their pauses, the day-off overlay, the bands, and last free time. The
// order matters, since a session lying over a band or on a day off must still open. An empty Hit
// is returned where a tap has no target.
DayTimelineCanvas::Hit DayTimelineCanvas::hitTest(const QPointF &p) const {
    // The 6 px left of the label column are let through for now because the dot of the now marker
    // reaches that far: its centre is at -2 and its radius is 4. The check after the marker turns
    // away the rest of that strip.
    if (p.x() < kLabelColumn - 6 || p.y() < 0 || p.y() >= kHeight)
        return {};
    if (m_now) {
        const qreal ny = *m_now * kPxPerMinute;
        // The same sizes as in paintEvent: the dot ends 2 px inside the column and has radius 4,
        // and the line is 1.5 high, hence 0.75 to each side.
        const qreal reach = p.x() < kLabelColumn + 2 ? 4 : 0.75; // the dot, then the line
        if (std::abs(p.y() - ny) <= reach)
            return {};
    }
    if (p.x() < kLabelColumn)
        return {};
    // Backwards, because later areas are painted over earlier ones and the tap belongs to the one
    // on top. A pause strip swallows the tap, so no booking starts from it.
    for (qsizetype i = m_areas.size() - 1; i >= 0; --i) {
        const SessionArea &a = m_areas[i];
        if (blockRect(a).contains(p))
            return {Hit::Session, a.sessionId};
        if (a.pauseHeight > 0 && pauseRect(a).contains(p))
            return {};
    }
    if (m_dayOffOverlay)
        return {};
    // The lower edge is exclusive: a tap exactly where a band ends already counts as the time
    // after it.
    for (const Band &b : m_bands)
        if (p.y() >= b.y() && p.y() < b.y() + b.height())
            return {};
    return {Hit::FreeTime, 0};
}

void DayTimelineCanvas::mousePressEvent(QMouseEvent *e) {
    // Any other button clears the remembered target, so a left release after it does not pass for
    // a click.
    m_pressed = e->button() == Qt::LeftButton ? hitTest(e->position()) : Hit{};
}

void DayTimelineCanvas::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    const Hit hit = hitTest(e->position());
    const Hit pressed = m_pressed;
    m_pressed = {};
    // A click needs press and release on the same target. Free time counts as one target whatever
    // the height, so a press at one free place and a release at another is accepted, with the
    // position of the release.
    if (hit.kind != pressed.kind || hit.sessionId != pressed.sessionId)
        return;
    if (hit.kind == Hit::Session)
        emit sessionClicked(hit.sessionId);
    else if (hit.kind == Hit::FreeTime)
        emit freeTimeClicked(e->position().y());
}

// Paints from back to front: grid, bands, day-off tint, sessions, now marker. hitTest relies on
// this order, so a change here needs one there.
void DayTimelineCanvas::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const QRectF dirty = event->rect();

    // Grid and hour labels.
    p.setFont(appFont(11, QFont::Bold));
    for (int h = 0; h < 24; ++h) {
        const qreal y = h * 60 * kPxPerMinute;
        // Hours outside the repainted part are skipped. The 20 px of slack cover the label, which
        // reaches 8 px above and below its line.
        if (y > dirty.bottom() + 20 || y + 45 < dirty.top() - 20)
            continue;
        // The midnight label is left out: its box would begin at -8, above the canvas.
        if (h > 0) {
            p.setPen(withAlpha(Colors::text, 0.4));
            p.drawText(QRectF(0, y - 8, kLabelColumn - 8, 16), Qt::AlignRight | Qt::AlignTop,
                       QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
        }
        p.fillRect(QRectF(kLabelColumn, y, w - kLabelColumn, 1), withAlpha(Colors::text, 0.08));
        p.fillRect(QRectF(kLabelColumn, y + 45, w - kLabelColumn, 1), withAlpha(Colors::text, 0.04));
    }

    buildWorkingHoursBands(p);
    if (m_dayOffOverlay)
        p.fillRect(QRectF(kLabelColumn, 0, w - kLabelColumn, kHeight), withAlpha(Colors::text, 0.02));
    buildSessionBlocks(p, dirty);

    if (m_now) {
        const qreal y = *m_now * kPxPerMinute;
        const QColor red = Colors::red;
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        // The dot and line sizes are repeated in hitTest, where they decide which taps the marker
        // blocks.
        p.drawEllipse(QPointF(kLabelColumn - 2, y), 4, 4);
        p.fillRect(QRectF(kLabelColumn + 2, y - 0.75, w - kLabelColumn - 2, 1.5), withAlpha(red, 0.8));
    }
}

// Bands outside work and the break. A band's label keeps to the part of it that no session
// (nor its pause strip) covers, and is left out when too little of the band is free.
void DayTimelineCanvas::buildWorkingHoursBands(QPainter &p) const {
    const qreal w = width();
    QList<Span> sessionSpans;
    // All areas are taken, also those outside the repainted part. Otherwise the free part, and
    // with it the label, would shift between a partial and a full repaint.
    for (const SessionArea &a : m_areas)
        sessionSpans << Span{a.y, a.y + a.height()};
    const QFont bandFont = appFont(10, QFont::Bold);
    p.setFont(bandFont);
    const qreal bandLabelHeight = QFontMetricsF(bandFont).height() + 2;
    for (const Band &b : m_bands) {
        const QRectF r(kLabelColumn, b.y(), w - kLabelColumn, b.height());
        p.fillRect(r, withAlpha(Colors::text, b.isBreak ? 0.05 : 0.03));
        const std::optional<Span> free = freeSpan({r.top(), r.bottom()}, sessionSpans, bandLabelHeight);
        if (!free)
            continue;
        p.setPen(withAlpha(Colors::text, 0.25));
        p.drawText(QRectF(r.left(), free->top, r.width(), free->height()), Qt::AlignCenter,
                   b.isBreak ? QStringLiteral("ПЕРЕРЫВ") : QStringLiteral("ВНЕ РАБОЧЕГО ВРЕМЕНИ"));
    }
}

// Sessions in list order, a later one on top.
void DayTimelineCanvas::buildSessionBlocks(QPainter &p, const QRectF &dirty) const {
    // The index passed on is that of the area, not of the session; buildSessionBlock uses it to
    // leave the area itself out when it looks for what covers its pause.
    for (int i = 0; i < m_areas.size(); ++i) {
        const SessionArea &a = m_areas[i];
        if (a.y > dirty.bottom() || a.y + a.height() < dirty.top())
            continue;
        buildSessionBlock(p, m_sessions[m_areaSession[i]], a, i);
    }
}

// Draws a session in two independent parts, the block and the pause strip. The block may be too
// small to draw while the strip still appears, so the size check covers the first part only.
void DayTimelineCanvas::buildSessionBlock(QPainter &p, const db::Session &s, const SessionArea &a, int index) const {
    const bool unidentified = isUnidentifiedSession(s, m_clients);
    const QColor accent = unidentified ? Colors::red : sessionStatusColor(s);
    const QRectF block = blockRect(a);
    if (block.height() > 0 && block.width() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(block.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(unidentified ? Colors::red : accent, unidentified ? 0.15 : 0.12));
        p.drawPath(shape);
        // The clip makes the straight accent bar follow the rounded corners. The outline is drawn
        // after restore so that it covers the bar's edge and is not clipped itself.
        p.save();
        p.setClipPath(shape);
        p.fillRect(QRectF(block.left(), block.top(), 4, block.height()), accent);
        p.restore();
        p.setPen(QPen(withAlpha(accent, 0.3), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);

        p.save();
        p.setClipPath(shape);
        // Label area: right of the bar, 8 in from the sides and 4 from top and bottom.
        const QRectF label = block.adjusted(1 + 4 + 8, 1 + 4, -(1 + 8), -(1 + 4));
        QString first;
        QColor firstColor = withAlpha(Colors::text, 0.9);
        if (unidentified) {
            first = QStringLiteral("⚠️ НЕОПОЗНАН");
            firstColor = Colors::red;
        } else {
            // The client may be absent from the index, for instance before the first delivery of
            // clients, so the lookup has a fallback name.
            const auto it = m_clients.constFind(s.clientId);
            first = it != m_clients.constEnd() ? it->fullName : QStringLiteral("Неизвестно");
        }
        const QFont nameFont = appFont(12, QFont::Bold);
        p.setFont(nameFont);
        p.setPen(firstColor);
        // Room for the 14 px warning icon and its 4 px margin. The label already ends 9 px before
        // the block's edge, so the name stops 27 px from it and the icon starts at 18, which
        // leaves a 9 px gap.
        const qreal conflictRoom = s.isConflicted == 1 ? 18 : 0;
        const QString elided =
            QFontMetricsF(nameFont).elidedText(first, Qt::ElideRight, std::max<qreal>(0, label.width() - conflictRoom));
        p.drawText(QRectF(label.left(), label.top(), label.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, elided);
        if (a.twoLines) {
            p.setFont(appFont(11));
            p.setPen(withAlpha(Colors::text, 0.6));
            p.drawText(QRectF(label.left(), label.top() + 16 + 2, label.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
                       s.startTime.value_or(QString()) + QStringLiteral(" - ") + s.endTime.value_or(QString()));
        }
        p.restore();
        // Drawn after restore, because it is placed from the block's corner and not within the
        // clipped label area.
        if (s.isConflicted == 1)
            p.drawPixmap(QPointF(block.right() - 4 - 14, block.top() + 4),
                         iconPixmap(Icon::Warning, Colors::red, 14, p.device()->devicePixelRatioF()));
    }
    if (a.pauseHeight > 0) {
        const QRectF strip = pauseRect(a);
        p.fillRect(strip, withAlpha(Colors::text, 0.03));
        QPainterPath edge;
        // The corner never gets taller than the strip: a strip 5 px high is rounded by 5, not 8.
        const qreal r = std::min<qreal>(8, strip.height());
        // The path is left open at the top, where the strip meets its own block, so no line
        // separates the two.
        edge.moveTo(strip.left() + 0.5, strip.top());
        edge.lineTo(strip.left() + 0.5, strip.bottom() - r);
        edge.quadTo(strip.left() + 0.5, strip.bottom() - 0.5, strip.left() + r, strip.bottom() - 0.5);
        edge.lineTo(strip.right() - r, strip.bottom() - 0.5);
        edge.quadTo(strip.right() - 0.5, strip.bottom() - 0.5, strip.right() - 0.5, strip.bottom() - r);
        edge.lineTo(strip.right() - 0.5, strip.top());
        p.setPen(QPen(withAlpha(Colors::text, 0.1), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(edge);
        // The label keeps off the blocks of other sessions that lie over the strip.
        QList<Span> blocks;
        for (int j = 0; j < m_areas.size(); ++j) {
            // Only blockHeight counts here, without the pauses of the others, unlike for the band
            // labels, where a whole area covers the band.
            if (j != index)
                blocks << Span{m_areas[j].y, m_areas[j].y + m_areas[j].blockHeight};
        }
        const QFont pauseFont = appFont(9, QFont::Bold);
        const std::optional<Span> free =
            freeSpan({strip.top(), strip.bottom()}, blocks, QFontMetricsF(pauseFont).height());
        if (free) {
            p.setFont(pauseFont);
            p.setPen(withAlpha(Colors::text, 0.3));
            p.drawText(QRectF(strip.left(), free->top, strip.width(), free->height()), Qt::AlignCenter,
                       QStringLiteral("ПАУЗА"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The view

DayView::DayView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state, QWidget *parent)
    : QWidget(parent), m_screen(screen), m_hooks(screen->shellHooks()) {
    setObjectName(QStringLiteral("dayView"));
    m_key = state.selectedDateKey();
    const QDate date = state.selectedDate().date();
    m_weekday = date.dayOfWeek();
    // The clock is read once, and redraws take the now marker from this value. It is kept as
    // minutes since midnight: 14:30 becomes 870.
    const QDateTime now = screen->now();
    m_today = now.date() == date;
    m_nowMinutes = now.time().hour() * 60 + now.time().minute();

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // The notice and the timeline both stretch over the free height; redraw shows exactly one of
    // them.
    m_notice = new QWidget(this);
    auto *noticeCol = new QVBoxLayout(m_notice);
    noticeCol->setContentsMargins(20, 12, 20, 20);
    noticeCol->addWidget(buildDayOffNotice(m_notice));
    noticeCol->addWidget(new BlockedSign(m_notice), 1);
    col->addWidget(m_notice, 1);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("hourChips"));
    auto *flow = new FlowLayout(m_chips, 8, 8);
    flow->setContentsMargins(20, 8, 20, 8);
    col->addWidget(m_chips);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("timelineScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_canvas = new DayTimelineCanvas(m_scroll);
    m_scroll->setWidget(m_canvas);
    col->addWidget(m_scroll, 1);

    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // Offsets are stored only after autoScrollTimeline has taken up the saved one. Before
        // that, a change of the bar during layout would overwrite the offset left by the previous
        // day view.
        if (m_screen && m_scrollRestored)
            m_screen->timelineScroll = v;
    });
    connect(m_canvas, &DayTimelineCanvas::freeTimeClicked, this, &DayView::onTimelineTap);
    connect(m_canvas, &DayTimelineCanvas::sessionClicked, this, &DayView::openSession);

    // Drawn once before any data, so the view is in a consistent state even when the repositories
    // are absent and the constructor returns early.
    redraw();

    const auto repo = repos.schedule.find();
    const auto clients = repos.clients.find();
    if (!repo || !clients)
        return; // no services yet: an empty day
    // The watches are given this view as parent. On a failure their handlers empty the field, so
    // the day does not go on showing rows that may no longer hold.
    auto *sessions = repo->watchDaySessions(m_key, this);
    connect(sessions, &db::WatchBase::delivered, this, [this, sessions] {
        m_sessions = sessions->value();
        redraw();
    });
    connect(sessions, &db::WatchBase::failed, this, [this](const QString &) {
        m_sessions.clear();
        redraw();
    });
    auto *people = clients->watchNonDeletedClients(this);
    connect(people, &db::WatchBase::delivered, this, [this, people] {
        m_clients.clear();
        for (const db::Client &c : people->value())
            m_clients.insert(c.id, c);
        redraw();
    });
    connect(people, &db::WatchBase::failed, this, [this](const QString &) {
        m_clients.clear();
        redraw();
    });
    // The same key at both ends narrows the range to this one day. Only the first row decides
    // whether it is blocked, and no rows means it is not.
    auto *exceptions = repo->watchExceptionsBetween(m_key, m_key, this);
    connect(exceptions, &db::WatchBase::delivered, this, [this, exceptions] {
        const auto &rows = exceptions->value();
        m_blocked = !rows.isEmpty() && rows.first().isBlocked == 1;
        redraw();
    });
    connect(exceptions, &db::WatchBase::failed, this, [this](const QString &) {
        m_blocked = false;
        redraw();
    });
    startDetached(lcSchedule, loadWorkingHour(QPointer<DayView>(this), repo, m_weekday),
                  QStringLiteral("Schedule: working hours of the day"));
}

void DayView::setWorkingHour(const std::optional<db::WorkingHour> &hours) {
    m_hours = hours;
    // Records that the read has finished, with or without a row. On days other than today
    // autoScrollTimeline does nothing until this is set.
    m_hoursRead = true;
    if (hours && !readWorkingDay(*hours))
        logLine(lcSchedule, QStringLiteral("Schedule: working hours of weekday %1 do not read (%2-%3), the day is drawn empty")
                                .arg(m_weekday)
                                .arg(hours->startTime, hours->endTime));
    redraw();
}

// Rebuilds everything from the fields, so it can be called after any change and in any order of
// arrival. Handlers set their field first and then call it.
void DayView::redraw() {
    m_notice->setVisible(m_blocked);
    // Needs a row that was actually read: until then there are no chips, while the canvas already
    // shows the sessions.
    const bool working = m_hours && m_hours->isDayOff == 0;
    // Hours that do not read draw an empty day: no chips, no bands.
    const bool readable = !m_hours || readWorkingDay(*m_hours).has_value();
    auto *flow = static_cast<FlowLayout *>(m_chips->layout());
    // Deliveries redraw, never a chip's own click, so the old chips can go at once.
    while (QLayoutItem *item = flow->takeAt(0)) {
        // takeAt hands over only the layout item. Its widget still belongs to m_chips and would
        // stay on the screen if it were not deleted too.
        delete item->widget();
        delete item;
    }
    if (!m_blocked && working && readable) {
        for (const HourChip &chip : buildHourChips(*m_hours, m_sessions)) {
            auto *b = new HourChipButton(chip, m_chips);
            b->onClick = [this](int hour) { scrollTimelineToHour(hour); };
            flow->addWidget(b);
        }
    }
    m_chips->setVisible(!m_blocked && flow->count() > 0);
    m_scroll->setVisible(!m_blocked);
    // Unreadable hours are passed as none at all, which also removes the buffer, so sessions are
    // then drawn without pauses. The now marker is passed for today only.
    m_canvas->setDay(m_sessions, m_clients, readable ? m_hours : std::nullopt,
                     m_today ? std::optional<int>(m_nowMinutes) : std::nullopt);
    if (m_blocked)
        dropTimelineOffset();
    else
        scheduleScroll();
}

void DayView::dropTimelineOffset() {
    // The notice replaces the timeline, and a timeline that is not shown keeps no offset: the
    // next one (the next date, or this one unblocked) starts at its top and scrolls itself.
    m_scrollRestored = true;
    // The bar signals only when its value changes. If it already stands at 0, the handler does not
    // run, so the saved offset is cleared directly below.
    m_scroll->verticalScrollBar()->setValue(0);
    if (m_screen)
        m_screen->timelineScroll = 0;
}

void DayView::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Attempts made while the view was hidden gave up, so showing it asks again; a resize does the
    // same for a viewport that had no height yet.
    scheduleScroll();
}

void DayView::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    scheduleScroll();
}

// The zero timer lets the events already queued, layout among them, run first, so the bar's range
// fits the new content. With this view as context the call is dropped if the view is destroyed
// before then.
void DayView::scheduleScroll() { QTimer::singleShot(0, this, &DayView::autoScrollTimeline); }

void DayView::autoScrollTimeline() {
    // Another day scrolls to its working hours, so it waits for them to be read.
    if (m_blocked || !isVisible() || m_scroll->viewport()->height() <= 0 || (!m_today && !m_hoursRead))
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // Happens once per view. The flag is set before the bar moves, so the resulting change is
    // stored as the current offset, already limited to the bar's range.
    if (!m_scrollRestored) {
        // The offset the timeline had before this date was shown.
        m_scrollRestored = true;
        if (m_screen && m_screen->timelineScroll > 0)
            bar->setValue(std::min(m_screen->timelineScroll, bar->maximum()));
    }
    // Any position other than the top is kept, whether restored or chosen by hand. At 0 the
    // timeline counts as not yet positioned, so a later redraw or resize may scroll it.
    if (bar->value() != 0)
        return;
    const bool readable = !m_hours || readWorkingDay(*m_hours).has_value();
    const int target = int(autoScrollOffset(m_today, m_nowMinutes, readable ? m_hours : std::nullopt));
    // A target at or beyond the end of the range is skipped and not clamped. With a range still at
    // 0, for example, nothing moves and a later call tries again.
    if (target > 0 && target < bar->maximum())
        bar->setValue(target);
}

void DayView::scrollTimelineToHour(int hour) {
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int target = int(hourScrollOffset(hour));
    const int ms = Motion::scaled(300);
    // With motion scaled down to nothing the bar jumps, and no animation object is created.
    if (ms <= 0) {
        bar->setValue(target);
        return;
    }
    auto *anim = new QPropertyAnimation(bar, "value", this);
    anim->setDuration(ms);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // An ease-in and ease-out curve; Qt expects a spline to end at (1, 1). A target beyond the
    // range is held at the bar's maximum, since the bar limits each value it is given.
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    anim->setEasingCurve(curve);
    anim->setStartValue(bar->value());
    anim->setEndValue(target);
    // The animation deletes itself when it ends; as a child of the view it also goes if the view
    // is destroyed first.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void DayView::onTimelineTap(qreal y) {
    const QString time = snappedTapTime(y);
    // hitTest judged the raw position against the drawn bands. This check judges the time the
    // booking would actually get, and does so even when the hours could not be drawn as bands.
    if (m_hours && isOutsideWorkingTime(time, *m_hours)) {
        showMessageBar(this, QStringLiteral("Вне рабочего времени. Измените график в профиле."), BarColors::neutral,
                       2000);
        return;
    }
    // The booking form is reached through a shell hook that may be unset, in which case a message
    // appears instead. It gets this day's key, the tapped time and no preset client.
    if (const auto &open = m_hooks->openBooking)
        open(this, m_key, time, db::EventType::client, std::nullopt);
    else
        showMessageBar(this, notAvailableText(), BarColors::info, 2000);
}

void DayView::openSession(qint64 sessionId) {
    // Looked up in the current list, so an id that has since left the day's sessions opens
    // nothing.
    for (const db::Session &s : m_sessions)
        if (s.id == sessionId) {
            openScheduledSession(this, m_hooks, s, m_clients);
            return;
        }
}

} // namespace tz::schedule
