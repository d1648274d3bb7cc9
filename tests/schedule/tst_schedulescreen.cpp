/*
 * Runs the schedule screen over a test database and checks what its modes show, open and book.
 * init sets a fixed clock, a service registry on that database, and hooks that put their arguments
 * into lists, so opening a session or booking leaves a record instead of a page. A test seeds
 * rows, sets the date in the shared ScheduleState, builds the screen and polls with waitUntil,
 * since the reads arrive through the event loop. Tests that need a real window, for message bars,
 * routes or geometry, go through showScreen; the others keep an unshown screen in m_screen.
 */
#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/shellhooks.h"
#include "app/ui/theme.h"
#include "core/clock.h"
#include "repofixture.h"
#include "schedule/schedulestate.h"
#include "schedule/ui/daytimeline.h"
#include "schedule/ui/periodviews.h"
#include "schedule/ui/scheduleparts.h"
#include "schedule/ui/schedulecalendar.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/scheduleviews.h"
#include "schedule/ui/weekendplanning.h"
#include "testsupport.h"
#include "ui/uitest.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace tz;
using namespace tz::schedule;

namespace {

// Returns the cells sorted by date, so an index is a day: in a week 0 is Monday, in a month 16 is
// the 17th. isVisibleTo also works when the window itself is not shown, and leaves out cells that
// are hidden inside w.
QList<CalendarCell *> cells(QWidget *w) {
    QList<CalendarCell *> out;
    for (CalendarCell *c : w->findChildren<CalendarCell *>())
        if (c->isVisibleTo(w))
            out.append(c);
    std::sort(out.begin(), out.end(), [](auto *a, auto *b) { return a->date() < b->date(); });
    return out;
}

// The day view's timeline and its scroll area.
DayTimelineCanvas *timelineCanvas(QWidget *day) { return test::child<DayTimelineCanvas>(day, "dayTimeline"); }
QScrollArea *timelineScroll(QWidget *day) { return test::child<QScrollArea>(day, "timelineScroll"); }

void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Looks for the exact caption among the descendants and returns null when there is none. The mode
// buttons are found this way by their mode constants.
QAbstractButton *button(QWidget *w, const QString &text) {
    for (auto *b : w->findChildren<QAbstractButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class ScheduleScreenTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensOnTheDayAndArrowsFollowTheMode();
    void weekStripCountsAndDaysOff();
    void weekCellSwitchesToTheDay();
    void tileOpensTheSessionAndMarksUnidentified();
    void monthGridAndTapOnADay();
    void cellLooks();
    void dayTimelineOfAWorkingDay();
    void dayTimelineTaps();
    void blockedDateAndDayWithoutHours();
    void quarterCardsAndYearStatistics();
    void weekendPlanningTapDragAndReset();
    void everyModePaintsASeededWeek();
    void lastEntryClearOfTheFloatingButton_data();
    void lastEntryClearOfTheFloatingButton();

private:
    // The screen as the first page of a shown window (message bars and dialogs need one).
    ScheduleScreen *showScreen(const QDate &date, const QTime &time = QTime(9, 0));
    // Null while another mode is shown or once the screen is gone. A change of date or mode may
    // replace the body, so the tests ask again inside their waits instead of keeping the pointer.
    DayView *dayView() const { return m_shown ? qobject_cast<DayView *>(m_shown->body()) : nullptr; }
    QString title() const { return m_screen->findChild<QLabel *>(QStringLiteral("periodTitle"))->text(); }
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::RepoFixture> m_fx;
    std::unique_ptr<app::ServiceRegistry> m_registry;
    // Used by tests that need no window. showScreen does not fill it; its screen goes to m_root.
    std::unique_ptr<ScheduleScreen> m_screen;
    qint64 m_anna = 0;
    qint64 m_express = 0;
    // Ids passed to the session hook, in the order of the calls.
    QList<qint64> m_opened;
    QList<qint64> m_identified;
    // One entry per booking request, as "date time type", with " client" added when a client was
    // passed.
    QStringList m_booked;
    std::unique_ptr<test::ShownRoot> m_root;
    // Does not own the page: m_root has it. The pointer turns null when the page is deleted, which
    // dayView relies on.
    QPointer<ScheduleScreen> m_shown;
};

// QtTest calls this before every test and every data row, so no rows, hooks or dates carry over
// from one to the next.
void ScheduleScreenTest::init() {
    m_home = std::make_unique<test::TempHome>();
    m_fx = std::make_unique<test::RepoFixture>();
    m_fx->setNow(QStringLiteral("2025-03-12T10:00:00.000")); // Wednesday
    m_registry = std::make_unique<app::ServiceRegistry>();
    auto handle = m_fx->db;
    // The registry gives out the fixture's own database, so rows written through m_fx are the rows
    // the screen reads.
    m_registry->provideOnDatabase<db::PracticeDatabase>([handle](app::ServiceRegistry &) { return handle; });
    shell::installScheduleServices(*m_registry);
    m_opened.clear();
    m_registry->entries<app::ShellHooks>().openSessionWorkspace = [this](QWidget *, qint64 id) { m_opened.append(id); };
    m_identified.clear();
    m_booked.clear();
    m_registry->entries<app::ShellHooks>().openBooking = [this](QWidget *, QString date, QString time, QString type,
                                                               std::optional<qint64> client) {
        m_booked << date + QLatin1Char(' ') + time + QLatin1Char(' ') + type + (client ? QStringLiteral(" client") : QString());
    };
    m_anna = m_fx->client(QStringLiteral("Анна"));
    // Sessions of this client are the ones the screen marks as unidentified.
    m_express = m_fx->client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), QStringLiteral("IN_PROGRESS"), true);
}

