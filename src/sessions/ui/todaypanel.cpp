/*
 * Draws a strip about today's sessions and opens the pages and sheets behind it. A watch on the
 * agenda stores each delivered list, and a one-shot timer fires just after the minute turns; both
 * lead into buildTodayPanel, which has planToday choose a view and replaces the old widget with a
 * new one. The plan stays in a member, so the summary, the next-session line and the sheet read
 * their counts and lists from the same result as the chosen view. The agenda belongs to one
 * calendar day, and a rebuild on a later day starts the watch again. Clicks open something or hide
 * the summary; the strip itself stores nothing.
 */
#include "sessions/ui/todaypanel.h"

#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/widgets.h"
#include "core/logging.h"
#include "core/timeofday.h"
#include "database/codevalues.h"
#include "database/schedulerepository.h"
#include "database/watchhookup.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessionbriefscreen.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/sessionwidgets.h"
#include "sessions/ui/sessionworkspacescreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tz::sessions {

using app::Colors::accent;
using app::Colors::green;
using app::Colors::red;

namespace {

const QColor kTodayBlue = app::Colors::blue;

QLabel *emoji(const QString &text) { return app::makeLabel(text, app::TextStyle::large); }

QLabel *downArrow(const QColor &color) {
    auto *arrow = app::makeLabel(QStringLiteral("▾"), app::TextStyle::largeStrong, color);
    return arrow;
}

// One line of the panel, cut with an ellipsis to the room it gets; the whole text stays in
// the tooltip.
app::ElidedLabel *lineText(const QString &text, int pixelSize, const QColor &color) {
    // The label starts empty and is styled before it gets its text. The tooltip takes the same
    // full string, so a name cut for lack of room can still be read by hovering.
    auto *label = new app::ElidedLabel;
    label->setObjectName(QStringLiteral("todayText"));
    app::styleLabel(label, pixelSize, QFont::Bold, color);
    label->setFullText(text);
    label->setToolTip(text);
    return label;
}

struct SmartLook {
    app::Icon icon;
    QString label;
    QColor color;
    QColor labelColor;
};

// Maps a button state to its icon, caption and colours. The click handler in buildSmartSessionCard
// switches on the same state, so a new state needs a case in both places or the caption and the
// action part ways.
SmartLook lookOf(SmartButtonState state) {
    switch (state) {
    case SmartButtonState::preparation:
        return {app::Icon::Psychology, QStringLiteral("БРИФ"), kTodayBlue, Qt::white};
    case SmartButtonState::inProgress:
        return {app::Icon::Play, QStringLiteral("В ПРОЦЕССЕ"), green, Qt::white};
    // Both states leave the switch and share the closing look below, just as both fall to the
    // default branch of the click handler. With no default here, a compiler can warn when a new
    // state is not handled.
    case SmartButtonState::postSession:
    case SmartButtonState::none:
        break;
    }
    return {app::Icon::CheckCircle, QStringLiteral("ЗАВЕРШИТЬ"), accent, app::withAlpha(Qt::black, 0.87)};
}

} // namespace

// The panel begins hidden and shows itself once a build yields a widget, so no empty strip appears
// before the agenda is read. The timer is created before startAgenda because a delivery runs
// buildTodayPanel, which arms that timer.
TodayPanel::TodayPanel(SessionServices services, QWidget *parent) : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("todayPanel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 8, 16, 4);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    hide();
    m_tick = new QTimer(this);
    // One shot is enough: buildTodayPanel ends by arming the timer again, with the wait worked out
    // afresh, so a late firing does not shift the later ones.
    m_tick->setSingleShot(true);
    connect(m_tick, &QTimer::timeout, this, &TodayPanel::buildTodayPanel);
    startAgenda();
    scheduleTick();
}

