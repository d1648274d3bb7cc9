/*
 * Runs saveBooking against a new in-memory dialog and a fixture database, then checks the rows
 * written and what the dialog was told. Each case builds a form for one booking, sets the answers
 * the dialog will give, lets the save run to its end and reads the day's sessions back. The dialog
 * object keeps its form and answers between saves, so a case can save twice to follow a booking
 * through a question and its restart. The end time, past check and kept-session text are also
 * tested directly.
 */
#include "core/money.h"
#include "database/clientrepository.h"
#include "database/schedulerepository.h"
#include "repofixture.h"
#include "schedule/bookingsave.h"

#include <QCoroTask>
#include <QtTest>

using namespace tz;
using namespace tz::schedule;
using tz::test::await;

namespace {

// The dialog's part in the save, answered from the test.
struct FakeHost : BookingHost {
    // Tests change single fields here between host() and save(). setTime() writes to it as well,
    // which is how a moved booking reaches the next save.
    BookingForm f;
    bool shown = true;
    // Empty means the question was closed without an answer. As that is the default, a case that
    // reaches the question unprepared gets a dismissal, not a consent.
    std::optional<bool> pastAnswer;
    std::optional<ConflictAnswer> conflictAnswer;
    int pastAsked = 0;
    QStringList conflictShown; // start, end, then the slots
    QStringList keptShown;     // the held sessions named
    bool saving = false;
    std::optional<QString> error;
    // Holds the count of cancelled sessions passed on closing. Empty means the dialog is still
    // open, so "closed with 0 cancelled" and "not closed" stay apart.
    std::optional<int> closedWith;
    int restarts = 0;

    bool isShown() const override { return shown; }
    BookingForm form() const override { return f; }
    void setSaving(bool s) override { saving = s; }
    void setError(const std::optional<QString> &t) override { error = t; }
    void setTime(const QString &t) override { f.time = t; }
    // Answers without suspending, so the save goes straight on; the counter lets a test prove that
    // the question was not asked at all.
    QCoro::Task<std::optional<bool>> confirmPastBooking() override {
        ++pastAsked;
        co_return pastAnswer;
    }
    QCoro::Task<std::optional<ConflictAnswer>> showSlotConflictDialog(QString start, QString end,
                                                                      QStringList freeSlots,
                                                                      QStringList kept) override {
        // Start and end take the first two places, so the free slots begin at index 2. An empty
        // list means the dialog did not open.
        conflictShown = QStringList{start, end} + freeSlots;
        keptShown = kept;
        co_return conflictAnswer;
    }
    // Closing also hides the dialog, so isShown() is false for the rest of the run.
    void closeSaved(int cancelled) override {
        closedWith = cancelled;
        shown = false;
    }
    // Only counts the request. A test that wants the restarted run has to call save() again
    // itself.
    void restartSave() override { ++restarts; }
};

} // namespace

class TestBookingSave : public QObject {
    Q_OBJECT

    std::unique_ptr<test::RepoFixture> fx;
    qint64 anna = 0;

    // Built anew for each save on the fixture's current database, so it may be called only between
    // init() and cleanup().
    BookingRepositories repos() {
        return {db::ScheduleRepository(fx->db), db::SessionRepository(fx->db), db::ClientRepository(fx->db)};
    }
    // The default booking is complete and valid: a client session for anna lasting 50 minutes. The
    // spaces around the cost are deliberate, as clientSessionTomorrow expects a plain 4500 in the
    // row.
    std::shared_ptr<FakeHost> host(const QString &date, const QString &time, const QString &type = "CLIENT") {
        auto h = std::make_shared<FakeHost>();
        h->f = BookingForm{.eventType = type,
                           .clientId = anna,
                           .date = date,
                           .time = time,
                           .durationMinutes = 50,
                           .costText = " 4500 "};
        return h;
    }
    // waitFor blocks until the coroutine has finished, so the checks after save() see the final
    // state of both the host and the database.
    void save(const std::shared_ptr<FakeHost> &h) { QCoro::waitFor(saveBooking(h, repos(), fx->clock())); }
    // Filters by date alone, so cancelled rows are counted too. No order is asked for, and the
    // tests read rows[0] only after checking that there is one row.
    QList<db::Session> sessionsOf(const QString &date) {
        return fx->exec([date](db::SqlExecutor &ex) {
            return ex.selectRecords<db::Session>(db::Select::from<db::Session>().where(
                db::col(&db::Session::sessionDate) == db::SqlValue(date)));
        });
    }

private slots:
    // Qt Test calls this before each test function, and before each row of a data-driven one, so
    // no case sees the sessions of another.
    void init() {
        fx = std::make_unique<test::RepoFixture>(); // now: 2024-05-15 10:00
        anna = fx->client("Анна");
    }
    void cleanup() { fx.reset(); }

