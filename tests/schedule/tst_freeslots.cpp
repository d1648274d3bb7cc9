/*
 * Fixes which start times are offered for a new session. The table cases hand computeFreeSlots the
 * working hours, exception and sessions of a day directly, while onDatabase stores the same
 * situation as the first row and expects findFreeSlots to reach the same five times through the
 * repository. The current time is always passed in, so the results do not depend on the day the
 * tests run.
 */
#include "database/schedulerepository.h"
#include "repofixture.h"
#include "schedule/freeslots.h"

#include <QTest>

using namespace tz;
using namespace tz::db;
using namespace tz::schedule;
using namespace tz::test;

namespace {

// A future Wednesday, seen from the morning of 2025-05-15.
const QString kDay = QStringLiteral("2025-05-21");

// Without further arguments there is no break and a buffer of 10 minutes. The weekday is fixed at
// 3, a Wednesday like kDay; the rows for 2025-05-15, a Thursday, use it too and still expect
// slots.
WorkingHour hours(const QString &start, const QString &end, std::optional<QString> breakStart = {},
                  std::optional<QString> breakEnd = {}, qint64 buffer = 10) {
    WorkingHour h;
    h.dayOfWeek = 3;
    h.startTime = start;
    h.endTime = end;
    h.breakStartTime = breakStart;
    h.breakEndTime = breakEnd;
    h.defaultBufferMinutes = buffer;
    return h;
}

// An end earlier than the start, such as 23:30 to 00:20, stands for a session that runs past
// midnight.
Session timed(const QString &start, const QString &end) {
    Session s;
    s.startTime = start;
    s.endTime = end;
    return s;
}

} // namespace

// Lets FreeSlotDay travel in a QVariant, as addColumn and QFETCH require. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(tz::db::FreeSlotDay)

class FreeSlotsTest : public QObject {
    Q_OBJECT
private slots:
    void freeSlots_data() {
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("duration");
        QTest::addColumn<FreeSlotDay>("data");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("expected");
        const QString morning = QStringLiteral("2025-05-15T08:00:00.000");
        const auto day = [](WorkingHour h, QList<Session> occupied = {}) {
            return FreeSlotDay{h, std::nullopt, occupied};
        };
        // 10:00 ends at 10:50 and leaves the ten-minute buffer before 11:00. The session and its
        // buffer then run to 12:00, and a 12:15 start would last into the 13:00 break, so the next
        // times follow at 14:00.
        QTest::newRow("break, buffer and one session")
            << kDay << 50 << day(hours("10:00", "19:00", "13:00", "14:00"), {timed("11:00", "11:50")}) << morning
            << QStringList{"10:00", "12:00", "14:00", "14:15", "14:30"};
        // Candidates are 15 minutes apart, and only the first five are returned however long the
        // day is.
        QTest::newRow("free day") << kDay << 50 << day(hours("10:00", "19:00")) << morning
                                  << QStringList{"10:00", "10:15", "10:30", "10:45", "11:00"};
        QTest::newRow("half-hour start") << kDay << 50 << day(hours("09:30", "19:00")) << morning
                                         << QStringList{"09:30", "09:45", "10:00", "10:15", "10:30"};
        QTest::newRow("last fit ends at the working end")
            << kDay << 50 << day(hours("17:00", "19:00")) << morning
            << QStringList{"17:00", "17:15", "17:30", "17:45", "18:00"};
        // 18:00 ends at 18:50, while 18:15 would end at 19:05, after closing.
        QTest::newRow("18:15 does not fit") << kDay << 50 << day(hours("18:00", "19:00")) << morning
                                            << QStringList{"18:00"};
        // The first time is rounded up to five minutes, from 10:07 to 10:10. The quarter steps
        // begin afresh at the full hour, so 10:55 is followed by 11:00, not 11:10.
        QTest::newRow("today at 10:07") << "2025-05-15" << 50 << day(hours("09:00", "19:00")) << "2025-05-15T10:07:00.000"
                                        << QStringList{"10:10", "10:25", "10:40", "10:55", "11:00"};
        QTest::newRow("today at 10:58") << "2025-05-15" << 50 << day(hours("09:00", "19:00")) << "2025-05-15T10:58:00.000"
                                        << QStringList{"11:00", "11:15", "11:30", "11:45", "12:00"};
        // Seconds are dropped before rounding, so 10:35 is still offered at 10:35:40. After 10:50
        // the next hour again starts at 11:00.
        QTest::newRow("today at 10:35:40") << "2025-05-15" << 50 << day(hours("09:00", "19:00"))
                                           << "2025-05-15T10:35:40.000"
                                           << QStringList{"10:35", "10:50", "11:00", "11:15", "11:30"};
        QTest::newRow("today before the start") << "2025-05-15" << 50 << day(hours("09:00", "19:00")) << morning
                                                << QStringList{"09:00", "09:15", "09:30", "09:45", "10:00"};
        // Closing is at 19:00, so a 50-minute session starting at 18:20 or later no longer fits.
        QTest::newRow("today after the last slot") << "2025-05-15" << 50 << day(hours("09:00", "19:00"))
                                                   << "2025-05-15T18:20:00.000" << QStringList{};
        // The gap between the sessions, 11:05 to 11:50, is 45 minutes and too short. Slots keep to
        // the quarter hours, so the first one after 12:40 is 12:45 even with no buffer.
        QTest::newRow("two sessions") << kDay << 50
                                      << day(hours("10:00", "19:00", {}, {}, 0),
                                             {timed("10:15", "11:05"), timed("11:50", "12:40")})
                                      << morning << QStringList{"12:45", "13:00", "13:15", "13:30", "13:45"};
        QTest::newRow("longer than the day") << kDay << 600 << day(hours("10:00", "19:00")) << morning << QStringList{};
        // Late hours: a candidate that would end after midnight is never offered.
        QTest::newRow("evening end") << kDay << 50 << day(hours("22:00", "23:59")) << morning
                                     << QStringList{"22:00", "22:15", "22:30", "22:45", "23:00"};
        // 23:15 would end at 00:05, which compared as a bare time of day would seem to be before
        // closing. 23:00 ends at 23:50 and is kept, though its buffer would reach midnight: the
        // buffer is not held against the working end.
        QTest::newRow("no wrap past midnight") << kDay << 50 << day(hours("23:00", "23:59")) << morning
                                               << QStringList{"23:00"};
        QTest::newRow("session across midnight blocks the evening")
            << kDay << 50 << day(hours("21:00", "23:59", {}, {}, 0), {timed("23:30", "00:20")}) << morning
            << QStringList{"21:00", "21:15", "21:30", "21:45", "22:00"};
        // A break entered backwards blocks nothing, as the day view draws it: the afternoon
        // stays free.
        QTest::newRow("inverted break") << kDay << 50
                                        << day(hours("10:00", "19:00", "14:00", "13:00", 0), {timed("10:00", "16:00")})
                                        << morning << QStringList{"16:00", "16:15", "16:30", "16:45", "17:00"};
        // A break of no length blocks nothing, so 12:30 - 13:20 may run across 13:00.
        QTest::newRow("break ending at its start")
            << kDay << 50 << day(hours("10:00", "19:00", "13:00", "13:00", 0), {timed("10:00", "12:30")}) << morning
            << QStringList{"12:30", "12:45", "13:00", "13:15", "13:30"};
        // 23:00 ends just as the session begins. 23:15 would end at 23:45, still within working
        // hours, so it is the session alone that rules it out.
        QTest::newRow("session across midnight, late part")
            << kDay << 30 << day(hours("22:30", "23:59", {}, {}, 0), {timed("23:30", "00:20")}) << morning
            << QStringList{"22:30", "22:45", "23:00"};
    }
    void freeSlots() {
        QFETCH(QString, day);
        QFETCH(int, duration);
        QFETCH(FreeSlotDay, data);
        QFETCH(QString, now);
        QFETCH(QStringList, expected);
        QCOMPARE(computeFreeSlots(day, duration, data, at(now)), expected);
    }