void TodayPanel::startAgenda() {
    // The day is noted before the watch starts. buildTodayPanel compares it with the clock, and
    // with an old value here every build would take the day for a new one and restart the watch.
    m_agendaDay = formatDateKey(m_services.now().date());
    // On a later day the existing hookup is restarted instead of making a second one, which would
    // deliver next to the first.
    if (m_hookup) {
        m_hookup->restart();
        return;
    }
    // The repository handle is captured by value, so the function that opens the watch does not
    // read it through the panel. On an error the panel only logs: the last agenda stays in
    // m_agenda and goes on being drawn.
    m_hookup = db::keepWatching<QList<db::SessionWithClient>>(
        this, [schedule = m_services.repos.schedule](QObject *parent) { return schedule->watchAgendaSessions(parent); },
        [this](QList<db::SessionWithClient> list) {
            // m_agenda is an optional so that planToday can tell an agenda not yet read (no value)
            // from a day without entries (an empty list).
            m_agenda = std::move(list);
            // Read row by row, the list has room for as many again; it is kept until the next change.
            m_agenda->squeeze();
            buildTodayPanel();
        },
        [](const QString &error) { logLine(lcSchedule, QStringLiteral("Today panel: ") + error); },
        m_services.repos.replacements);
}

void TodayPanel::scheduleTick() {
    // Just past the next turn of the minute, when the minute counts change.
    const QDateTime now = m_services.now();
    // Milliseconds since the minute began. At 12:30:42.250 this is 42250, so the wait is 60000 -
    // 42250 + 500 = 18250 ms and the timer fires near 12:31:00.500. The extra half second keeps a
    // slightly early firing from landing in the old minute.
    const qint64 intoMinute = now.time().second() * 1000 + now.time().msec();
    // Starting a running timer replaces its pending shot, so builds caused by deliveries in
    // between do not pile up extra ticks.
    m_tick->start(int(60000 - intoMinute + 500));
}

// Serves both the cross and the large button of the summary. The flag lives in memory only: it
// hides the summary until the day changes or the panel is created anew.
void TodayPanel::dismissDaySummary() {
    m_summaryDismissed = true;
    buildTodayPanel();
}

void TodayPanel::buildTodayPanel() {
    // The clock is read once, and the same moment serves the day check and the plan. Two readings
    // around midnight could pair yesterday's agenda day with today's plan.
    const QDateTime now = m_services.now();
    if (formatDateKey(now.date()) != m_agendaDay) {
        // A new day: the agenda fixes its day when it starts, so it starts again; yesterday's
        // dismissal does not hide today's summary.
        m_summaryDismissed = false;
        // Yesterday's list is dropped before the plan is made, so until the restarted watch
        // delivers, planToday gets no agenda instead of sessions from the wrong day.
        m_agenda.reset();
        startAgenda();
    }
    // The flag goes into the planning too, so dismissing the summary lets planToday pick another
    // view and is not a mere hiding of the widget.
    m_plan = planToday(m_agenda, now, m_summaryDismissed);
    if (m_content) {
        // The old widget is hidden at once, which takes it out of the layout's reckoning, but is
        // deleted later: this call may come from a click on one of its own buttons, and deleting
        // the sender inside its signal would crash.
        m_content->hide();
        m_content->deleteLater();
    }
    QWidget *content = nullptr;
    switch (m_plan.view) {
    case TodayView::Nothing:
        break;
    case TodayView::NoSessions:
        content = buildNoSessionsToday();
        break;
    case TodayView::SmartCard:
        content = buildSmartSessionCard(*m_plan.focus, m_plan.state);
        break;
    case TodayView::DaySummary:
        content = buildDaySummary();
        break;
    case TodayView::NextLine:
        content = buildNextSessionLine(*m_plan.focus);
        break;
    }
    // A null value is stored as well. Otherwise the next build would still find the widget already
    // given up here, for as long as it awaits deletion.
    m_content = content;
    if (content)
        m_layout->addWidget(content);
    // With the Nothing view there is no widget, and the whole strip disappears so that its margins
    // take no room above the page.
    setVisible(content != nullptr);
    scheduleTick();
}

