/*
 * Checks the arithmetic under the schedule's drawings without creating a widget: timeline bands,
 * hour chips, session blocks, tap snapping and scroll targets, then month and year figures and the
 * weekend planning grid. The timeline uses 1.5 units of height per minute, so a day is 2160 high
 * and 10:00 lies at 900. The helpers build one working day and sessions that differ in the few
 * fields a case needs, and the expected numbers follow from those.
 */
#include "schedule/periodstats.h"
#include "schedule/timelinegeometry.h"

#include <QtTest>

using namespace tz;
using namespace tz::schedule;
using namespace tz::schedule::timeline;

namespace {

// The shared day: 10:00 to 19:00 with a break from 13:00 to 14:00. Tests that need other hours
// change their own copy. On the timeline its edges are 900, 1710, 1170 and 1260, which are the
// numbers that recur below.
db::WorkingHour workday() {
    db::WorkingHour h{};
    h.dayOfWeek = 3;
    h.startTime = QStringLiteral("10:00");
    h.endTime = QStringLiteral("19:00");
    h.breakStartTime = QStringLiteral("13:00");
    h.breakEndTime = QStringLiteral("14:00");
    h.isDayOff = 0;
    h.defaultSlotDuration = 50;
    h.defaultBufferMinutes = 10;
    return h;
}

// An empty start or end stands for a time missing from the row, which the geometry treats
// differently from a text that does not parse. Every session gets id 1, so these cases cannot tell
// sessions apart by id.
db::Session session(std::optional<QString> start, std::optional<QString> end, qint64 duration = 50,
                    const QString &status = QStringLiteral("PLANNED"), const QString &date = QStringLiteral("2025-03-12"),
                    qint64 cost = 0) {
    db::Session s{};
    s.id = 1;
    s.sessionDate = date;
    s.startTime = std::move(start);
    s.endTime = std::move(end);
    s.durationMinutes = duration;
    s.status = status;
    s.sessionCost = cost;
    s.eventType = QStringLiteral("CLIENT");
    return s;
}

// Keeps the order of the chips, so a comparison checks the order of the hours too.
QStringList taken(const QList<HourChip> &chips) {
    QStringList out;
    for (const HourChip &c : chips)
        if (c.taken)
            out << c.label;
    return out;
}

} // namespace

class ScheduleGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void bandsOfAWorkingDay();
    void buildHourChips();
    void labelsKeepToTheFreePart_data();
    void labelsKeepToTheFreePart();
    void sessionAreas_data();
    void sessionAreas();
    void tapSnapsToTheQuarterHour_data();
    void tapSnapsToTheQuarterHour();
    void autoScrollTargets();
    void monthFigures();
    void yearStatisticsAndTieRule();
    void revenueShort_data();
    void revenueShort();
    void planningHitTest();
    void dragWritesEachCrossedDayOnce();
};

void ScheduleGeometryTest::bandsOfAWorkingDay() {
    // The order of the bands is fixed: before work, after work, break. The first runs from 0 to
    // 10:00 (900), the second from 19:00 (1710) to midnight (2160), and the third is the break.
    const QList<Band> bands = workingHoursBands(*readWorkingDay(workday()));
    QCOMPARE(bands.size(), 3);
    QCOMPARE(std::pair(bands[0].y(), bands[0].height()), std::pair(0.0, 900.0));
    QCOMPARE(std::pair(bands[1].y(), bands[1].y() + bands[1].height()), std::pair(1710.0, 2160.0));
    QVERIFY(bands[2].isBreak);
    QCOMPARE(std::pair(bands[2].y(), bands[2].y() + bands[2].height()), std::pair(1170.0, 1260.0));

    // A break that ends before it starts gives no band, and work from midnight leaves nothing to
    // cover before it.
    db::WorkingHour inverted = workday();
    inverted.breakStartTime = QStringLiteral("14:00");
    inverted.breakEndTime = QStringLiteral("13:00");
    inverted.startTime = QStringLiteral("00:00");
    QCOMPARE(workingHoursBands(*readWorkingDay(inverted)).size(), 1); // only after 19:00

    db::WorkingHour broken = workday();
    broken.endTime = QStringLiteral("seven");
    QVERIFY(!readWorkingDay(broken));
    // The qualified name is needed: inside this class a plain buildHourChips means the test slot
    // of that name, which hides the function.
    QVERIFY(tz::schedule::timeline::buildHourChips(broken, {}).isEmpty());
}