    void closedDays() {
        const QDateTime now = at(QStringLiteral("2025-05-15T08:00:00.000"));
        WorkingHour off = hours("10:00", "19:00");
        off.isDayOff = 1;
        ScheduleException open;
        open.isBlocked = 0;
        ScheduleException blocked;
        blocked.isBlocked = 1;
        // A weekday without a working hours row counts as closed.
        QVERIFY(computeFreeSlots(kDay, 50, {std::nullopt, std::nullopt, {}}, now).isEmpty());
        QVERIFY(computeFreeSlots(kDay, 50, {off, std::nullopt, {}}, now).isEmpty());
        // An exception that does not block opens a day off, and the hours of the weekday's row
        // then apply.
        QCOMPARE(computeFreeSlots(kDay, 50, {off, open, {}}, now).first(), QStringLiteral("10:00"));
        QVERIFY(computeFreeSlots(kDay, 50, {hours("10:00", "19:00"), blocked, {}}, now).isEmpty());
        // There are no working hours in the data, yet the impossible date still throws: it is not
        // hidden behind an empty list.
        QVERIFY_THROWS_EXCEPTION(Error, computeFreeSlots(QStringLiteral("2025-02-30"), 50, {}, now));
        QVERIFY_THROWS_EXCEPTION(Error, computeFreeSlots(kDay, 50, {hours("10", "19:00"), std::nullopt, {}}, now));
    }

    // The repository reads what the search needs: deleted exceptions and canceled, deleted or
    // untimed sessions block nothing.
    void onDatabase() {
        RepoFixture f;
        f.setNow(QStringLiteral("2025-05-15T08:00:00.000"));
        ScheduleRepository repo(f.db);
        // Sets each field the search depends on, so the fixture's own values for Wednesday have no
        // say in the result.
        f.sql(QStringLiteral("UPDATE working_hours SET start_time = '10:00', end_time = '19:00', "
                             "break_start_time = '13:00', break_end_time = '14:00', is_day_off = 0, "
                             "default_buffer_minutes = 10 WHERE day_of_week = 3"));
        const qint64 c = f.client(QStringLiteral("Анна"));
        f.session(c, {.date = kDay, .status = "PLANNED", .start = QStringLiteral("11:00"), .end = QStringLiteral("11:50")});
        f.session(c, {.date = kDay, .status = "CANCELED", .start = QStringLiteral("10:00"), .end = QStringLiteral("10:50")});
        const qint64 gone = f.session(c, {.date = kDay, .status = "PLANNED", .start = QStringLiteral("14:00"),
                                          .end = QStringLiteral("14:50")});
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(gone));
        // Has a start but no end, so it does not take up the slots at 14:00 and 14:15.
        f.session(c, {.date = kDay, .status = "PLANNED", .start = QStringLiteral("14:15")});
        f.scheduleDay(kDay, true, true);
        QCOMPARE(await(findFreeSlots(repo, kDay, 50, f.now())),
                 (QStringList{"10:00", "12:00", "14:00", "14:15", "14:30"}));
        // Removing only the deleted mark closes the day, which shows that the mark alone kept the
        // exception out of the first search.
        f.sql(QStringLiteral("UPDATE schedule_exceptions SET is_deleted = 0"));
        QVERIFY(await(findFreeSlots(repo, kDay, 50, f.now())).isEmpty());
    }
};

QTEST_GUILESS_MAIN(FreeSlotsTest)
#include "tst_freeslots.moc"