// Builds two separate click targets: the line on the left opens the list of the day, the button
// acts on this one session according to its state.
QWidget *TodayPanel::buildSmartSessionCard(const db::SessionWithClient &entry, SmartButtonState state) {
    const SmartLook look = lookOf(state);
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("smartCard"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto *left = new app::TapCard(nullptr, app::withAlpha(look.color, 0.08), 14);
    left->setObjectName(QStringLiteral("todayLine"));
    left->setBorder(app::withAlpha(look.color, 0.4));
    auto *leftRow = new QHBoxLayout(left);
    leftRow->setContentsMargins(12, 10, 12, 10);
    leftRow->addWidget(emoji(QStringLiteral("🗓️")));
    // The stretch of 1 gives the line all the width the button leaves, and the text is elided
    // within it. An entry without a start time shows nothing before the dash.
    leftRow->addWidget(lineText(entry.session.startTime.value_or(QString()) + QStringLiteral(" — ") +
                                    firstNameWord(entry.client.fullName),
                                13, app::withAlpha(Qt::white, 0.7)),
                       1);
    leftRow->addWidget(downArrow(app::withAlpha(Qt::white, 0.7)));
    row->addWidget(left, 1);
    connect(left, &app::TapCard::clicked, this, &TodayPanel::showTodaySheet);

    auto *button = new QPushButton(look.label);
    button->setObjectName(QStringLiteral("smartButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(app::makeIcon(look.icon, look.labelColor));
    button->setIconSize(QSize(20, 20));
    button->setMinimumHeight(44);
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:14px;"
                                         "padding:0 16px;font-weight:bold;font-size:13px;}")
                              .arg(look.color.name(), app::cssColor(look.labelColor)));
    button->setGraphicsEffect(app::makeGlow(look.color, button));
    row->addWidget(button);
    // The handler keeps its own copy. The reference leads into the current plan, which the next
    // delivery or tick replaces while the click is still to come.
    const db::SessionWithClient copy = entry;
    connect(button, &QPushButton::clicked, this, [this, copy, state] {
        switch (state) {
        case SmartButtonState::preparation:
            openSessionBrief(this, m_services, copy.session.id);
            break;
        case SmartButtonState::inProgress:
            app::startDetached(lcApp, app::pushPage(this, new SessionWorkspaceScreen(m_services, copy.session)),
                               QStringLiteral("Session page: "));
            break;
        default:
            showCompletion(copy);
            break;
        }
    });
    return box;
}

// Takes its figures from m_plan, so it must run after the plan has been made, as buildTodayPanel
// does.
QWidget *TodayPanel::buildDaySummary() {
    auto *card = new app::Card(nullptr, app::withAlpha(green, 0.06), 16);
    card->setObjectName(QStringLiteral("daySummary"));
    card->setBorder(app::withAlpha(green, 0.3));
    card->setGraphicsEffect(app::makeGlow(green, card));
    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(14, 10, 14, 12);
    col->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->addWidget(emoji(QStringLiteral("🌊")));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(app::makeLabel(QStringLiteral("ИТОГИ ДНЯ"), app::TextStyle::caption, green));
    auto *line = app::makeLabel(QStringLiteral("Проведено: ") + QString::number(m_plan.completedCount) +
                                    QStringLiteral(" • ₽") + QString::number(m_plan.completedSum),
                                app::TextStyle::bodyStrong);
    line->setObjectName(QStringLiteral("summaryLine"));
    texts->addWidget(line);
    header->addLayout(texts, 1);
    auto *close = app::iconButton(app::Icon::Close, app::withAlpha(Qt::white, 0.6), 18, QStringLiteral("Скрыть"));
    close->setObjectName(QStringLiteral("summaryClose"));
    header->addWidget(close);
    col->addLayout(header);
    connect(close, &QToolButton::clicked, this, &TodayPanel::dismissDaySummary);

    const QList<const db::SessionWithClient *> &list = m_plan.toClose;
    if (!list.isEmpty()) {
        col->addWidget(divider());
        // At most two sessions get a row, to keep the strip low. With 5 to close, two rows are
        // followed by "и еще 3 сеанса...". The template argument is spelled out because the
        // literal 2 is an int and size() a qsizetype, which std::min would not deduce together.
        for (int i = 0; i < std::min<qsizetype>(2, list.size()); ++i) {
            // The plan's list holds pointers, so the entry is copied out before the button's
            // handler captures it; the pointer may be stale by the time of the click.
            const db::SessionWithClient entry = *list[i];
            auto *row = new QHBoxLayout;
            auto *icon = new QLabel;
            icon->setPixmap(app::iconPixmap(app::Icon::Error, accent, 18, devicePixelRatioF()));
            row->addWidget(icon);
            auto *name =
                app::makeLabel(firstNameWord(entry.client.fullName) + QStringLiteral(" (") +
                                   entry.session.startTime.value_or(QStringLiteral("--:--")) + QLatin1Char(')'),
                               app::TextStyle::note);
            name->setObjectName(QStringLiteral("toCloseName"));
            row->addWidget(name, 1);
            auto *closeIt = app::textButton(QStringLiteral("ЗАКРЫТЬ"), accent);
            row->addWidget(closeIt);
            col->addLayout(row);
            connect(closeIt, &QPushButton::clicked, this, [this, entry] { showCompletion(entry); });
        }
        if (list.size() > 2) {
            auto *more = app::makeLabel(QStringLiteral("и еще ") + QString::number(list.size() - 2) +
                                            QStringLiteral(" сеанса..."),
                                        app::TextStyle::footnote, app::withAlpha(Qt::white, 0.5));
            more->setObjectName(QStringLiteral("toCloseMore"));
            col->addWidget(more);
        }
    }

    // Despite its caption this button changes no session: it dismisses the summary like the cross
    // above, and sessions still to close stay as they are.
    auto *finish = new QPushButton(QStringLiteral("ЗАВЕРШИТЬ ДЕНЬ"));
    finish->setCursor(Qt::PointingHandCursor);
    finish->setMinimumHeight(36);
    finish->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:10px;"
                                         "font-weight:bold;}")
                              .arg(app::cssColor(app::withAlpha(green, 0.1)), green.name(), app::cssColor(app::withAlpha(green, 0.2))));
    col->addWidget(finish);
    connect(finish, &QPushButton::clicked, this, &TodayPanel::dismissDaySummary);
    return card;
}

