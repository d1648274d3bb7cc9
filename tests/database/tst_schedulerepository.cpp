/*
 * Checks what ScheduleRepository returns and writes for sessions, schedule exceptions and working
 * hours, each test on a fixture of its own. Rows are put in through the fixture or the repository,
 * then read back through a watch, an awaited call or plain SQL. The fixture's clock decides what
 * counts as today and what is written as a timestamp, so the tests that depend on time move it
 * with setNow before the call they check. Watches hang on a local owner object, and a test that
 * writes after the first delivery waits for the following one.
 */
#include "database/schedulerepository.h"
#include "repofixture.h"

using namespace tz::db;
using tz::test::await;
using tz::test::nextValue;

class TestScheduleRepository : public QObject {
    Q_OBJECT

private slots:
    void agendaHoldsTodayPlannedAndUnidentified() {
        tz::test::RepoFixture f; // today is 2024-05-15
        ScheduleRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 express = f.client("[ЭКСПРЕСС-ЗАПИСЬ]", "IN_PROGRESS", true);
        const qint64 events = f.client("[СИСТЕМНОЕ СОБЫТИЕ]", "COMPLETED", true);
        // A session of today belongs to the agenda in any of the statuses tried here: canceled,
        // held or planned.
        const qint64 canceledToday = f.session(anna, {.date = "2024-05-15", .status = "CANCELED", .start = "12:00"});
        const qint64 heldToday = f.session(anna, {.date = "2024-05-15", .start = "09:00"});
        // A planned session stays listed however old it is, here from 35 days before today.
        const qint64 neverClosed = f.session(anna, {.date = "2024-04-10", .status = "PLANNED", .start = "10:00"});
        const qint64 unidentified = f.session(express, {.date = "2024-05-08", .start = "15:00"});
        const qint64 plannedEvent = f.session(events, {.date = "2024-05-20", .status = "PLANNED", .eventType = "EDUCATION"});
        // Today's, planned and the system client's at once: listed once.
        const qint64 everyReason = f.session(express, {.date = "2024-05-15", .status = "PLANNED", .start = "17:00"});
        f.session(anna, {.date = "2024-05-14"});                             // held yesterday
        f.session(events, {.date = "2024-05-08", .eventType = "SUPERVISION"}); // past event
        const qint64 deleted = f.session(anna, {.date = "2024-05-15", .status = "PLANNED"});
        const qint64 deletedUnidentified = f.session(express, {.date = "2024-05-02"});
        // Both sessions would qualify without the flag, one as today's and planned, the other as
        // the system client's. Deletion of the session itself outweighs every reason to list it.
        for (const qint64 id : {deleted, deletedUnidentified})
            f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(id));
        // The system client's session is chosen by its own event type and any status; the
        // client's deletion is not looked at.
        const qint64 canceledUnidentified =
            f.session(express, {.date = "2024-03-01", .status = "CANCELED", .start = "10:00"});
        // This one belongs to the client that holds events, yet it is listed because its own event
        // type is that of a client session. The SUPERVISION session of the same client, also past,
        // is left out.
        const qint64 clientSessionOfEvents = f.session(events, {.date = "2024-04-20", .start = "09:00"});
        const qint64 boris = f.client("Борис");
        const qint64 archivedPlanned = f.session(boris, {.date = "2024-05-25", .status = "PLANNED", .start = "11:00"});
        f.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(boris));

        QObject owner;
        auto *w = repo.watchAgendaSessions(&owner);
        QList<qint64> got;
        for (const SessionWithClient &s : nextValue(w))
            got << s.session.id;
        // The order is by date and then by start time: March 1 comes first, the three sessions of
        // May 15 follow each other at 09:00, 12:00 and 17:00, and May 25 ends the list.
        QCOMPARE(got, (QList<qint64>{canceledUnidentified, neverClosed, clientSessionOfEvents, unidentified, heldToday,
                                     canceledToday, everyReason, plannedEvent, archivedPlanned}));
        // Index 3 is the session of May 8. Its client must come from the joined row, not from a
        // neighbour in the list.
        QCOMPARE(nextValue(w).at(3).client.id, express);
        QCOMPARE(nextValue(w).last().client.isDeleted, 1);

        // After midnight the stream keeps its day; a new stream takes the new one.
        f.setNow("2024-05-16T00:10:00.000");
        f.session(anna, {.date = "2024-05-16"});
        // The insert makes the watch deliver again, but its day is still May 15, so the held
        // session of May 16 is not added and the size stays 9.
        QCOMPARE(nextValue(w, 1).size(), 9);
        // For the new day the sessions held and canceled on May 15 drop out and the one of May 16
        // comes in: 9 - 2 + 1 = 8. The planned session of May 15 stays because of its status.
        QCOMPARE(nextValue(repo.watchAgendaSessions(&owner)).size(), 8);
    }

    void dayAndRangeListsOrderByStartTime() {
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 late = f.session(anna, {.date = "2024-05-01", .start = "15:00"});
        const qint64 early = f.session(anna, {.date = "2024-05-31", .start = "09:00"});
        const qint64 untimed = f.session(anna, {.date = "2024-05-31"});
        const qint64 mid = f.session(anna, {.date = "2024-05-01", .status = "PLANNED", .start = "12:00"});
        // Canceled sessions are left out of both lists; at 08:00 this one would otherwise lead the
        // day.
        f.session(anna, {.date = "2024-05-01", .status = "CANCELED", .start = "08:00"});
        // The sessions of June 1 and April 30 lie one day outside the range, while those of May 1
        // and May 31 are in it: both ends are included.
        f.session(anna, {.date = "2024-06-01", .start = "07:00"});
        f.session(anna, {.date = "2024-04-30", .start = "07:00"});

        QObject owner;
        QCOMPARE(tz::test::idsOf(nextValue(repo.watchDaySessions("2024-05-01", &owner))), (QList<qint64>{mid, late}));
        // Start time alone decides the order, not the date: 09:00 on May 31 comes before 12:00 on
        // May 1. The session without a time comes first, as SQLite sorts NULL before other values.
        QCOMPARE(tz::test::idsOf(nextValue(repo.watchSessionsBetween("2024-05-01", "2024-05-31", &owner))),
                 (QList<qint64>{untimed, early, mid, late}));
    }

    void slotChecks_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("excludeHeld");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("overlapping");
        // The held session runs from 10:00 to 10:50. A slot that begins at the minute it ends does
        // not overlap it.
        QTest::newRow("touching") << "2024-05-15" << "10:50" << "11:40" << false << false << 0;
        QTest::newRow("overlapping") << "2024-05-15" << "10:45" << "11:35" << false << true << 1;
        QTest::newRow("inside") << "2024-05-15" << "10:10" << "10:20" << false << true << 1;
        // The exclusion applies to isSlotTaken only. findOverlappingSessions is given no id to
        // leave out, so it still finds the session.
        QTest::newRow("excluded own session") << "2024-05-15" << "10:45" << "11:35" << true << false << 1;
        // Two sessions start at 12:00 on this day, one canceled and one without an end time, and
        // neither may count.
        QTest::newRow("canceled and untimed never collide") << "2024-05-15" << "12:00" << "13:00" << false << false << 0;
        // A blocked date makes the slot taken although no session overlaps it, which is why the
        // two results are kept in separate columns.
        QTest::newRow("blocked date") << "2024-05-16" << "18:00" << "19:00" << false << true << 0;
        QTest::newRow("freed date") << "2024-05-17" << "18:00" << "19:00" << false << false << 0;
    }
    void slotChecks() {
        QFETCH(QString, date);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, excludeHeld);
        QFETCH(bool, taken);
        QFETCH(int, overlapping);
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 held = f.session(anna, {.date = "2024-05-15", .start = "10:00", .end = "10:50"});
        f.session(anna, {.date = "2024-05-15", .status = "CANCELED", .start = "12:00", .end = "13:00"});
        f.session(anna, {.date = "2024-05-15", .start = "12:00"});
        await(repo.upsertException({.date = QStringLiteral("2024-05-16"), .isBlocked = qint64(1)}));
        await(repo.upsertException({.date = QStringLiteral("2024-05-17"), .isBlocked = qint64(1)}));
        // May 17 was blocked and then freed. A removed exception must no longer block its date.
        await(repo.removeException("2024-05-17"));
        // No session has the id -1, so passing it excludes nothing.
        QCOMPARE(await(repo.isSlotTaken(date, start, end, excludeHeld ? held : -1)), taken);
        QCOMPARE(await(repo.findOverlappingSessions(date, start, end)).size(), overlapping);
    }

    void blockFreeBlockLeavesOneRow() {
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        await(repo.upsertException({.date = QStringLiteral("2024-05-16"), .isBlocked = qint64(1)}));
        // The notes are written past the repository, so that the second block, which passes none,
        // can be seen to keep them.
        f.sql("UPDATE schedule_exceptions SET notes = 'отпуск'");
        const ScheduleException first = f.row<ScheduleException>(1);
        // The result is the number of rows removed; a date without an exception gives 0 and no
        // error, as the last line checks.
        QCOMPARE(await(repo.removeException("2024-05-16")), 1);
        QObject owner;
        auto *w = repo.watchExceptionsBetween("2024-05-01", "2024-05-31", &owner);
        QVERIFY(nextValue(w).isEmpty());
        f.setNow("2024-05-20T09:00:00.000");
        await(repo.upsertException({.date = QStringLiteral("2024-05-16"), .isBlocked = qint64(1)}));
        const QList<ScheduleException> after = nextValue(w, 1);
        QCOMPARE(after.size(), 1);
        // Removing only marks the row, and blocking again revives it: the id and the notes stay,
        // while the block flag and the timestamp are set anew. A second row could not be inserted,
        // since the date is unique.
        QCOMPARE(after[0].id, first.id);
        QCOMPARE(after[0].isBlocked, 1);
        QCOMPARE(after[0].notes, std::optional<QString>("отпуск"));
        QCOMPARE(after[0].updatedAt, QStringLiteral("2024-05-20T09:00:00.000"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM schedule_exceptions"), 1);
        QCOMPARE(await(repo.removeException("2024-01-01")), 0);
    }

    void resetMonthCoversItsLastDay_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<QString>("last");
        QTest::newRow("February") << 2023 << 2 << "2023-02-28";
        QTest::newRow("leap February") << 2024 << 2 << "2024-02-29";
        QTest::newRow("April") << 2024 << 4 << "2024-04-30";
        QTest::newRow("December") << 2024 << 12 << "2024-12-31";
    }
    void resetMonthCoversItsLastDay() {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(QString, last);
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        const QDate first(year, month, 1);
        // The month's first and last day, one deleted earlier, and the days just outside.
        const QStringList inside{first.toString(Qt::ISODate), last};
        // For December 2024 these are November 30 and January 1, 2025, so the year has to turn
        // correctly too.
        const QStringList outside{first.addDays(-1).toString(Qt::ISODate),
                                  QDate::fromString(last, Qt::ISODate).addDays(1).toString(Qt::ISODate)};
        for (const QString &d : inside + outside)
            await(repo.upsertException({.date = d, .isBlocked = qint64(1)}));
        await(repo.removeException(last));
        // The count is 2 although the last day had been removed before: the reset touches every
        // row of the month, marked or not. The two rows left undeleted are the days just outside.
        QCOMPARE(await(repo.resetMonthExceptions(year, month)), 2);
        QCOMPARE(f.count("SELECT COUNT(*) FROM schedule_exceptions WHERE is_deleted = 0"), 2);
        // A month that does not exist is an error, not a reset of nothing.
        QVERIFY(!tz::test::thrownText([&] { await(repo.resetMonthExceptions(year, 13)); }).isEmpty());
    }

    void workingHours() {
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        QObject owner;
        auto *w = repo.watchWorkingHours(&owner);
        QCOMPARE(nextValue(w).size(), 7);
        WorkingHour monday = *await(repo.getWorkingHour(1));
        QCOMPARE(monday.breakStartTime, std::optional<QString>("13:00"));
        monday.startTime = QStringLiteral("09:00");
        f.setNow("2024-05-20T09:00:00.000");
        // The result tells whether a row was changed. Saving writes the whole record, so it has to
        // start from one that was read, or the other fields would be overwritten.
        QVERIFY(await(repo.saveWorkingHour(monday)));
        // Clears both ends of the break and leaves the hours saved just before as they are.
        await(repo.removeBreak(1));
        const WorkingHour saved = *await(repo.getWorkingHour(1));
        QCOMPARE(saved.startTime, QStringLiteral("09:00"));
        QCOMPARE(saved.endTime, QStringLiteral("19:00"));
        QVERIFY(!saved.breakStartTime && !saved.breakEndTime);
        QVERIFY2(tz::test::stampedAt(saved.updatedAt, QStringLiteral("2024-05-20T09:00:00.000")),
                 qPrintable(saved.updatedAt));
        // Saving and removing the break are two writes, so a delivery in between may still hold
        // the break. The test therefore waits for the final state instead of counting deliveries.
        QVERIFY(tz::test::waitUntil([&] { return !w->value().first().breakStartTime; }));

        monday.dayOfWeek = 8;
        // Saving only updates. Day 8 has no row, so the call returns false and must not add one;
        // the count of 7 below confirms it.
        QVERIFY(!await(repo.saveWorkingHour(monday)));
        QVERIFY(!await(repo.getWorkingHour(8)));
        await(repo.removeBreak(8));
        QCOMPARE(f.count("SELECT COUNT(*) FROM working_hours"), 7);
    }

    void sessionFieldsAndBooking() {
        tz::test::RepoFixture f;
        ScheduleRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        f.setNow("2024-05-20T09:00:00.000");
        // The event type and the creation time are not passed. They come back as CLIENT and as the
        // time of the fixture's clock.
        const qint64 id = await(repo.addClientSession({.clientId = anna,
                                                       .durationMinutes = 60,
                                                       .endTime = "11:00",
                                                       .sessionCost = 2500,
                                                       .sessionDate = "2024-05-21",
                                                       .startTime = "10:00",
                                                       .status = "PLANNED"}));
        Session s = f.row<Session>(id);
        QCOMPARE(s.eventType, QStringLiteral("CLIENT"));
        QCOMPARE(s.sessionCost, 2500);
        QCOMPARE(s.createdAt, QStringLiteral("2024-05-20T09:00:00.000"));

        f.setNow("2024-05-20T10:00:00.000");
        // An update without fields still finds its row, returns 1 and moves updatedAt.
        QCOMPARE(await(repo.updateSessionFields(id, {})), 1);
        QCOMPARE(f.row<Session>(id).updatedAt, QStringLiteral("2024-05-20T10:00:00.000"));
        // Only the fields that are given are written: the start time and the duration keep their
        // values from the booking.
        QCOMPARE(await(repo.updateSessionFields(id, {.endTime = "11:10", .isConflicted = 1, .status = "CANCELED"})), 1);
        s = f.row<Session>(id);
        QCOMPARE(s.startTime, std::optional<QString>("10:00"));
        QCOMPARE(s.endTime, std::optional<QString>("11:10"));
        QCOMPARE(s.isConflicted, 1);
        QCOMPARE(s.status, QStringLiteral("CANCELED"));
        QCOMPARE(s.durationMinutes, 60);
        // An unknown id is reported by an exception with this text, not by a count of 0.
        QCOMPARE(tz::test::thrownText([&] { await(repo.updateSessionFields(999, {.status = "CANCELED"})); }),
                 QStringLiteral("Сеанс не найден"));
        // An unknown client is refused by SQLite's foreign key check, and its message reaches the
        // caller.
        QVERIFY(tz::test::thrownText([&] {
                    await(repo.addClientSession({.clientId = 999, .sessionDate = "2024-05-21", .status = "PLANNED"}));
                }).contains("FOREIGN KEY"));
    }
};

QTEST_GUILESS_MAIN(TestScheduleRepository)
#include "tst_schedulerepository.moc"
