/*
 * Draws the week and month views and the cells and session tiles they consist of. Each view builds
 * its fixed frame, draws once from an empty PeriodData, then calls watchPeriod, whose handlers
 * refill that shared data and run the view's redraw lambda. Redraw clears the layout and creates
 * all day cells anew, with colours decided by weekCellLook or monthCellLook. A click on a cell
 * sets the date in ScheduleState and switches the ScheduleScreen to the day mode, which replaces
 * the view; a tap on a tile goes through the shell hooks.
 */
#include "schedule/ui/scheduleviews.h"

#include "schedule/schedulestate.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/schedulescreen.h"

#include "app/repositories.h"
#include "app/ui/card.h"
#include "app/ui/icons.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "database/clientrepository.h"
#include "database/schedulerepository.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace tz::schedule {

using namespace tz::app;

namespace {

// Expects QDate::dayOfWeek of a valid date, 1 for Monday to 7 for Sunday: 4 reads names[3], "Чт".
// The index is not checked.
QString weekdayShort(int weekday) {
    static const char *const names[] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};
    return QString::fromUtf8(names[weekday - 1]);
}

// Sessions and exceptions of a period, both watched; `changed` runs after every delivery.
struct PeriodData {
    QList<db::Session> sessions;
    DayExceptionMap exceptions;
    // Filled only when watchPeriod is asked for clients; the month view leaves it empty, since its
    // cells show counts and no names.
    db::ClientIndex clients;
};

void watchPeriod(QWidget *owner, const app::Repositories &repos, const QString &from, const QString &to,
                 bool withClients, std::shared_ptr<PeriodData> data, std::function<void()> changed) {
    const auto repo = repos.schedule.find();
    if (!repo)
        return; // no services yet: the view stays empty
    auto *sessions = repo->watchSessionsBetween(from, to, owner);
    // owner is the context object of each connection, so a deleted view gets no more calls. The
    // handlers share data, which lives as long as any of them holds it.
    QObject::connect(sessions, &db::WatchBase::delivered, owner, [sessions, data, changed] {
        data->sessions = sessions->value();
        changed();
    });
    QObject::connect(sessions, &db::WatchBase::failed, owner, [data, changed](const QString &) {
        // A failed watch empties its part rather than leaving old sessions on screen; the
        // exceptions are kept, as they come from their own watch.
        data->sessions.clear();
        changed();
    });
    auto *exceptions = repo->watchExceptionsBetween(from, to, owner);
    QObject::connect(exceptions, &db::WatchBase::delivered, owner, [exceptions, data, changed] {
        data->exceptions = exceptionMap(exceptions->value());
        changed();
    });
    QObject::connect(exceptions, &db::WatchBase::failed, owner, [data, changed](const QString &) {
        data->exceptions.clear();
        changed();
    });
    const auto clientRepo = withClients ? repos.clients.find() : nullptr;
    if (!clientRepo)
        return;
    auto *clients = clientRepo->watchNonDeletedClients(owner);
    QObject::connect(clients, &db::WatchBase::delivered, owner, [clients, data, changed] {
        // Rebuilt from nothing, so a client that has left the list does not linger under its id.
        data->clients.clear();
        for (const db::Client &c : clients->value())
            data->clients.insert(c.id, c);
        changed();
    });
}

// The month's day cells, seven to a row from Monday after the leading empty places, each as wide
// as 0.85 of its height. The rows start at the top; height beyond them stays empty below.
class MonthGridLayout : public QLayout {
public:
    static constexpr int kMargin = 20;
    static constexpr int kGap = 10;
    static constexpr qreal kWidthToHeight = 0.85;