void ScheduleScreenTest::cleanup() {
    // The screens go first because they were built from the registry's services. settle then lets
    // the event loop finish what they left behind, deferred deletions included, before the
    // registry, the database and the temporary home are taken away, in that order.
    m_screen.reset();
    m_root.reset();
    test::settle();
    m_registry.reset();
    m_fx.reset();
    m_home.reset();
}

void ScheduleScreenTest::opensOnTheDayAndArrowsFollowTheMode() {
    auto state = m_registry->get<ScheduleState>();
    // The last day of the year shows that the arrow crosses into the next one, and 09:30 that it
    // leaves the time of day alone.
    state->setSelectedDate(QDateTime(QDate(2025, 12, 31), QTime(9, 30)));
    m_screen = std::make_unique<ScheduleScreen>(scheduleServices(*m_registry, m_fx->clock()));
    QCOMPARE(m_screen->viewMode(), kModeDay);
    QCOMPARE(title(), QStringLiteral("31.12.2025"));
    click(m_screen->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    QCOMPARE(title(), QStringLiteral("01.01.2026"));
    QCOMPARE(state->selectedDate().time(), QTime(9, 30));

    click(button(m_screen.get(), kModeWeek));
    QCOMPARE(m_screen->viewMode(), kModeWeek);
    // Seven days back from 1 January 2026.
    click(m_screen->findChild<QWidget *>(QStringLiteral("previousPeriod")));
    QCOMPARE(state->selectedDate().date(), QDate(2025, 12, 25));

    // The month arrow adds 30 days: from 31 January that is 2 March, so the title goes straight
    // from January to March.
    state->setSelectedDate(QDateTime(QDate(2025, 1, 31), QTime(0, 0)));
    click(button(m_screen.get(), kModeMonth));
    click(m_screen->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    QCOMPARE(title(), QStringLiteral("Март 2025"));

    // The mode does not survive the page; the date does.
    m_screen = std::make_unique<ScheduleScreen>(scheduleServices(*m_registry, m_fx->clock()));
    QCOMPARE(m_screen->viewMode(), kModeDay);
    // The date comes from the ScheduleState in the registry, which both screens share. It is 2
    // March, where the month arrow left it.
    QCOMPARE(title(), QStringLiteral("02.03.2025"));
}

void ScheduleScreenTest::weekStripCountsAndDaysOff() {
    for (const char *day : {"2025-03-10", "2025-03-10", "2025-03-10", "2025-03-15"})
        m_fx->session(m_anna, {.date = QString::fromLatin1(day), .status = QStringLiteral("PLANNED"),
                               .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    // A cancelled session is not counted, so Monday the 10th stays at 3.
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-10"), .status = QStringLiteral("CANCELED")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("PLANNED")}); // next week
    // Without a second argument the exception blocks the date; false, as in the next line, opens
    // it for work.
    m_fx->scheduleDay(QStringLiteral("2025-03-11"));
    m_fx->scheduleDay(QStringLiteral("2025-03-15"), false);
    // A Sunday checks the edge of the week: the strip must show the 3rd to the 9th, not the week
    // that starts on the 10th.
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 9), QTime(8, 0))); // Sunday
    m_screen = std::make_unique<ScheduleScreen>(scheduleServices(*m_registry, m_fx->clock()));
    m_screen->setViewMode(kModeWeek);
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(m_screen->body());
        return c.size() == 7 && c[0]->count() == 0;
    })); // selected Sunday 9 March: the week of 3 to 9 March, no sessions
    QCOMPARE(cells(m_screen->body()).first()->date(), QDate(2025, 3, 3));
    QCOMPARE(cells(m_screen->body()).last()->look().fill, app::withAlpha(app::Colors::accent, 0.2));

    // The screen already exists here. Changing the shared state is enough to make it show another
    // week.
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 12), QTime(8, 0)));
    const QColor dim = app::withAlpha(app::Colors::text, 0.24);
    // The sessions and the day exceptions are two reads that may arrive in either order.
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(m_screen->body());
        return c.size() == 7 && c[0]->count() == 3 && c[5]->count() == 1 && c[1]->look().numberText == dim &&
               c[5]->look().badge == app::Colors::green;
    }));
    const auto c = cells(m_screen->body());
    QCOMPARE(c[0]->date(), QDate(2025, 3, 10));
    // The session of the 17th is one day past this strip and must not turn up on Sunday the 16th.
    QCOMPARE(c[6]->count(), 0);
    QCOMPARE(c[1]->look().numberText, dim);            // blocked Tuesday
    QCOMPARE(c[5]->look().numberText, app::withAlpha(app::Colors::text, 0.7)); // opened Saturday
    QCOMPARE(c[5]->look().badge, app::Colors::green);
    QCOMPARE(c[6]->look().numberText, dim);            // plain Sunday
    QCOMPARE(c[2]->look().numberText, app::Colors::text); // selected Wednesday
}

// 31 December 2025 is a Wednesday, so its week runs from 29 December to 4 January and the tapped
// cell lies in another year than the selected date.
void ScheduleScreenTest::weekCellSwitchesToTheDay() {
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 12, 31), QTime(8, 15)));
    m_screen = std::make_unique<ScheduleScreen>(scheduleServices(*m_registry, m_fx->clock()));
    m_screen->setViewMode(kModeWeek);
    const auto c = cells(m_screen->body());
    QCOMPARE(c.size(), 7);
    QCOMPARE(c.last()->date(), QDate(2026, 1, 4));
    click(c[4]);
    test::settle();
    QCOMPARE(m_screen->viewMode(), kModeDay);
    // A tap in the week changes the date and keeps the time, 08:15. A tap in the month sets it to
    // midnight.
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2026, 1, 2), QTime(8, 15)));
    QCOMPARE(title(), QStringLiteral("02.01.2026"));
}