    void endTimeAndCost_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("duration");
        QTest::addColumn<QString>("end");
        QTest::newRow("plain") << "10:00" << 50 << "10:50";
        // 23:30 is minute 1410; with 50 added it is 1460, and 1460 - 1440 leaves 00:20. The result
        // is a time of day and carries no date.
        QTest::newRow("wraps at midnight") << "23:30" << 50 << "00:20";
        // Text without a colon is not split into hour and minute: the answer is 11:00, not the
        // 10:50 that a start of 10:00 would give.
        QTest::newRow("not two parts") << "1000" << 50 << "11:00";
        // An unreadable hour counts as 10, so 10:15 + 30 gives 10:45. In the next row an
        // unreadable minute counts as 0, so 09:00 + 45 gives 09:45.
        QTest::newRow("hour not a number") << "xx:15" << 30 << "10:45";
        QTest::newRow("minute not a number") << "09:yy" << 45 << "09:45";
    }
    void endTimeAndCost() {
        QFETCH(QString, start);
        QFETCH(int, duration);
        QFETCH(QString, end);
        QCOMPARE(bookingEndTime(start, duration), end);
    }
    void bookingInThePast() {
        const QDateTime now(QDate(2024, 5, 15), QTime(10, 0));
        QVERIFY(isBookingInPast("2024-05-14", "23:00", now));
        QVERIFY(!isBookingInPast("2024-05-16", "00:00", now));
        QVERIFY(isBookingInPast("2024-05-15", "09:59", now));
        QVERIFY(!isBookingInPast("2024-05-15", "10:00", now)); // the present second has not passed
        QVERIFY(isBookingInPast("2024-05-15", "10:00", now.addSecs(1)));
        // A start that cannot be read throws here instead of counting as past or future, while
        // bookingEndTime falls back to fixed values for such text.
        QVERIFY_THROWS_EXCEPTION(tz::Error, isBookingInPast("2024-05-15", "ten", now));
    }

    void clientSessionTomorrow() {
        auto h = host("2024-05-16", "12:00");
        save(h);
        QCOMPARE(h->closedWith, std::optional(0));
        const auto rows = sessionsOf("2024-05-16");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].clientId, anna);
        QCOMPARE(rows[0].status, QString("PLANNED"));
        QCOMPARE(rows[0].eventType, QString("CLIENT"));
        QCOMPARE(rows[0].endTime, std::optional<QString>("12:50"));
        QCOMPARE(rows[0].sessionCost, 4500);
        QCOMPARE(h->pastAsked, 0);
    }

    // A cost that does not read as whole roubles stops the save with the field's message; one
    // in the usual Russian form is stored as its number.
    void costAsTyped_data() {
        QTest::addColumn<QString>("cost");
        // -1 cannot collide with a stored cost, because negative amounts are themselves refused.
        QTest::addColumn<qint64>("stored"); // -1: nothing written
        QTest::newRow("grouped") << "3 500" << qint64(3500);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("negative") << "-300" << qint64(-1);
        QTest::newRow("decimals") << "12.5" << qint64(-1);
    }
    void costAsTyped() {
        QFETCH(QString, cost);
        QFETCH(qint64, stored);
        auto h = host("2024-05-16", "12:00");
        h->f.costText = cost;
        save(h);
        const auto rows = sessionsOf("2024-05-16");
        if (stored < 0) {
            QVERIFY(rows.isEmpty());
            // Compared through moneyInputError(), so the wording may change without touching this
            // test.
            QCOMPARE(h->error, std::optional<QString>(moneyInputError()));
            QVERIFY(!h->closedWith);
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].sessionCost, stored);
        }
    }

    // The client is required for the CLIENT type; the SUPERVISION case below also has no clientId
    // and is saved.
    void clientMissing() {
        auto h = host("2024-05-16", "12:00");
        h->f.clientId.reset();
        save(h);
        QCOMPARE(h->error, std::optional<QString>("Выберите клиента"));
        QVERIFY(sessionsOf("2024-05-16").isEmpty());
    }

    void professionalEventWithTitleAndLinkedClient() {
        auto h = host("2024-05-16", "12:00", "SUPERVISION");
        h->f.clientId.reset();
        h->f.linkedClientId = anna;
        h->f.titleText = "  Группа  ";
        save(h);
        const auto rows = sessionsOf("2024-05-16");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].eventType, QString("SUPERVISION"));
        QCOMPARE(rows[0].title, std::optional<QString>("Группа"));
        QCOMPARE(rows[0].linkedClientId, std::optional<qint64>(anna));
        // The linked client goes into its own column. The row's clientId must not be anna, or the
        // event would count as a session of hers.
        QVERIFY(rows[0].clientId != anna);
    }

    // 08:00 lies two hours before the fixture's now of 10:00, so the save has to ask. A dismissed
    // question has the same effect as a refusal, which is why the check uses value_or(false).
    void pastBooking_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::newRow("confirmed") << std::optional(true);
        QTest::newRow("refused") << std::optional(false);
        QTest::newRow("dismissed") << std::optional<bool>();
    }
    void pastBooking() {
        QFETCH(std::optional<bool>, answer);
        auto h = host("2024-05-15", "08:00");
        h->pastAnswer = answer;
        save(h);
        QCOMPARE(h->pastAsked, 1);
        const auto rows = sessionsOf("2024-05-15");
        if (answer.value_or(false)) {
            QCOMPARE(rows.size(), 1);
            // A booking confirmed for the past is stored as already held, not as PLANNED.
            QCOMPARE(rows[0].status, QString("COMPLETED"));
        } else {
            QVERIFY(rows.isEmpty());
            QVERIFY(!h->saving);
            QVERIFY(!h->closedWith);
        }
    }

    // The new session ends at 10:50, the minute the other one starts. Both ends count as open
    // there, so no question is asked and both rows stand.
    void touchingIsNoConflict() {
        fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:50", .end = "11:40"});
        auto h = host("2024-05-16", "10:00");
        save(h);
        QVERIFY(h->conflictShown.isEmpty());
        QCOMPARE(sessionsOf("2024-05-16").size(), 2);
    }

    void conflictCancelAndMove() {
        fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:30", .end = "11:20"});
        auto h = host("2024-05-16", "10:00");
        save(h); // dismissed
        QCOMPARE(h->conflictShown.mid(0, 2), (QStringList{"10:00", "10:50"}));
        QVERIFY(h->conflictShown.size() > 2); // the day's free slots
        QVERIFY(!h->saving);
        QCOMPARE(sessionsOf("2024-05-16").size(), 1);

        // Move puts the chosen time into the form and asks for a restart. That run writes nothing
        // itself, so the day still has one session.
        h->conflictAnswer = ConflictAnswer{ConflictAction::Move, "15:00"};
        save(h);
        QCOMPARE(h->restarts, 1);
        QCOMPARE(h->f.time, QString("15:00"));
        QCOMPARE(sessionsOf("2024-05-16").size(), 1);
        // The form now says 15:00, which is clear of 10:30 - 11:20. The Move answer is still set
        // but is not needed, as no conflict arises.
        save(h); // the restarted run
        QCOMPARE(h->closedWith, std::optional(0));
        QCOMPARE(sessionsOf("2024-05-16").size(), 2);
    }

    void replaceCancelsAllButHeldSessions() {
        // A held session stays in the finances and the history: it is named in the question and
        // stays; planned sessions and events in the way are cancelled.
        const qint64 done = fx->session(anna, {.date = "2024-05-16", .status = "COMPLETED", .start = "10:30", .end = "11:20"});
        // Overlaps the new 10:00 - 10:50 booking by ten minutes. It shows that professional events
        // give way just like planned client sessions.
        const qint64 event = fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "09:30", .end = "10:10",
                                                .eventType = "SUPERVISION"});
        const qint64 planned = fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:40", .end = "11:00"});
        const qint64 later = fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "12:00", .end = "12:50"});
        auto h = host("2024-05-16", "10:00");
        h->conflictAnswer = ConflictAnswer{ConflictAction::Replace, {}};
        save(h);
        QCOMPARE(h->keptShown, QStringList{"10:30 - 11:20 (Анна)"});
        // Counts the event and the planned session. The held one is left out, and the session at
        // 12:00 does not overlap.
        QCOMPARE(h->closedWith, std::optional(2));
        QCOMPARE(fx->row<db::Session>(done).status, QString("COMPLETED"));
        QCOMPARE(fx->row<db::Session>(event).status, QString("CANCELED"));
        QCOMPARE(fx->row<db::Session>(planned).status, QString("CANCELED"));
        QCOMPARE(fx->row<db::Session>(later).status, QString("PLANNED"));
        // The new session overlaps the held one, and says so.
        QCOMPARE(fx->count("SELECT COUNT(*) FROM sessions WHERE start_time = '10:00' AND status = 'PLANNED' "
                           "AND is_conflicted = 1"),
                 1);
    }

    void replaceOverHeldSessionsOnly() {
        // Only held sessions in the way: a replace cancels nothing and no warning follows.
        const qint64 express = await(db::ClientRepository(fx->db).ensureExpressClient());
        const qint64 first = fx->session(anna, {.date = "2024-05-16", .status = "COMPLETED", .start = "10:30", .end = "11:20"});
        fx->sql(QStringLiteral("UPDATE sessions SET title = 'Разбор' WHERE id = %1").arg(first));
        fx->session(express, {.date = "2024-05-16", .status = "COMPLETED", .start = "09:40", .end = "10:10"});
        auto h = host("2024-05-16", "10:00");
        h->conflictAnswer = ConflictAnswer{ConflictAction::Replace, {}};
        save(h);
        // A title takes the place of the client's name, and a session of the express client gets a
        // fixed label. The names follow the order of the rows, not of the start times: 10:30 comes
        // before 09:40.
        QCOMPARE(h->keptShown, (QStringList{"10:30 - 11:20 (Разбор)", "09:40 - 10:10 (неопознанный сеанс)"}));
        QCOMPARE(h->closedWith, std::optional(0));
        QCOMPARE(fx->count("SELECT COUNT(*) FROM sessions WHERE status = 'COMPLETED'"), 2);
        QCOMPARE(keptSessionsText(h->keptShown),
                 QStringLiteral("Проведенные сеансы 10:30 - 11:20 (Разбор), 09:40 - 10:10 (неопознанный сеанс) не будут "
                                "отменены: заменяются только незавершенные записи."));
    }

    void failingReplaceKeepsOldSessions() {
        const qint64 old = fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:30", .end = "11:20"});
        // Created after the old session, since it refuses each insert from here on. In SQLite,
        // ABORT undoes only the failing statement, so an earlier cancellation in the same
        // transaction stays unless that transaction is rolled back.
        fx->sql("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'диск полон'); END;");
        auto h = host("2024-05-16", "10:00");
        h->conflictAnswer = ConflictAnswer{ConflictAction::Replace, {}};
        save(h);
        QVERIFY(h->error && h->error->startsWith("Ошибка сохранения: "));
        QVERIFY(h->error->contains("диск полон"));
        QVERIFY(!h->saving);
        QVERIFY(!h->closedWith);
        // Cancelling the old session and inserting the new one stand or fall together: without a
        // new row the old one is still PLANNED.
        QCOMPARE(fx->row<db::Session>(old).status, QString("PLANNED"));
    }

    void overlapAcrossMidnight() {
        // An end before the start means the session runs past midnight: 23:50 - 00:40 is minutes
        // 1430 to 1480. The query 23:30 - 00:20 becomes 1410 to 1460 and overlaps. 00:00 - 00:30
        // is the early morning of the 16th, a day before the session's tail, so it finds nothing.
        fx->session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "23:50", .end = "00:40"});
        db::ScheduleRepository repo(fx->db);
        QCOMPARE(await(repo.findOverlappingSessions("2024-05-16", "23:30", "00:20")).size(), 1);
        QCOMPARE(await(repo.findOverlappingSessions("2024-05-16", "22:00", "22:50")).size(), 0);
        QCOMPARE(await(repo.findOverlappingSessions("2024-05-16", "00:00", "00:30")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBookingSave)
#include "tst_bookingsave.moc"