    MonthGridLayout(QWidget *parent, int leading) : QLayout(parent), m_leading(leading) {
        setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        setSpacing(kGap);
    }
    // A QLayout subclass has to delete its own items. takeAt returns null once the list is empty,
    // which ends the loop; the cell widgets belong to the parent widget, not to the items.
    ~MonthGridLayout() override {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    // An index out of range must give null, not fail, because loops that empty a layout take items
    // until they get null.
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Adding 6 rounds up: March 2025 has 5 leading places and 31 cells, so 42 / 7 gives 6
        // rows.
        const int rows = (m_leading + count() + 6) / 7;
        // With no rows, the gap term below would be -1 * 10 and take height away from the margins.
        if (rows == 0)
            return 2 * kMargin;
        return int(std::ceil(2 * kMargin + rows * cellHeight(width) + (rows - 1) * kGap));
    }
    QSize sizeHint() const override {
        const int width = 2 * kMargin + 7 * 44 + 6 * kGap;
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override { return {2 * kMargin + 7 * 20 + 6 * kGap, 0}; }

    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        // contentsRect works from the rectangle the base call has just stored, so the two must
        // stay in this order.
        const QRect inner = contentsRect();
        const qreal w = cellWidth(rect.width());
        const qreal h = w / kWidthToHeight;
        for (int i = 0; i < count(); ++i) {
            // Leading places hold no item, they only shift the index: in March 2025 day 3 has i =
            // 2 and place 7, which is column 0 of row 1, a Monday.
            const int place = m_leading + i;
            const qreal x = inner.x() + (place % 7) * (w + kGap);
            const qreal y = inner.y() + (place / 7) * (h + kGap);
            // Each cell is rounded from its exact position, so rounding errors do not add up along
            // a row.
            m_items[i]->setGeometry(QRectF(x, y, w, h).toRect());
        }
    }

private:
    // Below a width of 100 the margins and gaps leave nothing, and the clamp keeps cells from
    // turning negative.
    static qreal cellWidth(int width) { return std::max(0.0, (width - 2.0 * kMargin - 6.0 * kGap) / 7.0); }
    static qreal cellHeight(int width) { return cellWidth(width) / kWidthToHeight; }

    QList<QLayoutItem *> m_items;
    int m_leading;
};

// The selected day's tiles, or the empty text.
void fillDayList(QVBoxLayout *list, const QList<db::Session> &sessions, const QString &key,
                 const db::ClientIndex &clients, const app::Hooks<ShellHooks> &hooks, QWidget *parent) {
    clearLayout(list);
    QList<db::Session> day;
    // sessions covers the whole week; only those with the selected date key become tiles, in the
    // order delivered.
    for (const db::Session &s : sessions)
        if (s.sessionDate == key)
            day.append(s);
    if (day.isEmpty()) {
        list->addStretch();
        auto *empty = makeLabel(QStringLiteral("На этот день записей нет"), TextStyle::body,
                                withAlpha(Colors::text, 0.54), parent);
        empty->setAlignment(Qt::AlignCenter);
        list->addWidget(empty);
        list->addStretch();
        return;
    }
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    auto *col = new QVBoxLayout(inner);
    col->setContentsMargins(20, 20, 20, kFloatingButtonClearance);
    col->setSpacing(12);
    for (const db::Session &s : day)
        col->addWidget(buildSessionTile(s, clients, hooks, inner));
    col->addStretch();
    scroll->setWidget(inner);
    list->addWidget(scroll);
}

} // namespace

CalendarCell::CalendarCell(const QDate &date, const QString &top, int count, const Look &look, QWidget *parent)
    : QWidget(parent), m_date(date), m_top(top), m_count(count), m_look(look) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(formatDateKey(date));
}

// An empty m_top means a month cell; a week cell is taller to hold the weekday and the count
// circle. paintEvent chooses its form by the same test.
QSize CalendarCell::sizeHint() const { return m_top.isEmpty() ? QSize(44, 52) : QSize(44, 72); }

void CalendarCell::mouseReleaseEvent(QMouseEvent *e) {
    // Releasing outside the cell cancels the click, as Qt still sends the release to the widget
    // that was pressed.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit clicked(m_date);
}