void ScheduleScreenTest::tileOpensTheSessionAndMarksUnidentified() {
    const qint64 held = m_fx->session(m_anna, {.date = QStringLiteral("2025-03-12"), .status = QStringLiteral("COMPLETED"),
                                               .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    // Belongs to the unidentified client, so its tile shows a warning and a hint in place of the
    // name.
    const qint64 express = m_fx->session(m_express, {.date = QStringLiteral("2025-03-12"),
                                                     .start = QStringLiteral("12:00"), .end = QStringLiteral("12:50")});
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 12), QTime(8, 0)));
    m_screen = std::make_unique<ScheduleScreen>(scheduleServices(*m_registry, m_fx->clock()));
    m_screen->setViewMode(kModeWeek);
    // Collects the texts anew on each call, because the list under the strip is rebuilt when the
    // sessions arrive.
    auto labelTexts = [&] {
        QStringList out;
        for (auto *l : m_screen->body()->findChildren<QLabel *>())
            out << l->text();
        return out;
    };
    QVERIFY(test::waitUntil([&] { return labelTexts().contains(QStringLiteral("⚠️ НЕОПОЗНАННЫЙ СЕАНС")); }));
    const QStringList texts = labelTexts();
    QVERIFY(texts.contains(QStringLiteral("Анна")));
    QVERIFY(texts.contains(QStringLiteral("10:00 - 10:50 • Длительность: 50 мин\nСтоимость: 0 ₽")));
    QVERIFY(texts.contains(QStringLiteral("Нажмите, чтобы указать клиента")));
    test::settle(); // earlier lists of the same day go with the deferred deletions
    QList<QWidget *> tiles = m_screen->body()->findChildren<QWidget *>(QStringLiteral("sessionTile"));
    QCOMPARE(tiles.size(), 2);
    m_screen->resize(400, 700);
    m_screen->show();
    for (QWidget *t : tiles)
        click(t);
    // findChildren promises no order that matters here, so the ids are sorted; held was inserted
    // first and has the smaller one. In the week both tiles go to the session hook, while the day
    // timeline sends the unidentified session to another one.
    std::sort(m_opened.begin(), m_opened.end());
    QCOMPARE(m_opened, (QList<qint64>{held, express}));
}

void ScheduleScreenTest::monthGridAndTapOnADay() {
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("PLANNED")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-17"), .status = QStringLiteral("COMPLETED")});
    m_fx->scheduleDay(QStringLiteral("2025-03-04"));
    m_fx->scheduleDay(QStringLiteral("2025-03-08"), false);
    ScheduleScreen *screen = showScreen(QDate(2025, 3, 20), QTime(15, 0));
    screen->setViewMode(kModeMonth);
    // Waits for both reads: the count of 2 comes from the sessions, the border of 2 on the 4th
    // from the exceptions.
    QVERIFY(test::waitUntil([&] {
        const auto c = cells(screen->body());
        return c.size() == 31 && c[16]->count() == 2 && c[3]->look().borderWidth == 2;
    }));
    const auto c = cells(screen->body());
    auto *grid = screen->body()->findChild<QWidget *>(QStringLiteral("monthGrid"));
    QScrollBar *bar = screen->body()->findChild<QScrollArea *>()->verticalScrollBar();
    // Width is 0.85 of height. One pixel of difference is allowed because geometry is in whole
    // pixels.
    auto cellsKeepTheirShape = [&] {
        for (CalendarCell *cell : c)
            if (std::abs(cell->width() - 0.85 * cell->height()) > 1)
                return false;
        return true;
    };
    // Six rows do not fit in the window: the grid scrolls. The 1st, a Saturday, is in the sixth
    // column; Monday the 3rd starts the second row.
    QTRY_VERIFY(bar->maximum() > 0);
    QVERIFY(cellsKeepTheirShape());
    const QRect first = c[0]->geometry();
    const QRect third = c[2]->geometry();
    // The grid has a margin of 20 and gaps of 10, and the sums below follow from that: five
    // columns to the left of the 1st, one row above the 3rd.
    QCOMPARE(first.top(), 20);
    QCOMPARE(third.left(), 20);
    QVERIFY(std::abs(first.left() - (20 + 5 * (third.width() + 10))) <= 1);
    QVERIFY(std::abs(third.top() - (first.top() + first.height() + 10)) <= 1);
    // A narrow, tall window: the rows stay at the top and the height left over stays below them.
    m_root->root.resize(420, 1200);
    // The whole grid fits now, so the scroll bar has no range left. The sizes settle through the
    // event loop, hence the retrying macro.
    QTRY_COMPARE(bar->maximum(), 0);
    QVERIFY(cellsKeepTheirShape());
    QCOMPARE(c[0]->geometry().top(), 20);
    // More than 100 pixels stay free below the row of the 31st. If the rows were spread over the
    // height, the last one would reach down to the margin.
    QVERIFY(c[30]->geometry().bottom() + 20 < grid->height() - 100);

    QCOMPARE(c[0]->look().numberText, app::withAlpha(app::Colors::text, 0.24)); // Saturday the 1st
    QCOMPARE(c[7]->look().numberText, app::Colors::text);                     // opened Saturday the 8th
    QCOMPARE(c[7]->look().borderWidth, 2.0);
    // Today comes from the fixture's clock, not from the machine's.
    QCOMPARE(c[11]->look().border, app::Colors::green); // today, 12 March
    QCOMPARE(c[19]->look().fill, app::Colors::accent);  // selected 20 March
    click(c[16]);
    test::settle();
    QCOMPARE(screen->viewMode(), kModeDay);
    // The screen was opened at 15:00, and the tap on a month cell has put the time back to
    // midnight.
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2025, 3, 17), QTime(0, 0)));
}