// The break 13:00-14:00 (y 1170-1260) with a label 14 high: a session and its pause over part
// of it push the label into what is left; nothing left of that height, no label.
void ScheduleGeometryTest::labelsKeepToTheFreePart_data() {
    QTest::addColumn<QList<Span>>("taken");
    QTest::addColumn<std::optional<Span>>("label");
    QTest::newRow("nothing over it") << QList<Span>{} << std::optional<Span>(Span{1170, 1260});
    // Ten minutes are 15 units, so the pause covers 1170 to 1185 and leaves 75 of the break's 90.
    QTest::newRow("a pause in its first 10 minutes")
        << QList<Span>{{1095, 1185}} << std::optional<Span>(Span{1185, 1260});
    // The spans are given out of order on purpose of the case: 1125 to 1200 and 1245 to 1320 leave
    // 45 between them, whichever comes first.
    QTest::newRow("sessions at both ends") << QList<Span>{{1245, 1320}, {1125, 1200}}
                                           << std::optional<Span>(Span{1200, 1245});
    // The gaps are 20 and 60 high. The label would fit in either, and the larger one is taken, not
    // the first.
    QTest::newRow("the larger gap wins") << QList<Span>{{1190, 1200}} << std::optional<Span>(Span{1200, 1260});
    QTest::newRow("outside it") << QList<Span>{{0, 900}, {1500, 1600}} << std::optional<Span>(Span{1170, 1260});
    // Ten units are left, 1250 to 1260, less than the 14 the label needs.
    QTest::newRow("covered but a sliver") << QList<Span>{{1100, 1250}} << std::optional<Span>();
    // The two spans overlap between 1210 and 1215 and together cover the break, so no gap is left.
    QTest::newRow("covered whole") << QList<Span>{{1170, 1215}, {1210, 1260}} << std::optional<Span>();
}

void ScheduleGeometryTest::labelsKeepToTheFreePart() {
    QFETCH(QList<Span>, taken);
    QFETCH(std::optional<Span>, label);
    QCOMPARE(freeSpan({1170, 1260}, taken, 14), label);
}

void ScheduleGeometryTest::buildHourChips() {
    QList<HourChip> chips = tz::schedule::timeline::buildHourChips(workday(), {});
    // Both ends get a chip: 10:00 to 19:00 is ten chips, not nine.
    QCOMPARE(chips.size(), 10);
    QCOMPARE(chips.first().label, QStringLiteral("10:00"));
    QCOMPARE(chips.last().label, QStringLiteral("19:00"));
    QStringList inBreak;
    for (const HourChip &c : chips)
        if (c.inBreak)
            inBreak << c.label;
    // The break's end is not part of it, so 14:00 is an ordinary chip.
    QCOMPARE(inBreak, QStringList{QStringLiteral("13:00")});
    QVERIFY(taken(chips).isEmpty());

    QCOMPARE(taken(tz::schedule::timeline::buildHourChips(workday(), {session("10:00", "10:50")})),
             QStringList{QStringLiteral("10:00")});
    // A chip is taken when a session overlaps its hour, not only when one starts in it: 10:30 to
    // 11:20 touches two hours.
    QCOMPARE(taken(tz::schedule::timeline::buildHourChips(workday(), {session("10:30", "11:20")})),
             (QStringList{QStringLiteral("10:00"), QStringLiteral("11:00")}));
    // A session without a start or without an end takes no chip; the duration is not used here to
    // fill in the end, unlike in the session blocks.
    QVERIFY(taken(tz::schedule::timeline::buildHourChips(workday(), {session(std::nullopt, "11:00")})).isEmpty());
    QVERIFY(taken(tz::schedule::timeline::buildHourChips(workday(), {session("10:00", std::nullopt)})).isEmpty());
}