QWidget *TodayPanel::buildNextSessionLine(const db::SessionWithClient &entry) {
    auto *box = new app::TapCard(nullptr, app::withAlpha(accent, 0.06), 14);
    box->setObjectName(QStringLiteral("todayLine"));
    box->setBorder(app::withAlpha(accent, 0.4));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(emoji(QStringLiteral("🗓️")));
    // An unidentified session has no client name worth showing, so the line asks who it is, in
    // red. The tap still leads to the sheet, where the tile opens the identification.
    const bool unknown = isUnidentified(entry);
    const QString start = entry.session.startTime.value_or(QString());
    row->addWidget(lineText(unknown ? start + QStringLiteral(" — ⚠️ КТО ЭТО?")
                                    : start + QStringLiteral(" — ") + firstNameWord(entry.client.fullName),
                            14, unknown ? red : accent),
                   1);
    // The planned count includes the session already named on the line, hence the minus one: 3
    // planned sessions give "(еще 2)", and a single one gives no label.
    if (m_plan.plannedCount >= 2) {
        auto *more =
            app::makeLabel(QStringLiteral("(еще ") + QString::number(m_plan.plannedCount - 1) + QLatin1Char(')'),
                           app::TextStyle::note, app::withAlpha(Qt::white, 0.6));
        more->setObjectName(QStringLiteral("todayMore"));
        row->addWidget(more);
    }
    // A sum of zero is left out instead of shown as a "₽0" chip.
    if (m_plan.plannedSum > 0) {
        auto *chip = app::makeLabel(QStringLiteral("₽") + QString::number(m_plan.plannedSum),
                                    app::TextStyle::footnoteStrong, green);
        chip->setObjectName(QStringLiteral("todaySum"));
        chip->setStyleSheet(QStringLiteral("background:%1;border-radius:8px;padding:2px 8px;color:%2;")
                                .arg(app::cssColor(app::withAlpha(green, 0.15)), green.name()));
        row->addWidget(chip);
    }
    row->addWidget(downArrow(accent));
    connect(box, &app::TapCard::clicked, this, &TodayPanel::showTodaySheet);
    return box;
}

