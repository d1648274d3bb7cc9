/*
 * Follows session reminders from the reckoning of one time up to a full pass over the database,
 * and also covers the date selected in the schedule. reminderTime does the arithmetic,
 * plannedSessionReminder decides whether a reminder is due, and rescheduleSessionReminders applies
 * this to stored sessions with the lead time of the profile. The service records what was
 * scheduled by session id, and the tests read that record. The clock is the fixture's or a fixed
 * value, so nothing waits for real time.
 */
#include "repofixture.h"
#include "schedule/notificationservice.h"
#include "schedule/schedulestate.h"
#include "taskwait.h"

#include <QSignalSpy>
#include <QTest>

using namespace tz::schedule;
using tz::test::runTask;

class RemindersTest : public QObject {
    Q_OBJECT

private slots:
    void reminderTimes_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("expected"); // "error" when unreadable
        QTest::newRow("hour before") << "2024-05-20" << "10:00" << 60 << "2024-05-20T09:00:00";
        QTest::newRow("zero lead") << "2024-05-20" << "10:30" << 0 << "2024-05-20T10:30:00";
        // 30 minutes before 00:15 is 23:45 of the day before, so the date has to move along with
        // the time.
        QTest::newRow("over midnight") << "2024-05-20" << "00:15" << 30 << "2024-05-19T23:45:00";
        // Only the part of the date before the T counts; the hour comes from the start time.
        QTest::newRow("date with time part") << "2024-05-20T00:00:00.000" << "12:00" << 15 << "2024-05-20T11:45:00";
        // Parts need no leading zeros: 9:5 is 09:05, and five minutes earlier is 09:00.
        QTest::newRow("short parts") << "2024-5-7" << "9:5" << 5 << "2024-05-07T09:00:00";
        QTest::newRow("seconds ignored") << "2024-05-20" << "10:00:59" << 0 << "2024-05-20T10:00:00";
        QTest::newRow("too few date parts") << "2024-05" << "10:00" << 0 << "error";
        // Parts must be plain decimal digits, so a hexadecimal-looking month is an error and not a
        // zero.
        QTest::newRow("not decimal") << "2024-0x-20" << "10:00" << 0 << "error";
        QTest::newRow("no minutes") << "2024-05-20" << "10" << 0 << "error";
        QTest::newRow("no such day") << "2024-02-30" << "10:00" << 0 << "error";
    }
    void reminderTimes() {
        QFETCH(QString, date);
        QFETCH(QString, start);
        QFETCH(int, minutes);
        QFETCH(QString, expected);
        if (expected == QLatin1String("error")) {
            // Unreadable input has to throw an error with a text; quietly returning an invalid
            // time would not pass.
            QVERIFY(!tz::test::thrownText([&] { reminderTime(date, start, minutes); }).isEmpty());
            return;
        }
        QCOMPARE(reminderTime(date, start, minutes), QDateTime::fromString(expected, Qt::ISODate));
    }

    void reminderRules() {
        tz::db::Session s;
        s.id = 7;
        s.sessionDate = QStringLiteral("2024-05-15");
        s.startTime = QStringLiteral("12:00");
        tz::db::Client c;
        c.fullName = QStringLiteral("Анна Петрова");
        const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-15T10:00:00"), Qt::ISODate);
        const auto r = plannedSessionReminder(s, c, 60, now);
        QVERIFY(r);
        QCOMPARE(r->text, QStringLiteral("Сеанс с клиентом Анна Петрова начнется через 60 мин."));
        // 12:00 less 60 minutes is 11:00, which is 3600 seconds after now.
        QCOMPARE(r->time, now.addSecs(3600));
        // Reminder time equal to now, or past: none.
        QVERIFY(!plannedSessionReminder(s, c, 120, now));
        // With 120 minutes the reminder falls at exactly 10:00. It is refused when now is 10:00
        // and allowed one millisecond earlier, so the time must lie strictly in the future.
        QVERIFY(plannedSessionReminder(s, c, 120, now.addMSecs(-1)));
        // A null string inside the optional and an empty optional are different values, and both
        // must count as "no start time".
        s.startTime = QString();
        QVERIFY(!plannedSessionReminder(s, c, 60, now));
        s.startTime.reset();
        QVERIFY(!plannedSessionReminder(s, c, 60, now));
        QCOMPARE(reminderText(QStringLiteral("Б"), 0), QStringLiteral("Сеанс с клиентом Б начнется через 0 мин."));
    }

    void passSchedulesWhatQualifies() {
        tz::test::RepoFixture f; // now: 2024-05-15T10:00
        const qint64 anna = f.client(QStringLiteral("Анна"));
        const qint64 gone = f.client(QStringLiteral("Архив"));
        f.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(gone));
        tz::test::SessionSpec planned{.status = QStringLiteral("PLANNED")};
        // Copies the planned spec, so each session differs only in client, date and start.
        auto at = [&](qint64 client, const QString &date, std::optional<QString> start) {
            tz::test::SessionSpec s = planned;
            s.date = date;
            s.start = start;
            return f.session(client, s);
        };
        const qint64 later = at(anna, QStringLiteral("2024-05-15"), QStringLiteral("12:00"));
        // A reminder 60 minutes ahead would have been due at 09:30, which is past at 10:00.
        at(anna, QStringLiteral("2024-05-15"), QStringLiteral("10:30"));  // within the lead time
        at(anna, QStringLiteral("2024-05-16"), std::nullopt);             // no start time
        at(anna, QStringLiteral("2024-05-16"), QString());                // empty start time
        at(gone, QStringLiteral("2024-05-20"), QStringLiteral("12:00"));  // archived client
        // The stored date carries a time part, which must not keep the session from getting its
        // reminder.
        const qint64 tomorrow = at(anna, QStringLiteral("2024-05-16T00:00:00.000"), QStringLiteral("09:00"));
        tz::test::SessionSpec done = planned;
        done.status = QStringLiteral("COMPLETED");
        done.date = QStringLiteral("2024-05-20");
        done.start = QStringLiteral("12:00");
        f.session(anna, done);

        NotificationService service(f.clock());
        runTask(rescheduleSessionReminders(tz::db::SessionRepository(f.db), tz::db::ClientRepository(f.db),
                                           tz::db::ProfileRepository(f.db), &service));
        const auto got = service.scheduledReminders();
        // Of the seven sessions only two qualify. later was inserted first and has the lower id,
        // which gives the order of the keys.
        QCOMPARE(got.keys(), (QList<qint64>{later, tomorrow}));
        QCOMPARE(got.value(later).time, QDateTime::fromString(QStringLiteral("2024-05-15T11:00:00"), Qt::ISODate));
        QCOMPARE(got.value(tomorrow).text, QStringLiteral("Сеанс с клиентом Анна начнется через 60 мин."));

        // A second pass replaces, it does not add; a cancelled one stays cancelled only until then.
        runTask(service.cancelSessionReminder(later));
        QCOMPARE(service.scheduledReminders().size(), 1);
        runTask(rescheduleSessionReminders(tz::db::SessionRepository(f.db), tz::db::ClientRepository(f.db),
                                           tz::db::ProfileRepository(f.db), &service));
        QCOMPARE(service.scheduledReminders().size(), 2);

        // The profile's lead time counts; without a profile row nothing is scheduled.
        f.sql(QStringLiteral("UPDATE therapist_profile SET notification_minutes_before = 0"));
        // Empties the record, so that the count below comes from the next pass alone.
        service.clearRecords();
        runTask(rescheduleSessionReminders(tz::db::SessionRepository(f.db), tz::db::ClientRepository(f.db),
                                           tz::db::ProfileRepository(f.db), &service));
        // With no lead time the 10:30 session is due at 10:30, still ahead, and joins the other
        // two.
        QCOMPARE(service.scheduledReminders().size(), 3);
        f.sql(QStringLiteral("DELETE FROM therapist_profile"));
        service.clearRecords();
        runTask(rescheduleSessionReminders(tz::db::SessionRepository(f.db), tz::db::ClientRepository(f.db),
                                           tz::db::ProfileRepository(f.db), &service));
        // A missing profile means no reminders at all, not a default lead time.
        QVERIFY(service.scheduledReminders().isEmpty());
    }

    void malformedDateEndsThePass() {
        tz::test::RepoFixture f;
        const qint64 anna = f.client(QStringLiteral("Анна"));
        tz::test::SessionSpec s{.date = QStringLiteral("2024-05-17"), .status = QStringLiteral("PLANNED"),
                                .start = QStringLiteral("12:00")};
        const qint64 first = f.session(anna, s);
        s.date = QStringLiteral("2024-05-18");
        f.session(anna, s);
        // The id first + 1 relies on the second session being inserted directly after the first.
        // The bad date is put in by SQL, past the fixture's own session helper.
        f.sql(QStringLiteral("UPDATE sessions SET session_date = '2024-05-xx' WHERE id = %1").arg(first + 1));
        s.date = QStringLiteral("2024-05-19");
        f.session(anna, s);
        NotificationService service(f.clock());
        // The error leaves the pass and reaches the caller; reminders scheduled before it are not
        // taken back.
        QVERIFY(!tz::test::thrownText([&] {
                     runTask(rescheduleSessionReminders(tz::db::SessionRepository(f.db),
                                                        tz::db::ClientRepository(f.db),
                                                        tz::db::ProfileRepository(f.db), &service));
                 }).isEmpty());
        // Planned sessions come in row order: the one before the bad row keeps its reminder, the
        // one after it gets none.
        QCOMPARE(service.scheduledReminders().keys(), QList<qint64>{first});
    }

    void desktopPlatformDeliversNothing() {
        NotificationService service;
        QSignalSpy taps(&service, &NotificationService::notificationTaps);
        runTask(service.initializeNotifications());
        QVERIFY(service.isInitialized());
        QVERIFY(runTask(service.requestExactAlarmPermission()));
        QCOMPARE(runTask(service.getLaunchPayload()), std::optional<QString>());
        int routed = 0;
        // Starts with a value so that the check below can tell "called with no payload" from "not
        // called".
        std::optional<QString> payload = QStringLiteral("x");
        runTask(checkLaunchNotification([&](const std::optional<QString> &p) { ++routed; payload = p; }, &service));
        // The handler is called once even when the application was not started from a
        // notification, and it then gets an empty payload.
        QCOMPARE(routed, 1);
        QCOMPARE(payload, std::optional<QString>());
        QCOMPARE(taps.count(), 0);
        QCOMPARE(NotificationService::briefPayload(12), QStringLiteral("brief:12"));
    }

    void selectedDate() {
        const QDateTime start = QDateTime::fromString(QStringLiteral("2024-03-07T14:25:00"), Qt::ISODate);
        ScheduleState state(start);
        QSignalSpy changed(&state, &ScheduleState::changed);
        QCOMPARE(state.selectedDateKey(), QStringLiteral("2024-03-07"));
        // Thirty steps of one day must land where a single step of 30 does: 7 March plus 30 days
        // is 6 April. In many time zones the clocks change in between, so days have to be added as
        // calendar days for 14:25 to stay.
        for (int i = 0; i < 30; ++i)
            state.shiftSelectedDate(1);
        ScheduleState other;
        other.setSelectedDate(start);
        other.shiftSelectedDate(30);
        QCOMPARE(state.selectedDate(), other.selectedDate());
        QCOMPARE(state.selectedDate().time(), QTime(14, 25));
        state.shiftSelectedDate(-30);
        QCOMPARE(state.selectedDate(), start);
        state.setSelectedDate(start);
        // Thirty single steps, one step back and one setSelectedDate make 32. The last one sets
        // the date already selected, so the signal is sent even when nothing changes.
        QCOMPARE(changed.count(), 32);
        state.setSelectedDate(QDateTime(QDate(987, 1, 2), QTime(0, 0)));
        // The year is padded to four digits, which keeps the key in the same form as the stored
        // dates.
        QCOMPARE(state.selectedDateKey(), QStringLiteral("0987-01-02"));
    }
};

QTEST_GUILESS_MAIN(RemindersTest)
#include "tst_reminders.moc"