void ScheduleGeometryTest::sessionAreas_data() {
    QTest::addColumn<db::Session>("s");
    QTest::addColumn<int>("buffer");
    QTest::addColumn<bool>("drawn");
    QTest::addColumn<qreal>("y");
    QTest::addColumn<qreal>("block");
    QTest::addColumn<qreal>("pause");
    QTest::addColumn<bool>("twoLines");
    // 50 minutes at 1.5 are a block of 75, and the buffer of 10 adds a pause of 15 below it.
    QTest::newRow("50 minutes and a buffer of 10") << session("10:00", "10:50") << 10 << true << 900.0 << 75.0 << 15.0
                                                   << true;
    QTest::newRow("no end: start plus duration") << session("10:00", std::nullopt, 50) << 0 << true << 900.0 << 75.0
                                                 << 0.0 << true;
    // An end that is not after the start falls back to a block of 15 minutes, 22.5 high, so the
    // session stays visible.
    QTest::newRow("end before start: 15 minutes") << session("10:00", "09:00") << 0 << true << 900.0 << 22.5 << 0.0
                                                  << false;
    // This row and the next bracket the switch to two lines: 37.5 is too low for them, 45 is
    // enough.
    QTest::newRow("25 minutes: one line") << session("10:00", "10:25") << 0 << true << 900.0 << 37.5 << 0.0 << false;
    QTest::newRow("30 minutes: two lines") << session("10:00", "10:30") << 0 << true << 900.0 << 45.0 << 0.0 << true;
    QTest::newRow("no start") << session(std::nullopt, "10:30") << 10 << false << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("unreadable start") << session("ten", "10:30") << 10 << false << 0.0 << 0.0 << 0.0 << false;
    // A missing end is replaced by the duration, but an end that does not parse means no block at
    // all.
    QTest::newRow("unreadable end") << session("10:00", "1030") << 10 << false << 0.0 << 0.0 << 0.0 << false;
}

void ScheduleGeometryTest::sessionAreas() {
    QFETCH(db::Session, s);
    QFETCH(int, buffer);
    QFETCH(bool, drawn);
    const auto a = sessionArea(s, buffer);
    QCOMPARE(a.has_value(), drawn);
    // Rows that are not drawn carry fillers for the sizes, and there is no area to compare them
    // with.
    if (!drawn)
        return;
    QFETCH(qreal, y);
    QFETCH(qreal, block);
    QFETCH(qreal, pause);
    QFETCH(bool, twoLines);
    QCOMPARE(a->y, y);
    QCOMPARE(a->blockHeight, block);
    QCOMPARE(a->pauseHeight, pause);
    QCOMPARE(a->twoLines, twoLines);
}

void ScheduleGeometryTest::tapSnapsToTheQuarterHour_data() {
    QTest::addColumn<qreal>("y");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("outsideOfWorkday");
    // Turns a minute into a height, with 0.2 added to land just inside that minute rather than on
    // its edge.
    auto atMinute = [](int m) { return m * 1.5 + 0.2; };
    // 100 / 1.5 is minute 66, nearer to 60 than to 75, hence 01:00.
    QTest::newRow("y 100") << 100.0 << "01:00" << true;
    QTest::newRow("y 1400") << 1400.0 << "15:30" << false;
    // 23:56 would round up to 24:00, which is no time of this day; the result is 23:00.
    QTest::newRow("last minutes of the day") << 2155.0 << "23:00" << true;
    // 18:53 is 8 minutes past 18:45 and 7 before 19:00, so it goes up; one minute less goes down.
    // The end of work itself already counts as outside, while its start counts as inside.
    QTest::newRow("18:53 goes up to the end of work") << atMinute(18 * 60 + 53) << "19:00" << true;
    QTest::newRow("18:52 goes down") << atMinute(18 * 60 + 52) << "18:45" << false;
    // The same rule for the break: 13:00 is outside working time, 14:00 is inside again.
    QTest::newRow("12:53 lands on the break") << atMinute(12 * 60 + 53) << "13:00" << true;
    QTest::newRow("start of work") << atMinute(10 * 60) << "10:00" << false;
    QTest::newRow("end of the break") << atMinute(14 * 60 + 7) << "14:00" << false;
}

void ScheduleGeometryTest::tapSnapsToTheQuarterHour() {
    QFETCH(qreal, y);
    QFETCH(QString, time);
    QFETCH(bool, outsideOfWorkday);
    QCOMPARE(snappedTapTime(y), time);
    QCOMPARE(isOutsideWorkingTime(time, workday()), outsideOfWorkday);
    // On a day off the check reports no time as outside, even one that is outside on a working
    // day.
    db::WorkingHour off = workday();
    off.isDayOff = 1;
    QVERIFY(!isOutsideWorkingTime(time, off));
}