void CalendarCell::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so the shape is inset by half of it: a 1.5 border needs
    // 0.75, or its outer half would be cut off at the widget's edge.
    const qreal half = m_look.borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    // A QPen of width 0 still draws a one-pixel line, hence NoPen for a cell without a border.
    p.setPen(m_look.borderWidth > 0 ? QPen(m_look.border, m_look.borderWidth) : Qt::NoPen);
    p.setBrush(m_look.fill);
    p.drawRoundedRect(r, 12, 12);
    QFont f(QString::fromLatin1(kFontFamily));
    const QString number = QString::number(m_date.day());
    if (!m_top.isEmpty()) {
        // Week strip: abbreviation, number, count circle, centred in a column.
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(m_look.topText);
        p.drawText(QRectF(0, 8, width(), 16), Qt::AlignCenter, m_top);
        f.setPixelSize(16);
        f.setBold(true);
        p.setFont(f);
        p.setPen(m_look.numberText);
        p.drawText(QRectF(0, 28, width(), 20), Qt::AlignCenter, number);
        if (m_count > 0) {
            // Centred 16-pixel circle: at width 44 it starts at x = 14, and it ends at y = 68,
            // inside the 72 of sizeHint.
            const QRectF circle(width() / 2.0 - 8, 52, 16, 16);
            p.setPen(Qt::NoPen);
            p.setBrush(m_look.badge);
            p.drawEllipse(circle);
            f.setPixelSize(10);
            p.setFont(f);
            p.setPen(m_look.badgeText);
            p.drawText(circle, Qt::AlignCenter, QString::number(m_count));
        }
        return;
    }
    // Month cell: number top left, badge bottom right.
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(m_look.numberText);
    p.drawText(QRectF(6, 6, width() - 12, 18), Qt::AlignLeft | Qt::AlignTop, number);
    if (m_count > 0) {
        f.setPixelSize(10);
        p.setFont(f);
        const QString text = QString::number(m_count);
        // Left padding, icon, gap, text and right padding: a count 6 pixels wide gives 5 + 10 + 2
        // + 6 + 5 = 28.
        const int w = 5 + 10 + 2 + p.fontMetrics().horizontalAdvance(text) + 5;
        const QRectF badge(width() - 6 - w, height() - 6 - 16, w, 16);
        p.setPen(QPen(m_look.badgeText, 1));
        QColor bg = m_look.badgeText;
        // The background is the text colour made faint, so a black badge on a selected cell and a
        // green one elsewhere need no colour of their own.
        bg.setAlphaF(m_look.badgeText == Qt::black ? 0.15 : 0.2);
        p.setBrush(bg);
        p.drawRoundedRect(badge, 8, 8);
        p.drawPixmap(QPointF(badge.left() + 5, badge.top() + 3), iconPixmap(Icon::History, m_look.badgeText, 10));
        p.drawText(badge.adjusted(17, 0, -5, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

// Selected beats everything, but the other two states rank differently by part: for the fill a day
// off comes before today, for border and text today comes first. So today on a day off has the
// faint day-off fill with a green border and green number.
CalendarCell::Look weekCellLook(bool selected, bool today, bool dayOff, int count) {
    CalendarCell::Look l;
    l.fill = selected ? withAlpha(Colors::accent, 0.2)
             : dayOff ? withAlpha(Colors::text, 0.03)
             : today  ? withAlpha(Colors::green, 0.1)
                      : QColor(Qt::transparent);
    if (selected) {
        l.border = Colors::accent;
        l.borderWidth = 1;
    } else if (today) {
        l.border = Colors::green;
        l.borderWidth = 1.5;
    } else if (dayOff) {
        l.border = withAlpha(Colors::text, 0.05);
        l.borderWidth = 1;
    }
    l.topText = selected ? Colors::accent : today ? Colors::green : dayOff ? withAlpha(Colors::text, 0.24)
                                                                            : withAlpha(Colors::text, 0.54);
    l.numberText = selected ? Colors::text : today ? Colors::green : dayOff ? withAlpha(Colors::text, 0.24)
                                                                             : withAlpha(Colors::text, 0.7);
    l.badge = count > 0 ? (dayOff ? Colors::grey : Colors::green) : QColor(Qt::transparent);
    l.badgeText = Qt::black;
    return l;
}

// marked means the date has an exception entry, blocked or not. The mark shows only in the border,
// where today's green or a selected cell's transparent colour takes its place.
CalendarCell::Look monthCellLook(bool selected, bool today, bool dayOff, bool marked, int count) {
    CalendarCell::Look l;
    l.fill = selected ? Colors::accent : dayOff ? withAlpha(Colors::text, 0.03) : Colors::card;
    l.border = selected ? QColor(Qt::transparent)
               : today  ? Colors::green
               : marked ? withAlpha(Colors::teal, 0.5)
                        : withAlpha(Colors::text, 0.12);
    l.borderWidth = (today || marked) ? 2 : 1;
    l.numberText = selected ? QColor(Qt::black) : today ? Colors::green : dayOff ? withAlpha(Colors::text, 0.24)
                                                                                  : Colors::text;
    l.badgeCircle = false;
    // A selected cell is filled with the accent colour, so its count switches to black; paintEvent
    // derives the badge's outline and background from this too.
    l.badgeText = count > 0 ? (selected ? QColor(Qt::black) : Colors::green) : QColor(Qt::transparent);
    return l;
}

namespace {
// A click on a day cell shows that day in the day view at the given time of day.
void openDayOnClick(CalendarCell *cell, QPointer<ScheduleScreen> guard, ScheduleState &state, QTime time) {
    QObject::connect(cell, &CalendarCell::clicked, cell, [guard, time, &state](const QDate &date) {
        if (!guard)
            return;
        QPointer<ScheduleScreen> g = guard;
        // The date goes first, so that the day view is built for the clicked day. Setting it makes
        // the screen rebuild and runs whatever else listens to the state, so the screen is checked
        // again before it is used.
        state.setSelectedDate(QDateTime(date, time));
        if (g)
            g->setViewMode(kModeDay);
    });
}

CalendarCell *buildWeekDayCell(const QDate &day, int count, bool dayOff, const QDateTime &selected, const QDate &today,
                               QPointer<ScheduleScreen> guard, ScheduleState &state, QWidget *parent) {
    auto *cell = new CalendarCell(day, weekdayShort(day.dayOfWeek()), count,
                                  weekCellLook(day == selected.date(), day == today, dayOff, count), parent);
    // The week view keeps the selected time of day; a click in the month view opens the day at
    // 00:00.
    openDayOnClick(cell, guard, state, selected.time());
    return cell;
}

CalendarCell *buildMonthDayCell(const QDate &date, const PeriodData &data, const QHash<QString, int> &counts,
                                const QDate &selected, const QDate &today, QPointer<ScheduleScreen> guard,
                                ScheduleState &state, QWidget *parent) {
    const QString key = formatDateKey(date);
    const int count = counts.value(key);
    // Comparing day numbers is enough, since the grid holds only the month of the selected date.
    const auto look =
        monthCellLook(date.day() == selected.day(), date == today, isDateDayOff(key, date.dayOfWeek(), data.exceptions),
                      data.exceptions.contains(key), count);
    auto *cell = new CalendarCell(date, QString(), count, look, parent);
    openDayOnClick(cell, guard, state, QTime(0, 0));
    return cell;
}
} // namespace

void openScheduledSession(QWidget *from, const app::Hooks<ShellHooks> &shell, const db::Session &session,
                          const db::ClientIndex &clients) {
    const ShellHooks &hooks = *shell;
    // An unidentified session goes to the workspace when the identify hook is not installed; the
    // message is left for when the workspace hook is missing too.
    if (isUnidentifiedSession(session, clients) && hooks.openIdentifyClient)
        hooks.openIdentifyClient(from, session.id);
    else if (hooks.openSessionWorkspace)
        hooks.openSessionWorkspace(from, session.id);
    else
        showMessageBar(from, notAvailableText(), BarColors::info, 2000);
}

QWidget *buildSessionTile(const db::Session &session, const db::ClientIndex &clients,
                          const app::Hooks<ShellHooks> &hooks, QWidget *parent) {
    const bool unidentified = isUnidentifiedSession(session, clients);
    const QColor status = sessionStatusColor(session);
    auto *card = new TapCard(parent, Colors::card, 12);
    card->setObjectName(QStringLiteral("sessionTile"));
    card->setBorder(unidentified ? withAlpha(Colors::red, 0.3) : withAlpha(Colors::text, 0.12));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    const QColor badgeColor = unidentified ? Colors::red : status;
    auto *badge = new QLabel(card);
    badge->setFixedSize(40, 40);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(iconPixmap(unidentified ? Icon::HelpOutline : Icon::History, badgeColor, 20,
                                card->devicePixelRatioF()));
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px; border: none;")
                             .arg(cssColor(withAlpha(badgeColor, unidentified ? 0.15 : 0.12))));
    row->addWidget(badge);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    QString title;
    QString subtitle;
    if (unidentified) {
        title = QStringLiteral("⚠️ НЕОПОЗНАННЫЙ СЕАНС");
        subtitle = QStringLiteral("Нажмите, чтобы указать клиента");
    } else {
        const auto it = clients.constFind(session.clientId);
        title = it != clients.constEnd() ? it->fullName : QStringLiteral("Неизвестно");
        // The two times are filled in by one call, then each arg takes the lowest marker left: %3
        // for the minutes, %4 for the cost. A missing time leaves its place blank.
        subtitle = QStringLiteral("%1 - %2 • Длительность: %3 мин\nСтоимость: %4 ₽")
                       .arg(session.startTime.value_or(QString()), session.endTime.value_or(QString()))
                       .arg(session.durationMinutes)
                       .arg(session.sessionCost);
    }
    auto *titleLabel = makeLabel(title, TextStyle::leadStrong, unidentified ? Colors::red : Colors::text, card);
    auto *subLabel = makeLabel(subtitle, TextStyle::note, withAlpha(Colors::text, 0.7), card);
    texts->addWidget(titleLabel);
    texts->addWidget(subLabel);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(card);
    chevron->setPixmap(iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.54), 20, card->devicePixelRatioF()));
    row->addWidget(chevron);
    // The callback keeps its own copies of session and client index, so it acts on what the tile
    // shows; a new delivery replaces tile and callback together.
    card->setOnTap([card, hooks, session, clients] { openScheduledSession(card, hooks, session, clients); });
    return card;
}