// Calls the two look functions directly, for combinations of flags that would be awkward to reach
// through a seeded screen.
void ScheduleScreenTest::cellLooks() {
    // Today that is a day off: day-off fill, green border and texts.
    const auto week = weekCellLook(false, true, true, 0);
    QCOMPARE(week.fill, app::withAlpha(app::Colors::text, 0.03));
    QCOMPARE(week.border, app::Colors::green);
    QCOMPARE(week.numberText, app::Colors::green);
    QCOMPARE(weekCellLook(false, false, true, 2).badge, QColor(0x9E, 0x9E, 0x9E));
    // Today and selected in the month: yellow, black number, transparent border still 2 wide.
    const auto month = monthCellLook(true, true, false, false, 1);
    QCOMPARE(month.fill, app::Colors::accent);
    QCOMPARE(month.numberText, QColor(Qt::black));
    QCOMPARE(month.border.alpha(), 0);
    // The border is hidden by its alpha of 0 and keeps its width.
    QCOMPARE(month.borderWidth, 2.0);
    QCOMPARE(month.badgeText, QColor(Qt::black));
}


// The date is set before the screen is built, so its first reads are for that date. The new screen
// is given to the root as its first page and is not deleted here; m_shown just watches it. settle
// runs the event loop once more, but reads may still be under way afterwards, so callers wait for
// what they need.
ScheduleScreen *ScheduleScreenTest::showScreen(const QDate &date, const QTime &time) {
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(date, time));
    // One window per test: a second call would put a new first page into the same root.
    if (!m_root)
        m_root = std::make_unique<test::ShownRoot>();
    auto *screen = new ScheduleScreen(scheduleServices(*m_registry, m_fx->clock()));
    m_root->root.setFirstPage(screen);
    m_shown = screen;
    test::settle();
    return screen;
}

void ScheduleScreenTest::lastEntryClearOfTheFloatingButton_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("week: the day's sessions") << kModeWeek;
    QTest::newRow("month: the tip under the grid") << kModeMonth;
    QTest::newRow("quarter") << kModeQuarter;
    QTest::newRow("year") << kModeYear;
}

// Scrolled to its end, every list of the tab leaves room under its last entry for the shell's
// floating "+"; the month's tip under its grid stands above it too.
void ScheduleScreenTest::lastEntryClearOfTheFloatingButton() {
    QFETCH(QString, mode);
    // Ten sessions, from 9 to 18 o'clock, make the week's list longer than the window is high.
    for (int hour = 9; hour < 19; ++hour)
        m_fx->session(m_anna, {.date = QStringLiteral("2025-03-12"), .status = QStringLiteral("PLANNED"),
                               .start = QStringLiteral("%1:00").arg(hour), .end = QStringLiteral("%1:50").arg(hour)});
    ScheduleScreen *screen = showScreen(QDate(2025, 3, 12));
    // A low window, so that the lists have to scroll and their ends come near the floating button.
    m_root->root.resize(800, 560);
    screen->setViewMode(mode);
    // The tiles arrive with the read. Measured earlier, the list would be short or empty.
    if (mode == kModeWeek)
        QVERIFY(test::waitUntil([&] { return screen->body()->findChildren<QWidget *>("sessionTile").size() == 10; }));
    test::settle();
    QString covered;
    // The tip stands outside the scrolling grid, so it is checked where it is, without scrolling.
    if (mode == kModeMonth) {
        auto *tip = screen->body()->findChild<QWidget *>(QStringLiteral("monthTip"));
        QVERIFY(tip && tip->isVisible());
        covered = test::underFloatingButton(screen, tip);
    } else {
        // A body can hold more than one scroll area; the tallest visible one is taken as the list.
        QScrollArea *scroll = nullptr;
        for (auto *area : screen->body()->findChildren<QScrollArea *>())
            if (area->isVisible() && (!scroll || area->height() > scroll->height()))
                scroll = area;
        QVERIFY(scroll);
        QWidget *last = test::scrolledToLastEntry(scroll);
        QVERIFY(last);
        // If the list did not scroll, its last entry could be clear of the button by chance and
        // the check would prove nothing.
        QVERIFY2(scroll->verticalScrollBar()->value() > 0, "the list does not scroll");
        covered = test::underFloatingButton(scroll->viewport(), last);
    }
    // The helper returns a text about what is covered, empty when nothing is, so the text doubles
    // as the failure message.
    QVERIFY2(covered.isEmpty(), qPrintable(covered));
}