void ScheduleGeometryTest::autoScrollTargets() {
    // Without hours the target is 08:00: 480 minutes at 1.5 are 720.
    QCOMPARE(autoScrollOffset(false, 0, std::nullopt), 720.0);
    QCOMPARE(autoScrollOffset(false, 0, workday()), (600 - 30) * 1.5);
    db::WorkingHour early = workday();
    early.startTime = QStringLiteral("00:15");
    // Half an hour before 00:15 would be negative, so the offset stops at 0; the next line does
    // the same for one hour before 00:30.
    QCOMPARE(autoScrollOffset(false, 0, early), 0.0);
    QCOMPARE(autoScrollOffset(true, 30, workday()), 0.0);
    // Today the hours do not matter: the target is one hour before now, so 15:00 gives 14:00.
    QCOMPARE(autoScrollOffset(true, 15 * 60, workday()), 14 * 60 * 1.5);
    QCOMPARE(hourScrollOffset(0), 0.0);
    // 10:00 lies at 900, and 20 units are left above it.
    QCOMPARE(hourScrollOffset(10), 880.0);
}

void ScheduleGeometryTest::monthFigures() {
    QList<db::Session> list;
    for (int i = 0; i < 3; ++i)
        list << session("10:00", "10:50", 50, QStringLiteral("COMPLETED"), QStringLiteral("2025-03-01"), 1000);
    for (int i = 0; i < 4; ++i)
        list << session("10:00", "10:50", 50, QStringLiteral("PLANNED"), QStringLiteral("2025-03-01"), 500);
    list[0].eventType = QStringLiteral("SUPERVISION"); // professional events count too
    const MonthFigures f = foldMonthFigures(list);
    QCOMPARE(f.total, 7);
    QCOMPARE(f.completed, 3);
    QCOMPARE(f.planned, 4);
    // Three completed sessions at 1000; the four planned ones at 500 add nothing.
    QCOMPARE(f.revenue, 3000);
    // 3 of 7 is 42.86 per cent, rounded to 43. An empty month gives 0 instead of dividing by zero.
    QCOMPARE(f.completion, 43);
    QCOMPARE(foldMonthFigures({}).completion, 0);
    // mid(2, 2) takes the last completed and the first planned session, so half are done.
    QCOMPARE(foldMonthFigures(list.mid(2, 2)).completion, 50);
    // Quarters count from 0: December is in 3, January in 0.
    QCOMPARE(quarterOf(12), 3);
    QCOMPARE(quarterOf(1), 0);
    QCOMPARE(monthLastKey(2024, 2), QStringLiteral("2024-02-29"));
}

void ScheduleGeometryTest::yearStatisticsAndTieRule() {
    const YearStatistics empty = foldYearStatistics({});
    // The maximum is 1 even without sessions, so a count can be divided by it.
    QCOMPARE(empty.maximum, 1);
    QVERIFY(!empty.bestMonth);

    auto fiveIn = [](const QString &month, const QString &start) {
        QList<db::Session> out;
        for (int i = 0; i < 5; ++i)
            out << session(start, std::nullopt, 50, QStringLiteral("PLANNED"), QStringLiteral("2025-%1-10").arg(month));
        return out;
    };
    // Listed by time of day: March's first session comes first, so January occurs last and wins.
    QCOMPARE(foldYearStatistics(fiveIn("03", "09:00") + fiveIn("01", "10:00")).bestMonth, 1);
    // The same tie with the months swapped, so the winner depends on the order of the list and not
    // on the month's number.
    QCOMPARE(foldYearStatistics(fiveIn("01", "09:00") + fiveIn("03", "10:00")).bestMonth, 3);
    QList<db::Session> uneven = fiveIn("01", "09:00") + fiveIn("01", "09:00");
    // July is added last with one session, yet January keeps the lead with ten: order decides a
    // tie and nothing more.
    uneven << session("08:00", std::nullopt, 50, QStringLiteral("COMPLETED"), QStringLiteral("2025-07-01"), 2500);
    const YearStatistics y = foldYearStatistics(uneven);
    QCOMPARE(y.bestMonth, 1);
    QCOMPARE(y.maximum, 10);
    QCOMPARE(y.completed, 1);
    QCOMPARE(y.revenue, 2500);
    QCOMPARE(y.countOf(7), 1);
    QCOMPARE(y.countOf(2), 0);
    // A full month gets 0.8. One session of ten gets 0.17, which fits 0.1 plus 0.7 times the
    // share.
    QCOMPARE(densityOpacity(10, 10), 0.8);
    QVERIFY(qAbs(densityOpacity(1, 10) - 0.17) < 1e-9);
}

