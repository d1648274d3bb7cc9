/*
 * Pins down the calendar rules behind the schedule as plain functions, without a window: period
 * titles, arrow steps, week and month layout, session colours and the day-off decision. Three of
 * the tests read their cases from a _data table whose rows QtTest feeds to the slot of the same
 * name, one run per row. Weekdays count from Monday as 1 to Sunday as 7, as in QDate.
 */
#include "core/timeofday.h"
#include "schedule/ui/schedulecalendar.h"

#include <QtTest>

using namespace tz;
using namespace tz::schedule;

class ScheduleCalendarTest : public QObject {
    Q_OBJECT
private slots:
    void periodTitles_data();
    void periodTitles();
    void arrowStepsAreCalendarDays();
    void weekBounds_data();
    void weekBounds();
    void monthLeading_data();
    void monthLeading();
    void statusColourOrder();
    void dayOffRule();
};

void ScheduleCalendarTest::periodTitles_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("title");
    QTest::newRow("day") << kModeDay << QDate(2025, 3, 5) << "05.03.2025";
    // Day and month are padded to two digits, the year is not: year 1 prints as "1".
    QTest::newRow("day, year 1") << kModeDay << QDate(1, 1, 9) << "09.01.1";
    QTest::newRow("week") << kModeWeek << QDate(2025, 3, 5) << "Март 2025";
    QTest::newRow("quarter shows the month") << kModeQuarter << QDate(2025, 7, 20) << "Июль 2025";
    QTest::newRow("year shows the month") << kModeYear << QDate(2025, 12, 1) << "Декабрь 2025";
    QTest::newRow("january") << kModeMonth << QDate(2026, 1, 31) << "Январь 2026";
}

void ScheduleCalendarTest::periodTitles() {
    QFETCH(QString, mode);
    QFETCH(QDate, date);
    QFETCH(QString, title);
    QCOMPARE(schedulePeriodTitle(mode, date), title);
}

void ScheduleCalendarTest::arrowStepsAreCalendarDays() {
    QCOMPARE(navigationStep(kModeDay), 1);
    QCOMPARE(navigationStep(kModeWeek), 7);
    // Longer modes step by 30 days, not by a calendar month, quarter or year. The two sums below
    // show the effect: 31 January plus 30 days is 2 March 2025, past the whole of February, and 1
    // March in leap year 2024.
    for (const QString &m : {kModeMonth, kModeQuarter, kModeYear})
        QCOMPARE(navigationStep(m), 30);
    QCOMPARE(QDate(2025, 12, 31).addDays(navigationStep(kModeDay)), QDate(2026, 1, 1));
    QCOMPARE(QDate(2025, 1, 31).addDays(navigationStep(kModeMonth)), QDate(2025, 3, 2));
    QCOMPARE(QDate(2024, 1, 31).addDays(navigationStep(kModeMonth)), QDate(2024, 3, 1));
}

void ScheduleCalendarTest::weekBounds_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDate>("monday");
    // A Sunday belongs to the week that began six days earlier; a Monday is its own week start.
    QTest::newRow("sunday") << QDate(2025, 3, 9) << QDate(2025, 3, 3);
    QTest::newRow("monday") << QDate(2025, 3, 10) << QDate(2025, 3, 10);
    QTest::newRow("across the year end") << QDate(2026, 1, 2) << QDate(2025, 12, 29);
    QTest::newRow("leap day") << QDate(2024, 2, 29) << QDate(2024, 2, 26);
}

void ScheduleCalendarTest::weekBounds() {
    QFETCH(QDate, date);
    QFETCH(QDate, monday);
    QCOMPARE(weekStart(date), monday);
    const QList<QDate> days = weekDays(date);
    QCOMPARE(days.size(), 7);
    QCOMPARE(days.first(), monday);
    QCOMPARE(days.last(), monday.addDays(6));
    // Seven days from a Monday must end on a Sunday, which catches a list with the right length
    // but a wrong start.
    QCOMPARE(days.last().dayOfWeek(), 7);
}

void ScheduleCalendarTest::monthLeading_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("leading");
    QTest::addColumn<int>("cells");
    // Leading cells are the first day's weekday minus one: Saturday is 6, so 5 empty cells, and 5
    // + 31 days make 36. A month that starts on a Monday has none.
    QTest::newRow("march 2025 starts on saturday") << 2025 << 3 << 5 << 36;
    QTest::newRow("february 2021 starts on monday") << 2021 << 2 << 0 << 28;
    QTest::newRow("june 2025 starts on sunday") << 2025 << 6 << 6 << 36;
    QTest::newRow("leap february 2024") << 2024 << 2 << 3 << 32;
}

void ScheduleCalendarTest::monthLeading() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, leading);
    QFETCH(int, cells);
    QCOMPARE(monthLeadingCells(year, month), leading);
    QCOMPARE(monthLeadingCells(year, month) + QDate(year, month, 1).daysInMonth(), cells);
}

void ScheduleCalendarTest::statusColourOrder() {
    db::Session s;
    s.status = QStringLiteral("PLANNED");
    QCOMPARE(sessionStatusColor(s), QColor(0xFF, 0xD1, 0x66));
    s.status = QStringLiteral("COMPLETED");
    QCOMPARE(sessionStatusColor(s), QColor(0x06, 0xD6, 0xA0));
    s.isConflicted = 1; // a conflict wins over the status
    QCOMPARE(sessionStatusColor(s), QColor(0xEF, 0x47, 0x6F));
}

// An exception row decides for its date in both directions; without a row, Saturday and Sunday are
// off and the other days are not. The weekday is a separate argument, so it must agree with the
// date string.
void ScheduleCalendarTest::dayOffRule() {
    QList<db::ScheduleException> rows(2);
    rows[0].date = QStringLiteral("2025-03-08"); // Saturday opened for work
    rows[0].isBlocked = 0;
    rows[1].date = QStringLiteral("2025-03-11"); // Tuesday blocked
    rows[1].isBlocked = 1;
    const DayExceptionMap map = exceptionMap(rows);
    QVERIFY(!isDateDayOff(QStringLiteral("2025-03-08"), 6, map));
    // No row for the 9th, so Sunday falls back to the weekend rule; Wednesday the 12th falls back
    // to a working day.
    QVERIFY(isDateDayOff(QStringLiteral("2025-03-09"), 7, map));
    QVERIFY(isDateDayOff(QStringLiteral("2025-03-11"), 2, map));
    QVERIFY(!isDateDayOff(QStringLiteral("2025-03-12"), 3, map));
}

QTEST_GUILESS_MAIN(ScheduleCalendarTest)
#include "tst_schedulecalendar.moc"