QWidget *buildWeekView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                       QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("weekView"));
    auto *col = new QVBoxLayout(view);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *strip = new Card(view, Colors::card, 12);
    strip->setObjectName(QStringLiteral("weekStrip"));
    auto *stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(8, 8, 8, 8);
    auto *stripHolder = new QHBoxLayout;
    stripHolder->setContentsMargins(20, 8, 20, 8);
    stripHolder->addWidget(strip);
    col->addLayout(stripHolder);
    auto *divider = new QFrame(view);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(withAlpha(Colors::text, 0.12))));
    col->addWidget(divider);
    auto *list = new QVBoxLayout;
    col->addLayout(list, 1);

    // Date, days and key are fixed when the view is built; a change of the selected date brings a
    // new view, not a redraw of this one.
    const QDateTime selected = state.selectedDate();
    const QList<QDate> days = weekDays(selected.date());
    const QString key = state.selectedDateKey();
    auto data = std::make_shared<PeriodData>();
    QPointer<ScheduleScreen> guard(screen);
    // view, stripRow and list are captured as plain pointers: apart from the direct call below,
    // the lambda runs only from connections that end with view.
    auto redraw = [view, stripRow, list, days, selected, key, data, guard, hooks = screen->shellHooks(),
                   now = screen->clock(), &state] {
        clearLayout(stripRow);
        const QHash<QString, int> counts = sessionCountsByDate(data->sessions);
        // Read at every redraw, so a delivery after midnight moves the today mark.
        const QDate today = now().date();
        for (const QDate &d : days) {
            const QString k = formatDateKey(d);
            const bool dayOff = isDateDayOff(k, d.dayOfWeek(), data->exceptions);
            stripRow->addWidget(buildWeekDayCell(d, counts.value(k), dayOff, selected, today, guard, state, view), 1);
        }
        fillDayList(list, data->sessions, key, data->clients, hooks, view);
    };
    // Drawn before the first delivery, so the strip is there at once with no counts, and stays
    // when no repository is found.
    redraw();
    watchPeriod(view, repos, formatDateKey(days.first()), formatDateKey(days.last()), true, data, redraw);
    return view;
}