void ScheduleScreenTest::dayTimelineOfAWorkingDay() {
    // Wednesday 12 March, today at 10:00; the seeded hours are 10-19 with a break 13-14 and a buffer of 10.
    const qint64 anna = m_fx->session(m_anna, {.date = QStringLiteral("2025-03-12"), .status = QStringLiteral("PLANNED"),
                                               .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    const qint64 express = m_fx->session(m_express, {.date = QStringLiteral("2025-03-12"),
                                                     .start = QStringLiteral("15:00"), .end = QStringLiteral("15:25")});
    // Cancelled: it must leave no block and must not turn the 12:00 chip red, which is why two
    // areas are expected and not three.
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-12"), .status = QStringLiteral("CANCELED"),
                           .start = QStringLiteral("12:00"), .end = QStringLiteral("12:50")});
    // Sets the conflict flag with plain SQL after the insert.
    m_fx->sql(QStringLiteral("UPDATE sessions SET is_conflicted = 1 WHERE id = %1").arg(anna));
    m_registry->entries<app::ShellHooks>().openIdentifyClient = [this](QWidget *, qint64 id) { m_identified << id; };
    showScreen(QDate(2025, 3, 12));
    // Blocks, chips and bands may be ready at different moments, so the test goes on when the
    // three of them are there.
    QVERIFY(test::waitUntil([&] {
        auto *d = dayView();
        return d && timelineCanvas(d)->areas().size() == 2 && d->findChildren<QWidget *>("hourChip").size() == 10 &&
               timelineCanvas(d)->bands().size() == 3;
    }));
    DayTimelineCanvas *canvas = timelineCanvas(dayView());
    const auto areas = canvas->areas();
    QCOMPARE(areas[0].sessionId, anna);
    QCOMPARE(areas[0].y, 900.0);
    // 75 for the 50 minutes plus 15 for the buffer of 10 minutes.
    QCOMPARE(areas[0].height(), 90.0);
    // The block starts after the 60 wide label column and ends 8 before the right edge, which
    // makes 68 less than the width. It is inset by 2 above and below: 900 becomes 902 and 75
    // becomes 71.
    QCOMPARE(canvas->blockRect(areas[0]), QRectF(60, 902, canvas->width() - 68, 71));
    QCOMPARE(areas[1].y, 1350.0);
    // 25 minutes are 37.5 high, room for one line of text.
    QVERIFY(!areas[1].twoLines);

    QStringList red;
    QStringList inBreak;
    // A chip exposes its state as dynamic properties and its hour as the accessible name, so no
    // colours need to be read.
    for (QWidget *chip : dayView()->findChildren<QWidget *>("hourChip")) {
        if (chip->property("taken").toBool())
            red << chip->accessibleName();
        if (chip->property("inBreak").toBool())
            inBreak << chip->accessibleName();
    }
    QCOMPARE(inBreak, QStringList{QStringLiteral("13:00")});
    red.sort();
    QCOMPARE(red, (QStringList{QStringLiteral("10:00"), QStringLiteral("15:00")}));

    // Today: an hour before now, without animation.
    QVERIFY(test::waitUntil([&] { return timelineScroll(dayView())->verticalScrollBar()->value() == 810; }));

    // 920 falls in the block at 10:00 and 1360 in the one at 15:00. The first opens the session,
    // the second, of the unidentified client, asks to identify the client.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(100, 920));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(100, 1360));
    QCOMPARE(m_opened, QList<qint64>{anna});
    QCOMPARE(m_identified, QList<qint64>{express});
    // The pause strip under a block.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(100, 980));
    // 980 lies between the block's end at 975 and the pause's end at 990. Such a tap neither opens
    // the session nor books.
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(m_booked.isEmpty());
}

void ScheduleScreenTest::dayTimelineTaps() {
    showScreen(QDate(2025, 3, 11)); // Tuesday, not today
    // The bands come from the working hours. Before they are there a tap would be judged without
    // them.
    QVERIFY(test::waitUntil([&] { return dayView() && timelineCanvas(dayView())->bands().size() == 3; }));
    DayTimelineCanvas *canvas = timelineCanvas(dayView());
    // Takes a minute of the day and clicks one unit below its line. The event goes to the canvas
    // in canvas coordinates, so the scroll position does not matter.
    auto tapAt = [&](int minute) { QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(200, int(minute * 1.5 + 1))); };
    // 15:28 snaps to 15:30, and the booking hook gets the date, the snapped time and no client.
    tapAt(15 * 60 + 28);
    QCOMPARE(m_booked, QStringList{QStringLiteral("2025-03-11 15:30 CLIENT")});
    // The point is still above the band that begins at 19:00, so the tap is accepted. Only its
    // snapped time lies outside the hours, and that is what brings up the message instead of a
    // booking.
    tapAt(18 * 60 + 53); // snaps to 19:00
    auto *bars = app::MessageBarHost::of(canvas);
    QVERIFY(bars && bars->last());
    QCOMPARE(bars->last()->text, QStringLiteral("Вне рабочего времени. Измените график в профиле."));
    QCOMPARE(bars->last()->durationMs, 2000);
    tapAt(12 * 60 + 53); // 13:00, the break
    QCOMPARE(bars->history().size(), 2);
    // The click lands at 1699, two thirds into minute 18:52. It still goes down to 18:45, which
    // shows that the snapping works on whole minutes: 52 is nearer to 45 than to 60, while 52.67
    // would not be.
    tapAt(18 * 60 + 52);
    tapAt(60);           // outside hours band: nothing
    tapAt(13 * 60 + 30); // break band: nothing
    QCOMPARE(m_booked.size(), 2);
    QCOMPARE(m_booked.last(), QStringLiteral("2025-03-11 18:45 CLIENT"));
    QCOMPARE(bars->history().size(), 2);
    // x = 30 is inside the label column, which does not book.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(30, 1400)); // the label column
    QCOMPARE(m_booked.size(), 2);
    // Another day: half an hour before work.
    QVERIFY(test::waitUntil([&] { return timelineScroll(dayView())->verticalScrollBar()->value() == 855; }));

    // A chip scrolls its hour 20 below the top; the offset stays for the next day.
    QWidget *chip = nullptr;
    for (QWidget *c : dayView()->findChildren<QWidget *>("hourChip"))
        if (c->accessibleName() == QStringLiteral("15:00"))
            chip = c;
    QVERIFY(chip);
    click(chip);
    // 15:00 lies at 1350, less the 20 left above it.
    QCOMPARE(timelineScroll(dayView())->verticalScrollBar()->value(), 1330);
    click(m_shown->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    test::settle();
    // The next day is today and would open at 810, an hour before 10:00. The offset from the chip
    // is kept instead.
    QVERIFY(test::waitUntil([&] { return dayView() && timelineScroll(dayView())->verticalScrollBar()->value() == 1330; }));
}