void ScheduleGeometryTest::revenueShort_data() {
    QTest::addColumn<qint64>("v");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0 ₽";
    QTest::newRow("999") << qint64(999) << "999 ₽";
    QTest::newRow("whole thousands") << qint64(45000) << "45k ₽";
    QTest::newRow("half thousand") << qint64(45500) << "45.5k ₽";
    // The unit is chosen before rounding: 999999 is below a million, so 999.999 thousand becomes
    // "1000.0k". Whole thousands drop the decimal, whole millions keep it.
    QTest::newRow("999999 rounds up") << qint64(999999) << "1000.0k ₽";
    QTest::newRow("a million") << qint64(1000000) << "1.0M ₽";
    QTest::newRow("two and a half million") << qint64(2500000) << "2.5M ₽";
}

void ScheduleGeometryTest::revenueShort() {
    QFETCH(qint64, v);
    QFETCH(QString, text);
    QCOMPARE(formatRevenueShort(v), text);
}

void ScheduleGeometryTest::planningHitTest() {
    // A 31-day month starting on a Sunday: six empty cells, day 1 in the last column.
    const int first = 7;
    // A cell of 40 and a gap of 8 make a pitch of 48, the number the points below are built from.
    const qreal s = 40;
    QCOMPARE(hitTestPlanningDay(10, 10, first, 31, s), std::nullopt);
    QCOMPARE(hitTestPlanningDay(6 * 48 + 1, 1, first, 31, s), 1);
    QCOMPARE(hitTestPlanningDay(6 * 48 + 44, 44, first, 31, s), 1); // the gap after a cell is the cell's
    // Column 0 of the second row is item 7; minus the six empty cells, that is day 2.
    QCOMPARE(hitTestPlanningDay(0, 48, first, 31, s), 2);
    // An eighth column does not exist. Without this limit the point would count as item 7 and hit
    // day 2.
    QCOMPARE(hitTestPlanningDay(7 * 48 + 1, 1, first, 31, s), std::nullopt);
    QCOMPARE(hitTestPlanningDay(-1, 1, first, 31, s), std::nullopt);
    QCOMPARE(hitTestPlanningDay(1 * 48, 5 * 48, first, 31, s), 31); // the 37th and last item
    // Item 37 would be day 32, past the end of the month.
    QCOMPARE(hitTestPlanningDay(2 * 48, 5 * 48, first, 31, s), std::nullopt);
}

void ScheduleGeometryTest::dragWritesEachCrossedDayOnce() {
    // The stroke's value and its painted days are handed to PlanningPaint from outside, so the
    // test can look at them between strokes.
    std::optional<bool> value;
    QSet<QString> painted;
    PlanningPaint paint{value, painted};
    const DayExceptionMap month{{QStringLiteral("2025-03-05"), true}};
    QList<DayOffWrite> writes;
    auto keep = [&](std::optional<DayOffWrite> w) {
        if (w)
            writes << *w;
    };
    // A drag from a day without a row marks; crossing a day again writes nothing.
    keep(paint.start(QStringLiteral("2025-03-01"), month));
    // The start already wrote the 1st, so its repeats write nothing. The 5th has a row but is
    // still written as true, because the first day sets the value for the whole stroke.
    for (const char *k : {"2025-03-01", "2025-03-02", "2025-03-01", "2025-03-05", "2025-03-02"})
        keep(paint.update(QString::fromLatin1(k)));
    keep(paint.update(std::nullopt));
    paint.end();
    QCOMPARE(writes, (QList<DayOffWrite>{{"2025-03-01", true}, {"2025-03-02", true}, {"2025-03-05", true}}));
    QVERIFY(!value);

    // From a day with a row: clears.
    writes.clear();
    keep(paint.start(QStringLiteral("2025-03-05"), month));
    // The 6th has no row but is written as false, the value taken from the 5th. The 5th was
    // painted in the stroke before and is written again, so the painted days do not carry over.
    keep(paint.update(QStringLiteral("2025-03-06")));
    paint.end();
    QCOMPARE(writes, (QList<DayOffWrite>{{"2025-03-05", false}, {"2025-03-06", false}}));

    // From an empty cell: nothing until the next drag.
    writes.clear();
    keep(paint.start(std::nullopt, month));
    keep(paint.update(QStringLiteral("2025-03-07")));
    paint.end();
    QVERIFY(writes.isEmpty());
}

QTEST_GUILESS_MAIN(ScheduleGeometryTest)
#include "tst_schedulegeometry.moc"