QWidget *buildMonthView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                        QWidget *parent) {
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("monthView"));
    auto *col = new QVBoxLayout(view);
    col->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    const QDate selected = state.selectedDate().date();
    const int year = selected.year();
    const int month = selected.month();
    const QDate first(year, month, 1);
    const int daysInMonth = first.daysInMonth();
    auto *gridHost = new QWidget(scroll);
    gridHost->setObjectName(QStringLiteral("monthGrid"));
    auto *grid = new MonthGridLayout(gridHost, monthLeadingCells(year, month));
    // QScrollArea needs the layout to be in place on gridHost before setWidget, or the grid would
    // not be visible.
    scroll->setWidget(gridHost);
    col->addWidget(scroll, 1);

    auto *tip = new QFrame(view);
    tip->setObjectName(QStringLiteral("monthTip"));
    tip->setStyleSheet(QStringLiteral("#monthTip { background: %1; border: 1px solid %2; border-radius: 16px; }")
                           .arg(cssColor(withAlpha(Colors::text, 0.03)), cssColor(withAlpha(Colors::text, 0.05))));
    auto *tipRow = new QHBoxLayout(tip);
    tipRow->setContentsMargins(12, 12, 12, 12);
    auto *bulb = new QLabel(tip);
    bulb->setStyleSheet(QStringLiteral("border: none;"));
    bulb->setPixmap(iconPixmap(Icon::Lightbulb, Colors::accent, 20, tip->devicePixelRatioF()));
    tipRow->addWidget(bulb);
    auto *tipText = makeLabel(
        QStringLiteral("Кстати, вы можете быстро планировать отпуск, зажав название месяца во вкладке Квартал"),
        TextStyle::note, withAlpha(Colors::text, 0.7), tip);
    tipText->setWordWrap(true);
    // Appended, because setStyleSheet replaces the whole sheet and the label's existing style
    // would be lost.
    tipText->setStyleSheet(tipText->styleSheet() + QStringLiteral(" border: none;"));
    tipRow->addWidget(tipText, 1);
    auto *tipHolder = new QHBoxLayout;
    tipHolder->setContentsMargins(20, 0, 20, kFloatingButtonClearance);
    tipHolder->addWidget(tip);
    col->addLayout(tipHolder);

    auto data = std::make_shared<PeriodData>();
    QPointer<ScheduleScreen> guard(screen);
    auto redraw = [gridHost, grid, first, daysInMonth, selected, data, guard, now = screen->clock(), &state] {
        clearLayout(grid);
        const QHash<QString, int> counts = sessionCountsByDate(data->sessions);
        const QDate today = now().date();
        for (int d = 1; d <= daysInMonth; ++d) {
            // d counts from 1 and addDays from 0: day 31 is first plus 30.
            grid->addWidget(
                buildMonthDayCell(first.addDays(d - 1), *data, counts, selected, today, guard, state, gridHost));
        }
    };
    redraw();
    watchPeriod(view, repos, formatDateKey(first), formatDateKey(first.addDays(daysInMonth - 1)), false, data, redraw);
    return view;
}

} // namespace tz::schedule
