// The today panel: which state it draws for the agenda and the moment, its texts, what its
// buttons open, and how it follows the clock and the day.

#include "sessionsfixture.h"

#include "core/timeofday.h"
#include "sessions/todayplan.h"
#include "sessions/ui/identifyclientdialog.h"
#include "sessions/ui/sessionbriefscreen.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/todaypanel.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tz;
using namespace tz::sessions;

namespace {

// These tests cover the today panel on two levels. The table-driven ones build an agenda in memory
// from short rows, pass it with a fixed moment to planToday and compare the view, state, focused
// session and list to close. The others put a real panel on the first navigation page, write
// sessions to the fixture's database, set its clock, ask the panel to rebuild, and read labels or
// click buttons. Because loading and drawing finish later, a test has to wait or settle after a
// rebuild before it checks anything.
struct Row {
    QString start, end;
    // The defaults describe a planned client session on the day that on15 uses, so a test row
    // names only what differs. Rows are built with designated initializers, which need this struct
    // to stay an aggregate and the names to follow the declaration order.
    QString status = QStringLiteral("PLANNED");
    QString date = QStringLiteral("2024-05-15");
    qint64 cost = 0;
    QString eventType = QStringLiteral("CLIENT");
    bool systemClient = false;
};

// Turns rows into agenda entries in the given order. Expected ids in the tables are therefore row
// positions counted from 1: the second row of a list is session 2.
QList<db::SessionWithClient> agendaOf(const QList<Row> &rows) {
    QList<db::SessionWithClient> out;
    qint64 id = 0;
    for (const Row &r : rows) {
        db::SessionWithClient e;
        e.session.id = ++id;
        e.session.sessionDate = r.date;
        // An empty time leaves the field as it was constructed instead of storing an empty string,
        // and the end time is treated the same way.
        if (!r.start.isEmpty())
            e.session.startTime = r.start;
        if (!r.end.isEmpty())
            e.session.endTime = r.end;
        e.session.status = r.status;
        e.session.sessionCost = r.cost;
        e.session.eventType = r.eventType;
        // The number keeps the names apart: the first row becomes "Клиент1 Фамилия".
        e.client.fullName = QStringLiteral("Клиент%1 Фамилия").arg(id);
        e.client.isSystem = r.systemClient;
        out << e;
    }
    return out;
}

// Takes the time with seconds, since the window edges are tested to the second: "08:59:30" becomes
// "2024-05-15T08:59:30".
QDateTime on15(const QString &time) { return test::at(QStringLiteral("2024-05-15T") + time); }

// Puts the panel inside the navigator's first page, so screens opened by its buttons stack above
// it and closeAllAboveFirst() brings it back to the top.
struct PanelFixture : test::SessionsFixture {
    PanelFixture() {
        auto *layout = new QVBoxLayout(nav()->firstPage());
        panel = new TodayPanel(services());
        // The panel is created without a parent. Adding it to the page's layout makes the page its
        // parent and owner, so the pointer kept here must not be deleted.
        layout->addWidget(panel);
        layout->addStretch();
    }
    // Waits for the agenda to arrive and draw.
    void drawn() {
        // This works for the first draw only. Once the plan has left Nothing the condition holds
        // at once, so later rebuilds in the same test need settle() or a wait for a specific view.
        QVERIFY(test::waitUntil([this] { return panel->plan().view != TodayView::Nothing; }));
        test::settle();
    }
    QString panelText() const { return labelText(panel, QStringLiteral("todayText")); }
    QPushButton *smartButton() const { return panel->findChild<QPushButton *>(QStringLiteral("smartButton")); }
    TodayPanel *panel = nullptr;
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name, which then runs once per row.
class TestTodayPanel : public QObject {
    Q_OBJECT
private slots:
    void timeTable_data();
    void timeTable();
    void priorities_data();
    void priorities();
    void sessionsToClose_data();
    void sessionsToClose();
    void summaryAndNextLineTexts();
    void buttonsOpenTheirScreens();
    void yesterdaysOpenSessionAndDismissal();
    void unidentifiedSessionInLineAndSheet();
    void followsTheClockAndTheDay();
};

void TestTodayPanel::timeTable_data() {
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("state");
    // The enums travel through the table as plain ints, so the columns need no enum type and the
    // test casts the plan's values the same way.
    const int line = int(TodayView::NextLine), card = int(TodayView::SmartCard), summary = int(TodayView::DaySummary);
    const int none = int(SmartButtonState::none);
    QTest::newRow("08:58") << "08:58:00" << line << none;
    // The session starts at 10:00, so 08:59:00 is 61 minutes ahead and still outside the
    // preparation window.
    QTest::newRow("08:59:00") << "08:59:00" << line << none;
    // At 60.5 minutes ahead the card is already shown. Together with the row before, this fits
    // counting whole minutes: 60 is inside, 61 is not.
    QTest::newRow("08:59:30") << "08:59:30" << card << int(SmartButtonState::preparation);
    QTest::newRow("09:59:59") << "09:59:59" << card << int(SmartButtonState::preparation);
    // Both edges belong to the later state: 10:00:00 already counts as running, and 10:50:00
    // already counts as after the session.
    QTest::newRow("10:00") << "10:00:00" << card << int(SmartButtonState::inProgress);
    QTest::newRow("10:50") << "10:50:00" << card << int(SmartButtonState::postSession);
    // The same whole-minute edge on the far side: 30 minutes 59 seconds after the 10:50 end keeps
    // the card, while a full 31 minutes at 11:21 drops it.
    QTest::newRow("11:20:59") << "11:20:59" << card << int(SmartButtonState::postSession);
    QTest::newRow("11:21") << "11:21:00" << summary << none;
}

void TestTodayPanel::timeTable() {
    QFETCH(QString, time);
    QFETCH(int, view);
    QFETCH(int, state);
    const auto agenda = agendaOf({{.start = "10:00", .end = "10:50"}});
    const TodayPlan plan = planToday(agenda, on15(time), false);
    QCOMPARE(int(plan.view), view);
    QCOMPARE(int(plan.state), state);
    // In the summary row the session is still planned though its time is past, so it must appear
    // as the one left to close.
    if (plan.view == TodayView::DaySummary) {
        QCOMPARE(plan.toClose.size(), 1);
        QCOMPARE(plan.toClose[0]->session.id, qint64(1));
    }
}

// Each row has sessions that compete for the card, or one that must be ignored; focus is the id of
// the session expected to win.
void TestTodayPanel::priorities_data() {
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("focus");
    // At 10:10 both sessions are running, and the one that started at 10:00 wins over the one from
    // 09:30.
    QTest::newRow("two running: the later") << QList<Row>{{.start = "09:30", .end = "10:30"}, {.start = "10:00", .end = "10:50"}}
                                            << "10:10:00" << int(SmartButtonState::inProgress) << qint64(2);
    // At 10:30 the second session is 30 minutes away, inside its preparation window, yet the
    // running one keeps the card.
    QTest::newRow("running beats brief") << QList<Row>{{.start = "10:00", .end = "10:50"}, {.start = "11:00", .end = "11:50"}}
                                         << "10:30:00" << int(SmartButtonState::inProgress) << qint64(1);
    // At 10:10 the first session ended 20 minutes ago and the second starts in 40, so both windows
    // are open and preparation wins.
    QTest::newRow("brief beats closing") << QList<Row>{{.start = "09:00", .end = "09:50"}, {.start = "10:50", .end = "11:40"}}
                                         << "10:10:00" << int(SmartButtonState::preparation) << qint64(2);
    // Times that cannot be read, "1000" without a colon and "ab", must not stop the planning: the
    // entry is skipped and the valid session behind it is found.
    QTest::newRow("bad time passed over") << QList<Row>{{.start = "1000", .end = "ab"}, {.start = "10:00", .end = "10:50"}}
                                          << "10:10:00" << int(SmartButtonState::inProgress) << qint64(2);
}

void TestTodayPanel::priorities() {
    QFETCH(QList<Row>, rows);
    QFETCH(QString, time);
    QFETCH(int, state);
    QFETCH(qint64, focus);
    const TodayPlan plan = planToday(agendaOf(rows), on15(time), false);
    QCOMPARE(plan.view, TodayView::SmartCard);
    QCOMPARE(int(plan.state), state);
    QCOMPARE(plan.focus->session.id, focus);
}

// The expected ids are compared as an ordered list, so these rows fix the order as well as the
// membership.
void TestTodayPanel::sessionsToClose_data() {
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QList<qint64>>("toClose");
    // Drawn at 15:00, after the day: earlier open sessions come first, then today's ended ones.
    const Row ended{.start = "10:00", .end = "10:50"};
    QTest::newRow("yesterday planned, today ended")
        << QList<Row>{{.start = "10:00", .end = "10:50", .date = "2024-05-14"}, ended} << QList<qint64>{1, 2};
    // Yesterday's session is completed and tomorrow's has not come, so of the three only the last,
    // today's ended one, is left.
    QTest::newRow("yesterday closed or tomorrow: not open")
        << QList<Row>{{.start = "10:00", .end = "10:50", .status = "COMPLETED", .date = "2024-05-14"},
                      {.start = "10:00", .end = "10:50", .date = "2024-05-16"}, ended}
        << QList<qint64>{3};
    // Being completed does not take a session off the list while its client is the system one: it
    // still has to be identified, even five days later.
    QTest::newRow("unidentified express of any date, today's too")
        << QList<Row>{{.start = "10:00", .end = "10:50", .status = "COMPLETED", .date = "2024-05-10", .systemClient = true},
                      {.start = "11:00", .end = "11:50", .status = "COMPLETED", .systemClient = true}}
        << QList<qint64>{1, 2};
    // The first session qualifies twice, as unidentified and as planned but past its end; the
    // expected 1, 2 shows that it is not repeated.
    QTest::newRow("today's unidentified planned and ended: listed once")
        << QList<Row>{{.start = "10:00", .end = "10:50", .systemClient = true}, ended} << QList<qint64>{1, 2};
    // Differs from the unidentified case by its event type: a SUPERVISION entry also has the
    // system client, but there is no one to identify, so it is left out.
    QTest::newRow("system event is no express session")
        << QList<Row>{{.start = "10:00", .end = "10:50", .status = "COMPLETED", .date = "2024-05-10",
                       .eventType = "SUPERVISION", .systemClient = true}, ended}
        << QList<qint64>{2};
}

void TestTodayPanel::sessionsToClose() {
    QFETCH(QList<Row>, rows);
    QFETCH(QList<qint64>, toClose);
    const auto agenda = agendaOf(rows);
    // At 15:00 the latest end in the table, 11:50, is more than three hours past, so no card
    // window is open and the summary is drawn.
    const TodayPlan plan = planToday(agenda, on15("15:00:00"), false);
    QCOMPARE(plan.view, TodayView::DaySummary);
    QList<qint64> ids;
    for (const auto *entry : plan.toClose)
        ids << entry->session.id;
    QCOMPARE(ids, toClose);
}

void TestTodayPanel::summaryAndNextLineTexts() {
    // Over a real database: texts as drawn.
    PanelFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    // The same system client carries the professional event, which lets the summary check that its
    // cost is counted with the client session's.
    const qint64 system = f.repo.client(QStringLiteral("[СИСТЕМНОЕ СОБЫТИЕ]"), QStringLiteral("IN_PROGRESS"), true);
    const qint64 held = f.repo.session(anna, {.status = "COMPLETED", .start = "09:00", .end = "09:50"});
    f.setSessionCost(held, 5000);
    const qint64 event = f.repo.session(system, {.status = "COMPLETED", .start = "10:00", .end = "10:50",
                                                 .eventType = "SUPERVISION"});
    f.setSessionCost(event, 1000);
    for (const char *start : {"12:00", "13:00", "14:00"}) {
        const qint64 id = f.repo.session(anna, {.status = "PLANNED", .start = start,
                                                .end = addMinutesToTime(start, 50)});
        // The 14:00 session is free, so the planned sum is 5000 + 5000 + 0 = 10000 while the count
        // still includes it.
        f.setSessionCost(id, QString(start) == "14:00" ? 0 : 5000);
    }
    // 10:55 is chosen to miss both windows: the session that ended at 10:50 is already completed,
    // and the next one at 12:00 is 65 minutes away.
    f.repo.setNow(QStringLiteral("2024-05-15T10:55:00.000"));
    f.panel->buildTodayPanel();
    f.drawn();
    // Three planned sessions, none in focus: the first from now, "(еще 2)" and the planned sum.
    QCOMPARE(f.panel->plan().view, TodayView::NextLine);
    QCOMPARE(f.panelText(), QStringLiteral("12:00 — Анна"));
    QCOMPARE(f.labelText(f.panel, "todayMore"), QStringLiteral("(еще 2)"));
    QCOMPARE(f.labelText(f.panel, "todaySum"), QStringLiteral("₽10000"));
    f.shoot(QStringLiteral("today-next-line"));

    // The day over, the planned ones still open: the summary counts the completed ones, the
    // professional event included, and lists two to close and "и еще 1".
    f.repo.setNow(QStringLiteral("2024-05-15T15:30:00.000"));
    f.panel->buildTodayPanel();
    test::settle();
    QCOMPARE(f.panel->plan().view, TodayView::DaySummary);
    QCOMPARE(f.labelText(f.panel, "summaryLine"), QStringLiteral("Проведено: 2 • ₽6000"));
    QCOMPARE(f.labelText(f.panel, "toCloseName"), QStringLiteral("Анна (12:00)"));
    // Counts only buttons that would show with the panel, so hidden ones do not add to the two
    // expected.
    int closeButtons = 0;
    for (auto *b : f.panel->findChildren<QPushButton *>())
        closeButtons += b->text() == QStringLiteral("ЗАКРЫТЬ") && b->isVisibleTo(f.panel);
    QCOMPARE(closeButtons, 2);
    QCOMPARE(f.labelText(f.panel, "toCloseMore"), QStringLiteral("и еще 1 сеанса..."));
    f.shoot(QStringLiteral("today-summary"));

    // Only cancelled sessions: count 0 and sum 0.
    const TodayPlan cancelled = planToday(agendaOf({{.start = "09:00", .end = "09:50", .status = "CANCELED", .cost = 700}}),
                                          on15("12:00:00"), false);
    QCOMPARE(cancelled.view, TodayView::DaySummary);
    QCOMPARE(cancelled.completedCount, 0);
    QCOMPARE(cancelled.completedSum, 0);
}

// Walks one session through its three card states, at 30 minutes before the start, 20 minutes in
// and 10 minutes after the end, and clicks the button in each.
void TestTodayPanel::buttonsOpenTheirScreens() {
    PanelFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    const qint64 id = f.repo.session(anna, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
    f.repo.setNow(QStringLiteral("2024-05-15T09:30:00.000"));
    f.panel->buildTodayPanel();
    f.drawn();
    QCOMPARE(f.smartButton()->text(), QStringLiteral("БРИФ"));
    QCOMPARE(f.panelText(), QStringLiteral("10:00 — Анна"));
    f.shoot(QStringLiteral("today-brief"));
    QTest::mouseClick(f.smartButton(), Qt::LeftButton);
    QVERIFY(f.waitForTop<SessionBriefScreen>());
    // The opened screen must go before the next step, so that the panel's page is on top again and
    // the next waitForTop sees a newly opened screen.
    f.nav()->closeAllAboveFirst();
    test::settle();

    f.repo.setNow(QStringLiteral("2024-05-15T10:20:00.000"));
    f.panel->buildTodayPanel();
    test::settle();
    QCOMPARE(f.smartButton()->text(), QStringLiteral("В ПРОЦЕССЕ"));
    f.shoot(QStringLiteral("today-in-progress"));
    QTest::mouseClick(f.smartButton(), Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    QCOMPARE(page->session().id, id);
    f.nav()->closeAllAboveFirst();
    test::settle();

    f.repo.setNow(QStringLiteral("2024-05-15T11:00:00.000"));
    f.panel->buildTodayPanel();
    test::settle();
    QCOMPARE(f.smartButton()->text(), QStringLiteral("ЗАВЕРШИТЬ"));
    f.shoot(QStringLiteral("today-post-session"));
    QTest::mouseClick(f.smartButton(), Qt::LeftButton);
    QVERIFY(f.waitForTop<SessionCompletionDialog>());
    f.shoot(QStringLiteral("completion-sheet"));
    // The depth counts from one and positions from zero, so the top entry is at depth minus one.
    // It must be a sheet, not a full page.
    QCOMPARE(f.nav()->kindAt(f.nav()->depth() - 1), app::RouteKind::Sheet);
}

void TestTodayPanel::yesterdaysOpenSessionAndDismissal() {
    PanelFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    // One open session on each side of today: the earlier one must be offered for closing, the
    // later one must not.
    f.repo.session(anna, {.date = "2024-05-14", .status = "PLANNED", .start = "10:00", .end = "10:50"});
    f.repo.session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:00", .end = "10:50"});
    f.panel->buildTodayPanel();
    f.drawn();
    QCOMPARE(f.panel->plan().view, TodayView::DaySummary);
    QCOMPARE(f.labelText(f.panel, "toCloseName"), QStringLiteral("Анна (10:00)"));
    // Ending the day puts the leftover session aside: it stays planned in the data set up here,
    // yet the panel moves from the summary to the empty view.
    QTest::mouseClick(test::findButton(f.panel, QStringLiteral("ЗАВЕРШИТЬ ДЕНЬ")), Qt::LeftButton);
    test::settle();
    QCOMPARE(f.panel->plan().view, TodayView::NoSessions);
    QCOMPARE(f.panelText(), QStringLiteral("Нет сеансов на сегодня"));
    f.shoot(QStringLiteral("today-nothing"));

    // A future session only: nothing today.
    QCOMPARE(planToday(agendaOf({{.start = "10:00", .end = "10:50", .date = "2024-05-16"}}), on15("09:00:00"), false).view,
             TodayView::NoSessions);
}

void TestTodayPanel::unidentifiedSessionInLineAndSheet() {
    PanelFixture f;
    // An express session is created without a known client, which is what makes the line ask who
    // it is.
    const qint64 id = test::await(f.sessions().createExpressSession());
    // Fixed times replace those given at creation so the drawn text is predictable. The clock is
    // not set here, so the test relies on the fixture's time being over an hour before 11:00; any
    // closer and the card would replace the line.
    f.repo.sql(QStringLiteral("UPDATE sessions SET start_time = '11:00', end_time = '11:50' WHERE id = %1").arg(id));
    f.panel->buildTodayPanel();
    f.drawn();
    QCOMPARE(f.panel->plan().view, TodayView::NextLine);
    QCOMPARE(f.panelText(), QStringLiteral("11:00 — ⚠️ КТО ЭТО?"));
    f.shoot(QStringLiteral("today-unidentified"));

    // The line opens the day's sheet, and a tile in that sheet leads on to the dialog for its
    // session.
    QTest::mouseClick(f.panel->findChild<QWidget *>(QStringLiteral("todayLine")), Qt::LeftButton);
    QWidget *sheet = f.nav()->topContent();
    QVERIFY(sheet && sheet->objectName() == QStringLiteral("todaySheet"));
    QCOMPARE(f.labelText(sheet, "tileTitle"), QStringLiteral("⚠️ НЕОПОЗНАННЫЙ СЕАНС"));
    f.shoot(QStringLiteral("today-sheet"));
    QTest::mouseClick(sheet->findChild<QWidget *>(QStringLiteral("todayTile")), Qt::LeftButton);
    QVERIFY(f.waitForTop<IdentifyClientDialog>());
    // Two levels are the first page and the dialog; a sheet left open beneath it would make three.
    QCOMPARE(f.nav()->depth(), 2); // the sheet closed
}

void TestTodayPanel::followsTheClockAndTheDay() {
    {
        // Drawn again just past the turn of the minute, without any delivery.
        PanelFixture f;
        // The inner scope destroys this first panel and its fixture before the second one is
        // built.
        const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
        f.repo.session(anna, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
        // One second before the minute turns, so the panel's own redraw comes soon; starting at
        // 08:58:30 would outlast the 4-second wait below.
        f.repo.setNow(QStringLiteral("2024-05-15T08:58:59.000"));
        f.panel->buildTodayPanel();
        f.drawn();
        QCOMPARE(f.panel->plan().view, TodayView::NextLine);
        // Only the clock moves here and buildTodayPanel() is not called, so the change to the card
        // can come only from the panel itself.
        f.repo.setNow(QStringLiteral("2024-05-15T09:30:00.000"));
        QVERIFY(test::waitUntil([&] { return f.panel->plan().view == TodayView::SmartCard; }, 4000));
    }
    PanelFixture f;
    const qint64 anna = f.repo.client(QStringLiteral("Анна Петрова"));
    // Already completed but dated tomorrow, so it must stay invisible at 23:59 and count once the
    // date changes.
    const qint64 next = f.repo.session(anna, {.date = "2024-05-16", .status = "COMPLETED", .start = "10:00", .end = "10:50"});
    f.setSessionCost(next, 3000);
    f.repo.setNow(QStringLiteral("2024-05-15T23:59:00.000"));
    f.panel->buildTodayPanel();
    f.drawn();
    QCOMPARE(f.panel->plan().view, TodayView::NoSessions);
    // After midnight the agenda of the new day is read: its completed session counts.
    f.repo.setNow(QStringLiteral("2024-05-16T12:00:00.000"));
    f.panel->buildTodayPanel();
    // Waits for the summary by name, because drawn() would return at once on the old day's
    // NoSessions plan.
    QVERIFY(test::waitUntil([&] { return f.panel->plan().view == TodayView::DaySummary; }));
    test::settle();
    QCOMPARE(f.labelText(f.panel, "summaryLine"), QStringLiteral("Проведено: 1 • ₽3000"));
}

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTodayPanel)
#include "tst_todaypanel.moc"