void ScheduleScreenTest::blockedDateAndDayWithoutHours() {
    // Three different reasons for an unusual day are seeded: the 13th is blocked by an exception,
    // Friday loses its row of hours, and Monday gets an end that does not parse.
    m_fx->scheduleDay(QStringLiteral("2025-03-13"));
    m_fx->scheduleDay(QStringLiteral("2025-03-14"), false);
    m_fx->sql(QStringLiteral("DELETE FROM working_hours WHERE day_of_week = 5"));
    m_fx->sql(QStringLiteral("UPDATE working_hours SET end_time = 'late' WHERE day_of_week = 1"));
    m_fx->session(m_anna, {.date = QStringLiteral("2025-03-13"), .status = QStringLiteral("PLANNED"),
                           .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
    // From today's timeline, scrolled an hour before now, to the blocked Thursday: the notice
    // takes the timeline's place, and its offset goes with it.
    showScreen(QDate(2025, 3, 12));
    QVERIFY(test::waitUntil([&] { return dayView() && timelineScroll(dayView())->verticalScrollBar()->value() == 810; }));
    click(m_shown->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    QVERIFY(test::waitUntil([&] { return dayView() && dayView()->isBlocked(); }));
    QVERIFY(dayView()->findChild<QWidget *>(QStringLiteral("dayOffNotice"))->isVisible());
    QVERIFY(!timelineScroll(dayView())->isVisible());

    // Friday without a working-hours row, an exception that does not block: the timeline starts
    // at its top and goes to 08:00; every time books.
    click(m_shown->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    test::settle();
    // 720 is 08:00, the target when there are no hours. The 810 from Wednesday is gone, since the
    // notice had replaced the timeline in between.
    QVERIFY(test::waitUntil([&] { return dayView() && timelineScroll(dayView())->verticalScrollBar()->value() == 720; }));
    QVERIFY(!dayView()->isBlocked());
    QVERIFY(timelineCanvas(dayView())->bands().isEmpty());
    QVERIFY(!dayView()->findChild<QWidget *>(QStringLiteral("hourChips"))->isVisible());
    // 100 snaps to 01:00 and 2155 to 23:00. On a day with hours both would fall in a band and do
    // nothing; without bands both are booked.
    QTest::mouseClick(timelineCanvas(dayView()), Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseClick(timelineCanvas(dayView()), Qt::LeftButton, {}, QPoint(200, 2155));
    QCOMPARE(m_booked, (QStringList{QStringLiteral("2025-03-14 01:00 CLIENT"), QStringLiteral("2025-03-14 23:00 CLIENT")}));

    // Saturday: a day off by working hours, the overlay takes every tap.
    click(m_shown->findChild<QWidget *>(QStringLiteral("nextPeriod")));
    test::settle();
    // On Friday this point would have been a free time, so the wait ends when Saturday's hours
    // have taken effect.
    QVERIFY(test::waitUntil([&] {
        return dayView() && timelineCanvas(dayView())->hitTest(QPointF(200, 1400)).kind == DayTimelineCanvas::Hit::Nothing;
    }));
    QTest::mouseClick(timelineCanvas(dayView()), Qt::LeftButton, {}, QPoint(200, 1400));
    QCOMPARE(m_booked.size(), 2);

    // Monday 17 March: hours that do not read draw an empty day and do not throw.
    m_shown->setViewMode(kModeWeek);
    // The date changes while the week is shown, so the day view comes up for Monday directly,
    // without passing through the days between.
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 17), QTime(9, 0)));
    m_shown->setViewMode(kModeDay);
    test::settle();
    // Unreadable hours behave like missing ones: same start at 08:00, no bands, no chips.
    QVERIFY(test::waitUntil([&] { return dayView() && timelineScroll(dayView())->verticalScrollBar()->value() == 720; }));
    QVERIFY(timelineCanvas(dayView())->bands().isEmpty());
    QVERIFY(!dayView()->findChild<QWidget *>(QStringLiteral("hourChips"))->isVisible());
}

void ScheduleScreenTest::quarterCardsAndYearStatistics() {
    // March gets three completed sessions on the 1st to the 3rd and four planned ones on the 20th
    // to the 23rd, seven in total.
    for (int i = 0; i < 3; ++i)
        m_fx->session(m_anna, {.date = QStringLiteral("2025-03-0%1").arg(i + 1), .status = QStringLiteral("COMPLETED"),
                               .start = QStringLiteral("1%1:00").arg(i)});
    for (int i = 0; i < 4; ++i)
        m_fx->session(m_anna, {.date = QStringLiteral("2025-03-2%1").arg(i), .status = QStringLiteral("PLANNED"),
                               .start = QStringLiteral("09:00")});
    m_fx->session(m_anna, {.date = QStringLiteral("2025-02-10"), .status = QStringLiteral("CANCELED")});
    // Outside the first quarter, so it does not touch the cards, but it does enter the year's
    // figures, professional event or not.
    m_fx->session(m_anna, {.date = QStringLiteral("2025-07-10"), .status = QStringLiteral("COMPLETED"),
                           .start = QStringLiteral("08:00"), .eventType = QStringLiteral("SUPERVISION")});
    m_fx->sql(QStringLiteral("UPDATE sessions SET session_cost = 5000"));
    ScheduleScreen *screen = showScreen(QDate(2025, 3, 20));
    screen->setViewMode(kModeQuarter);
    test::settle();
    QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("quarterLabel"))->text(), QStringLiteral("Q1 · 2025"));
    QList<QuarterMonthCard *> cards;
    // The cards are looked up again on each poll, so the list used below belongs to the state that
    // met the condition.
    QVERIFY(test::waitUntil([&] {
        cards = screen->body()->findChildren<QuarterMonthCard *>();
        return cards.size() == 3 && cards[2]->figures().total == 7;
    }));
    // 3 of 7 completed is 43 per cent, and the revenue counts those three alone: 3 × 5000 = 15000.
    QCOMPARE(cards[2]->figures().completion, 43);
    QCOMPARE(cards[2]->findChild<QLabel *>(QStringLiteral("revenue"))->text(), QStringLiteral("15000 ₽"));
    QCOMPARE(cards[1]->figures().total, 0); // February: only a cancelled one
    // March is the current month by the fixture's clock.
    QVERIFY(cards[2]->findChild<QLabel *>(QStringLiteral("currentBadge")));
    QVERIFY(!cards[1]->findChild<QLabel *>(QStringLiteral("currentBadge")));
    click(cards[1]);
    test::settle();
    QCOMPARE(screen->viewMode(), kModeMonth);
    // A card selects the first day of its month at midnight, whatever day was selected before.
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2025, 2, 1), QTime(0, 0)));

    screen->setViewMode(kModeYear);
    auto text = [&](const char *name) { return screen->body()->findChild<QLabel *>(QLatin1String(name))->text(); };
    // Three sessions of March and the one of July. At 5000 each they make 20000, shown as "20k".
    QVERIFY(test::waitUntil([&] { return text("yearCompleted") == QStringLiteral("4"); }));
    QCOMPARE(text("yearRevenue"), QStringLiteral("20k ₽"));
    // Seven sessions in March against one in July; the count decides, planned sessions included.
    QCOMPARE(text("bestMonth"), QStringLiteral("Самый продуктивный месяц: Март"));
    auto *map = screen->body()->findChild<DensityMap *>();
    QTest::mouseClick(map, Qt::LeftButton, {}, map->cellRect(7).center().toPoint());
    test::settle();
    QCOMPARE(screen->viewMode(), kModeMonth);
    QCOMPARE(m_registry->get<ScheduleState>()->selectedDate(), QDateTime(QDate(2025, 7, 1), QTime(0, 0)));
}