QWidget *TodayPanel::buildNoSessionsToday() {
    // A plain card and not a tappable one: with no sessions there is no list to open.
    auto *box = new app::Card(nullptr, app::withAlpha(Qt::white, 0.04), 14);
    box->setObjectName(QStringLiteral("noSessions"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->addWidget(emoji(QStringLiteral("🌴")));
    auto *text =
        app::makeLabel(QStringLiteral("Нет сеансов на сегодня"), app::TextStyle::body, app::withAlpha(Qt::white, 0.6));
    text->setObjectName(QStringLiteral("todayText"));
    row->addWidget(text, 1);
    return box;
}

void TodayPanel::showTodaySheet() {
    // The height is taken when the sheet opens, and 600 stands in if there is no window. A later
    // resize does not change the limit worked out from it.
    const int height = window() ? window()->height() : 600;
    app::SheetOptions options;
    options.bare = true;
    auto *sheet = buildTodaySheet(m_services, m_plan.todaySessions, height);
    app::startDetached(lcApp, app::showSheet(this, sheet, options), QStringLiteral("Today sheet: "));
}

// Shared by the smart button and the summary's rows. Nothing here waits for the outcome or
// redraws; a change the sheet makes shows up with the next agenda delivery.
void TodayPanel::showCompletion(const db::SessionWithClient &entry) {
    app::startDetached(lcApp, showCompletionSheet(this, m_services, entry), QStringLiteral("Completion sheet: "));
}

// Builds the sheet from the entries given at that moment. It holds no watch, so an open sheet
// keeps its tiles even when the panel below is redrawn.
QWidget *buildTodaySheet(const SessionServices &services, const QList<db::SessionWithClient> &entries,
                         int windowHeight) {
    auto *panel = new app::Card(nullptr, app::Colors::card, 24);
    panel->setObjectName(QStringLiteral("todaySheet"));
    panel->setTopCornersOnly(true);
    // Seven tenths of the window: 800 pixels give 560. The multiplication has to come first, since
    // 7 / 10 alone is 0 in integers.
    panel->setMaximumHeight(windowHeight * 7 / 10);
    auto *col = new QVBoxLayout(panel);
    col->setContentsMargins(20, 12, 20, 20);
    col->setSpacing(12);
    col->addWidget(app::makeSheetHandle(), 0, Qt::AlignHCenter);
    col->addWidget(app::makeLabel(QStringLiteral("Расписание на сегодня"), app::TextStyle::title));

    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const db::SessionWithClient &entry : entries) {
        const bool unknown = isUnidentified(entry);
        auto *tile = new app::TapCard(nullptr, app::withAlpha(Qt::white, 0.04), 14);
        tile->setObjectName(QStringLiteral("todayTile"));
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(12, 10, 12, 10);
        auto *badge = app::makeLabel(entry.session.startTime.value_or(QStringLiteral("--:--")),
                                     app::TextStyle::noteStrong, accent);
        badge->setStyleSheet(QStringLiteral("background:%1;border-radius:8px;padding:4px 8px;color:%2;")
                                 .arg(app::cssColor(app::withAlpha(accent, 0.12)), accent.name()));
        row->addWidget(badge);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = app::makeLabel(unknown ? QStringLiteral("⚠️ НЕОПОЗНАННЫЙ СЕАНС")
                                             : entry.client.fullName,
                                     app::TextStyle::leadStrong, unknown ? red : app::Colors::text);
        title->setObjectName(QStringLiteral("tileTitle"));
        texts->addWidget(title);
        // The unknown case is tested first, because the therapy status means nothing without a
        // client. Every status other than inProgress reads as "Завершено".
        const QString subtitle = unknown ? QStringLiteral("Нажмите, чтобы указать клиента")
                                 : entry.client.therapyStatus == db::TherapyStatus::inProgress
                                     ? QStringLiteral("В терапии")
                                     : QStringLiteral("Завершено");
        texts->addWidget(app::makeLabel(subtitle, app::TextStyle::footnote, app::withAlpha(Qt::white, 0.5)));
        row->addLayout(texts, 1);
        auto *chevron = new QLabel;
        chevron->setPixmap(app::iconPixmap(app::Icon::ChevronRight, app::withAlpha(Qt::white, 0.4), 20));
        row->addWidget(chevron);
        rows->addWidget(tile);
        // Services and entry are captured by value, as the caller's list may be gone before a tap.
        // The panel is the context object, so the connection ends with the sheet.
        QObject::connect(tile, &app::TapCard::clicked, panel, [panel, services, entry, unknown] {
            // The navigator is looked up before the route closes, while the sheet is still in
            // place. What opens next is attached to the navigator, not to the closing sheet.
            app::Navigator *nav = app::Navigator::of(panel);
            app::closeRoute(panel);
            if (!nav)
                return;
            if (unknown)
                openIdentifyClient(nav, services, entry.session);
            else
                app::startDetached(lcApp, app::pushPage(nav, new SessionWorkspaceScreen(services, entry.session)),
                                   QStringLiteral("Session page: "));
        });
    }
    // The stretch takes up spare height, so a short list keeps its tiles together at the top.
    rows->addStretch();
    auto *scroll = new app::FittingScrollArea(list);
    col->addWidget(scroll, 1);
    return panel;
}

} // namespace tz::sessions
