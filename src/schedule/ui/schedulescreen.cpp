/*
 * Builds the schedule page and swaps its body whenever the mode, the shared date or the
 * repositories change. The constructor creates the lasting parts once: header, mode buttons,
 * arrows, title and an empty body holder. Those changes then lead to rebuild(), which restyles the
 * buttons, sets the title and replaces the body widget with a newly built one. Mode clicks call it
 * directly, while the arrows only move the date in ScheduleState and rely on its changed signal.
 */
#include "schedule/ui/schedulescreen.h"

#include "schedule/schedulestate.h"
#include "schedule/ui/daytimeline.h"
#include "schedule/ui/periodviews.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/scheduleviews.h"

#include "app/ui/helphint.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::schedule {

using namespace tz::app;

ScheduleScreen::ScheduleScreen(ScheduleServices services, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_viewMode(kModeDay) {
    setObjectName(QStringLiteral("scheduleScreen"));
    const std::shared_ptr<ScheduleState> state = m_services.state.get();
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 0, 20, 0);
    header->addWidget(makeLabel(QStringLiteral("РАСПИСАНИЕ"), TextStyle::headline, Colors::text, this));
    header->addStretch();
    header->addWidget(new HelpHintButton(
        QStringLiteral("assets/help/schedule.md"), QStringLiteral("Шахматка"),
        QStringLiteral("Это ваш визуальный план. Здесь вы видите свободные окна и можете быстро планировать отпуска."),
        Icon::HelpOutline, this));
    col->addLayout(header);
    col->addSpacing(12);

    auto *selector = new QFrame(this);
    selector->setObjectName(QStringLiteral("modeSelector"));
    selector->setFixedHeight(40);
    selector->setStyleSheet(
        QStringLiteral("#modeSelector { background: %1; border-radius: 20px; }").arg(cssColor(Colors::card)));
    auto *segments = new QHBoxLayout(selector);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(0);
    // The mode string serves as both the button's text and the value it sets, which is what lets
    // rebuild() find the current button by its text.
    for (const QString &mode : scheduleViewModes()) {
        auto *b = new QPushButton(mode, selector);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(36);
        connect(b, &QPushButton::clicked, this, [this, mode] { setViewMode(mode); });
        segments->addWidget(b, 1);
        m_modeButtons.append(b);
    }
    auto *selectorHolder = new QHBoxLayout;
    selectorHolder->setContentsMargins(20, 0, 20, 0);
    selectorHolder->addWidget(selector);
    col->addLayout(selectorHolder);

    auto *nav = new QHBoxLayout;
    nav->setContentsMargins(12, 8, 12, 8);
    auto *back = iconButton(Icon::ArrowBack, withAlpha(Colors::text, 0.7), 22, QStringLiteral("Назад"), this);
    back->setObjectName(QStringLiteral("previousPeriod"));
    auto *forward = iconButton(Icon::ChevronRight, withAlpha(Colors::text, 0.7), 22, QStringLiteral("Вперёд"), this);
    forward->setObjectName(QStringLiteral("nextPeriod"));
    m_title = makeLabel(QString(), 17, QFont::Bold, Colors::text, this);
    m_title->setObjectName(QStringLiteral("periodTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    connect(back, &QToolButton::clicked, this, [this] { shift(-1); });
    connect(forward, &QToolButton::clicked, this, [this] { shift(1); });
    nav->addWidget(back);
    nav->addWidget(m_title, 1);
    nav->addWidget(forward);
    col->addLayout(nav);

    m_bodyHolder = new QVBoxLayout;
    m_bodyHolder->setContentsMargins(0, 0, 0, 0);
    col->addLayout(m_bodyHolder, 1);

    connect(state.get(), &ScheduleState::changed, this, &ScheduleScreen::rebuild);
    // The body's views take their repositories when they are built, so a replaced repository needs
    // a new body.
    m_services.repos.replacements(this, [this] { rebuild(); });
    // Needs m_title, m_modeButtons and m_bodyHolder, so it comes after all of them are set up.
    rebuild();
}

void ScheduleScreen::setViewMode(const QString &mode) {
    // The offset belongs to the day timeline, so changing mode resets it; choosing the mode
    // already shown keeps it.
    if (mode != m_viewMode)
        timelineScroll = 0;
    m_viewMode = mode;
    rebuild();
}

// sign is -1 or 1: the back arrow in the week mode gives -1 * 7, seven days earlier. No rebuild
// here, as the changed signal brings it.
void ScheduleScreen::shift(int sign) { m_services.state->shiftSelectedDate(sign * navigationStep(m_viewMode)); }

void ScheduleScreen::rebuild() {
    for (QPushButton *b : m_modeButtons) {
        const bool current = b->text() == m_viewMode;
        b->setStyleSheet(current ? QStringLiteral("QPushButton { background: %1; color: black; font-weight: bold; "
                                                  "border: none; border-radius: 18px; }")
                                       .arg(cssColor(Colors::accent))
                                 : QStringLiteral("QPushButton { background: transparent; color: %1; border: none; }")
                                       .arg(cssColor(withAlpha(Colors::text, 0.7))));
    }
    // The local shared pointer keeps the state alive while the title and the new body are made
    // from it.
    const std::shared_ptr<ScheduleState> shown = m_services.state.get();
    m_title->setText(schedulePeriodTitle(m_viewMode, shown->selectedDate().date()));
    // Null on the first call. Later the old body is hidden at once, because a layout gives hidden
    // widgets no room, and deleted when control is back in the event loop.
    if (m_body) {
        // A cell of the old body may still be running its click handler.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = buildScheduleBody(*shown);
    m_bodyHolder->addWidget(m_body);
}

QWidget *ScheduleScreen::buildScheduleBody(ScheduleState &state) {
    const app::Repositories &repos = m_services.repos;
    if (m_viewMode == kModeWeek)
        return buildWeekView(this, repos, state, this);
    if (m_viewMode == kModeMonth)
        return buildMonthView(this, repos, state, this);
    if (m_viewMode == kModeQuarter)
        return buildQuarterView(this, repos, state, this);
    if (m_viewMode == kModeYear)
        return buildYearStatistics(this, repos, state, this);
    // The day view is the fallback, so a mode string that matches none of the above also lands
    // here.
    return new DayView(this, repos, state, this);
}

} // namespace tz::schedule