void ScheduleScreenTest::weekendPlanningTapDragAndReset() {
    // The third argument makes the row soft-deleted. It is there to be brought back by the tap on
    // the 4th, and the row in April to outlast the reset of March.
    m_fx->scheduleDay(QStringLiteral("2025-03-04"), true, true);
    m_fx->scheduleDay(QStringLiteral("2025-04-02"));
    ScheduleScreen *screen = showScreen(QDate(2025, 3, 20));
    screen->setViewMode(kModeQuarter);
    test::settle();
    auto *card = screen->body()->findChildren<QuarterMonthCard *>().at(2);
    // Pressed without a release, because the sheet opens on a long press; a click would switch to
    // the month instead.
    QTest::mousePress(card, Qt::LeftButton, {}, card->rect().center());
    // Held until the sheet opens, then let go.
    QTRY_VERIFY(qobject_cast<PlanningPage *>(m_root->nav()->topContent()));
    QTest::mouseRelease(card, Qt::LeftButton, {}, card->rect().center());
    test::settle();
    QCOMPARE(screen->viewMode(), kModeQuarter); // the long press is not a tap
    auto *page = qobject_cast<PlanningPage *>(m_root->nav()->topContent());
    PlanningSheet *sheet = test::child<PlanningSheet>(page, "planningSheet");
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("planningTitle"));
    QCOMPARE(title->text(), QStringLiteral("Март (Правка)"));
    PlanningGrid *grid = test::child<PlanningGrid>(sheet, "planningGrid");
    // The header: the titles on the left, the reset beside "ГОТОВО" on the right, above the grid.
    QAbstractButton *resetButton = test::findButton(sheet, QStringLiteral("Сбросить изменения месяца"));
    const QRect reset = resetButton->geometry();
    const QRect done = test::findButton(sheet, QStringLiteral("ГОТОВО"))->geometry();
    QCOMPARE(reset.top(), done.top());
    QVERIFY(title->geometry().right() < reset.left());
    QVERIFY(reset.right() < done.left());
    QVERIFY(std::max(reset.bottom(), done.bottom()) < grid->geometry().top());
    // Six rows do not fit in the window: the page scrolls rather than squeeze the grid.
    QTRY_VERIFY(page->verticalScrollBar()->maximum() > 0);
    // The grid has the full height its width asks for, so the rows keep their shape and the page
    // scrolls.
    QCOMPARE(grid->height(), grid->heightForWidth(grid->width()));
    // A narrow window leaves the reset its icon, and the titles their room beside it.
    m_root->root.resize(480, 600);
    // The caption goes away in a narrow window, so the button is checked through the pointer taken
    // earlier and not looked up by its text.
    QTRY_VERIFY(resetButton->text().isEmpty());
    QVERIFY(title->geometry().right() < resetButton->geometry().left());
    QVERIFY(title->height() >= title->heightForWidth(title->width()));
    m_root->root.resize(800, 600);
    QTRY_COMPARE(resetButton->text(), QStringLiteral("Сбросить изменения месяца"));
    QCOMPARE(grid->firstWeekday(), 6);
    // Counts rows that are not soft-deleted. The grid shows what was loaded; this asks the
    // database itself.
    auto live = [&](const QString &where) {
        return m_fx->count(QStringLiteral("SELECT COUNT(*) FROM schedule_exceptions WHERE is_deleted = 0 AND ") + where);
    };
    auto centre = [&](int day) { return grid->dayRect(day).center().toPoint(); };

    // A tap on a default weekend adds a row; a soft-deleted row comes back.
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(1));
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(4));
    QVERIFY(test::waitUntil([&] { return grid->exceptions().size() == 2; }));
    QCOMPARE(live(QStringLiteral("date IN ('2025-03-01', '2025-03-04') AND is_blocked = 1")), 2);
    // Counted without the filter on is_deleted: one row for the 4th means that the old row was
    // revived and no second one was added.
    QCOMPARE(m_fx->count(QStringLiteral("SELECT COUNT(*) FROM schedule_exceptions WHERE date = '2025-03-04'")), 1);

    // A drag from a day without a row over 5, 6, back over 5 and on to 7 marks each once.
    QTest::mousePress(grid, Qt::LeftButton, {}, centre(5));
    for (int day : {5, 6, 5, 7}) {
        // The move events are built by hand so that they carry the held left button in their
        // button state. Their points lie 3 pixels off the centre, so the first one is a real
        // movement away from the press, though still on day 5.
        QMouseEvent move(QEvent::MouseMove, grid->dayRect(day).center() + QPointF(0, 3),
                         grid->mapToGlobal(grid->dayRect(day).center()), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grid, &move);
    }
    QTest::mouseRelease(grid, Qt::LeftButton, {}, centre(7));
    // The release clears the stroke's value but leaves its painted days: 5, 6 and 7, with the
    // second visit to 5 not counted.
    QVERIFY(!screen->planningPaintValue);
    QCOMPARE(screen->planningPaintedDays.size(), 3);
    // The two rows from the taps plus three from the drag.
    QVERIFY(test::waitUntil([&] { return grid->exceptions().size() == 5; }));

    // A drag from a day with a row clears.
    QTest::mousePress(grid, Qt::LeftButton, {}, centre(1));
    // The press is on the 1st, which has a row, so this stroke clears the 1st and the 4th and
    // leaves the three dragged days.
    for (int day : {1, 4}) {
        QMouseEvent move(QEvent::MouseMove, grid->dayRect(day).center() + QPointF(3, 0),
                         grid->mapToGlobal(grid->dayRect(day).center()), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(grid, &move);
    }
    QTest::mouseRelease(grid, Qt::LeftButton, {}, centre(4));
    QVERIFY(test::waitUntil([&] { return grid->exceptions().size() == 3; }));

    // Reset: "ОТМЕНА" keeps, "СБРОСИТЬ" clears the month only.
    click(test::findButton(sheet, QStringLiteral("Сбросить изменения месяца")));
    test::settle();
    click(test::findButton(m_root->nav()->topContent(), QStringLiteral("ОТМЕНА")));
    test::settle();
    // Still three live rows after the dialog was cancelled.
    QCOMPARE(live(QStringLiteral("date LIKE '2025-03-%'")), 3);
    click(test::findButton(sheet, QStringLiteral("Сбросить изменения месяца")));
    test::settle();
    click(test::findButton(m_root->nav()->topContent(), QStringLiteral("СБРОСИТЬ")));
    QVERIFY(test::waitUntil([&] { return grid->exceptions().isEmpty(); }));
    // The row of 2 April is still live, so the reset kept to the month of the sheet.
    QCOMPARE(live(QStringLiteral("date = '2025-04-02'")), 1);

    click(test::findButton(sheet, QStringLiteral("ГОТОВО")));
    test::settle();
    // The depth of 1 shows that the sheet and both confirmation dialogs are gone from the
    // navigator.
    QVERIFY(m_root->nav()->depth() == 1);
}

