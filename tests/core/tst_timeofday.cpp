/*
 * Checks the time and date helpers of tz on plain values: text to minutes and back, adding
 * minutes, comparing intervals and deciding days off. Each slot ending in _data fills a table, and
 * Qt Test runs the slot of the same name once per row, so the names and types in QFETCH must match
 * the addColumn calls. The slots share no state and may run in any order.
 */
#include "core/errors.h"
#include "core/timeofday.h"

#include <QTest>

using namespace tz;

class TimeOfDayTest : public QObject {
    Q_OBJECT
private slots:
    void parsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minutes");
        // Minutes count from midnight: 9 * 60 + 5 = 545. A row with -1 is text that must be
        // refused.
        QTest::newRow("morning") << "09:05" << 545;
        QTest::newRow("one hour digit") << "9:05" << 545;
        QTest::newRow("midnight") << "00:00" << 0;
        QTest::newRow("last minute") << "23:59" << 1439;
        QTest::newRow("hour 24") << "24:00" << -1;
        QTest::newRow("minute 60") << "10:60" << -1;
        QTest::newRow("one minute digit") << "10:5" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("blank") << " 9:00" << -1;
        QTest::newRow("sign") << "-1:00" << -1;
        QTest::newRow("seconds") << "10:00:00" << -1;
        // Unicode counts these as digits too, so a reader built on QChar::isDigit would accept
        // them; just ASCII digits may pass.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٠:٠٠") << -1;
    }
    void parsing() {
        QFETCH(QString, text);
        QFETCH(int, minutes);
        QCOMPARE(tryParseTimeOfDay(text), minutes);
        // One column serves both readers: where tryParseTimeOfDay answers -1, parseTimeOfDay must
        // throw.
        if (minutes < 0)
            QVERIFY_THROWS_EXCEPTION(Error, parseTimeOfDay(text));
        else
            QCOMPARE(parseTimeOfDay(text), minutes);
    }

    void formattingWraps() {
        QCOMPARE(formatTimeOfDay(545), QStringLiteral("09:05"));
        QCOMPARE(formatTimeOfDay(kMinutesPerDay + 20), QStringLiteral("00:20"));
        // The C++ remainder keeps the sign, so -10 % 1440 is still -10; the day must be added to
        // reach 1430, which is 23:50.
        QCOMPARE(formatTimeOfDay(-10), QStringLiteral("23:50"));
    }

    void addingMinutes_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // 50 minutes on; a start that does not read falls back to 12:00, or to the end 13:00.
        QTest::newRow("plain") << "10:00" << "10:50";
        // 23:30 is 1410; 1410 + 50 = 1460, and less 1440 leaves 20.
        QTest::newRow("wraps at midnight") << "23:30" << "00:20";
        QTest::newRow("one hour digit") << "9:05" << "09:55";
        QTest::newRow("not two parts") << "1000" << "13:00";
        QTest::newRow("three parts") << "10:00:00" << "13:00";
        QTest::newRow("letters") << "ab:cd" << "12:50";
    }
    void addingMinutes() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QCOMPARE(addMinutesToTime(start, 50), end);
    }

    void overlap_data() {
        QTest::addColumn<QString>("s1");
        QTest::addColumn<QString>("e1");
        QTest::addColumn<QString>("s2");
        QTest::addColumn<QString>("e2");
        QTest::addColumn<bool>("overlaps");
        QTest::newRow("inside") << "10:00" << "11:00" << "10:15" << "10:45" << true;
        QTest::newRow("partial") << "10:00" << "11:00" << "10:50" << "11:40" << true;
        // Intervals are half-open: the end 10:50 is not part of the first one.
        QTest::newRow("touching") << "10:00" << "10:50" << "10:50" << "11:40" << false;
        QTest::newRow("apart") << "10:00" << "10:50" << "12:00" << "12:50" << false;
        // An end that is not after its start lies on the next day: 1410 to 1460 against 1380 to
        // 1430 share 1410 to 1430.
        QTest::newRow("across midnight") << "23:30" << "00:20" << "23:00" << "23:50" << true;
        QTest::newRow("across midnight, touching") << "23:30" << "00:20" << "22:40" << "23:30" << false;
        QTest::newRow("next morning is another day") << "23:30" << "00:20" << "00:00" << "00:30" << false;
        // Equal times span a whole day, 600 to 2040, which holds 660 to 690.
        QTest::newRow("zero length ends next day") << "10:00" << "10:00" << "11:00" << "11:30" << true;
    }
    void overlap() {
        QFETCH(QString, s1);
        QFETCH(QString, e1);
        QFETCH(QString, s2);
        QFETCH(QString, e2);
        QFETCH(bool, overlaps);
        QCOMPARE(intervalsOverlap(timeInterval(s1, e1), timeInterval(s2, e2)), overlaps);
        // The order of the arguments must not matter.
        QCOMPARE(intervalsOverlap(timeInterval(s2, e2), timeInterval(s1, e1)), overlaps);
    }

    void dayOff() {
        const DayExceptionMap exceptions{{QStringLiteral("2025-03-11"), true}, {QStringLiteral("2025-03-15"), false}};
        // The number is the weekday, Monday being 1. An entry in the map overrides it both ways: a
        // Tuesday off, a working Saturday.
        QVERIFY(!isDateDayOff(QStringLiteral("2025-03-10"), 1, exceptions));
        QVERIFY(isDateDayOff(QStringLiteral("2025-03-11"), 2, exceptions));
        QVERIFY(!isDateDayOff(QStringLiteral("2025-03-15"), 6, exceptions));
        QVERIFY(isDateDayOff(QStringLiteral("2025-03-16"), 7, exceptions));
        QCOMPARE(formatDateKey(QDate(2026, 1, 4)), QStringLiteral("2026-01-04"));
        QCOMPARE(formatDateKey(QDate()), QString());
        // The overload taking numbers formats without checking that the date exists.
        QCOMPARE(formatDateKey(2025, 2, 31), QStringLiteral("2025-02-31"));
        QCOMPARE(dateFromKey(QStringLiteral("2025-12-29")).addDays(6), QDate(2026, 1, 4));
    }
};

QTEST_GUILESS_MAIN(TimeOfDayTest)
#include "tst_timeofday.moc"