// Paints each mode over a seeded week; with TZ_SCREENSHOT_DIR set the pictures are kept to look at.
void ScheduleScreenTest::everyModePaintsASeededWeek() {
    // Three sessions of 50 minutes and one of 25, so blocks with two lines and with one are both
    // painted.
    const char *times[][2] = {{"09:00", "09:50"}, {"10:00", "10:50"}, {"11:30", "12:20"}, {"15:00", "15:25"}};
    for (int day = 10; day <= 14; ++day)
        for (int i = 0; i < 4; ++i)
            m_fx->session(i == 3 && day == 12 ? m_express : m_anna,
                          {.date = QStringLiteral("2025-03-%1").arg(day),
                           .status = day < 12 ? QStringLiteral("COMPLETED") : QStringLiteral("PLANNED"),
                           .start = QString::fromLatin1(times[i][0]), .end = QString::fromLatin1(times[i][1])});
    m_fx->sql(QStringLiteral(
        "UPDATE sessions SET session_cost = 4500, duration_minutes = 50; "
        "UPDATE sessions SET is_conflicted = 1 WHERE session_date = '2025-03-13' AND start_time = '10:00'"));
    m_fx->scheduleDay(QStringLiteral("2025-03-18"));
    ScheduleScreen *screen = showScreen(QDate(2025, 3, 12));
    m_root->root.resize(480, 900);
    const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
    for (const QString &mode : scheduleViewModes()) {
        screen->setViewMode(mode);
        test::settle();
        // Leaves the event loop running a little longer, so that late reads and repaints are in
        // the picture.
        QTest::qWait(300);
        const QImage shot = m_root->root.grab().toImage();
        // Without the variable this is the check that counts: the mode can be painted and gives an
        // image. With it, the files are named by the mode's position in the list.
        QVERIFY(!shot.isNull());
        if (!dir.isEmpty())
            QVERIFY(shot.save(QStringLiteral("%1/schedule-%2.png").arg(dir, QString::number(scheduleViewModes().indexOf(mode)))));
    }
    // Opened by a direct call for March 2025, without a long press on a card. It is a route over
    // the screen and is closed again below, before the day view is painted.
    openWeekendPlanning(screen, app::Repositories::fromRegistry(*m_registry), 2025, 3);
    test::settle();
    QTest::qWait(300);
    const QImage planning = m_root->root.grab().toImage();
    if (!dir.isEmpty())
        QVERIFY(planning.save(dir + QStringLiteral("/schedule-planning.png")));
    app::closeRoute(m_root->nav()->topContent());
    screen->setViewMode(kModeDay);
    m_registry->get<ScheduleState>()->setSelectedDate(QDateTime(QDate(2025, 3, 18), QTime(9, 0)));
    // The 18th was blocked above, so the last picture shows the notice in place of the timeline.
    QVERIFY(test::waitUntil([&] { return dayView() && dayView()->isBlocked(); }));
    test::settle();
    if (!dir.isEmpty())
        QVERIFY(m_root->root.grab().toImage().save(dir + QStringLiteral("/schedule-blocked.png")));
}

QTEST_MAIN(ScheduleScreenTest)
#include "tst_schedulescreen.moc"
