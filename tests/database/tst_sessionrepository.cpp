/*
 * Exercises the session repository, with the client, profile and schedule repositories where they
 * meet it, against the database of a RepoFixture that each test builds for itself. A test seeds
 * rows through the fixture or plain SQL, sets the clock with setNow, awaits the future of a
 * repository call and then reads the stored row back with f.row. Streams are checked through their
 * watchers: nextValue waits for a delivery, and its optional number tells how many deliveries the
 * test has already seen. The clock has to be set before the call under test, because the expected
 * stamps and start times derive from it.
 */
#include "database/clientrepository.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "repofixture.h"

#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <ctime>
#include <functional>

using namespace tz::db;
using tz::test::await;
using tz::test::nextValue;

// Qt Test runs the private slots as tests, and a slot named with the suffix _data fills the table
// for the slot of the same name. The helper numbered stays outside the slots section so that it is
// not run as a test.
class TestSessionRepository : public QObject {
    Q_OBJECT

    // photo id, session number, photo number
    using Numbered = QList<std::tuple<qint64, qint64, qint64>>;
    // Reduces the items to ids and numbers, so that one comparison covers which photographs are
    // listed, their order and both of their numbers.
    static Numbered numbered(const QList<ClientPhotoItem> &items) {
        Numbered out;
        for (const ClientPhotoItem &i : items)
            out << std::tuple(i.photo.id, i.sessionNumber, i.photoNumber);
        return out;
    }

private slots:
    // The start is the current time rounded down to a quarter hour and the end lies 50 minutes
    // after it. At 10:14:59.900 the quarter is still 10:00, at 10:15:00.000 it is already 10:15.
    // From 23:50 the start is 23:45 and the end wraps past midnight to 00:35.
    void expressSessionStartsOnAQuarterHour_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("10:14") << "2024-05-15T10:14:59.900" << "10:00" << "10:50";
        QTest::newRow("10:15") << "2024-05-15T10:15:00.000" << "10:15" << "11:05";
        QTest::newRow("23:50") << "2024-05-15T23:50:00.000" << "23:45" << "00:35";
    }
    void expressSessionStartsOnAQuarterHour() {
        QFETCH(QString, now);
        QFETCH(QString, start);
        QFETCH(QString, end);
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        f.setNow(now);
        const Session s = f.row<Session>(await(repo.createExpressSession()));
        // The date is that of the start, also in the 23:50 row, where the end time already belongs
        // to the next day.
        QCOMPARE(s.sessionDate, QStringLiteral("2024-05-15"));
        QCOMPARE(s.startTime, std::optional(start));
        QCOMPARE(s.endTime, std::optional(end));
        QCOMPARE(s.durationMinutes, 50);
        QCOMPARE(s.status, QStringLiteral("COMPLETED"));
        QCOMPARE(s.therapyNotes, std::optional(SessionRepository::expressNote));
        QCOMPARE(s.createdAt, now);
        // Asking for the express client after the session was created has to give the client the
        // session already has, so ensureExpressClient finds the existing row instead of adding a
        // second one.
        QCOMPARE(s.clientId, await(ClientRepository(f.db).ensureExpressClient()));
    }

    // The end is read off the clock face, as every other end: a daylight-saving change that
    // night does not move it.
    void expressSessionEndOnADaylightSavingNight_data() {
        // In Berlin the clock jumps from 02:00 to 03:00 on the March night, so 50 elapsed minutes
        // from 01:45 would read 03:35, while the clock face gives 02:35. On the October night the
        // hour after 02:00 comes twice: elapsed time from the first 02:15 would read 02:05, while
        // the clock face gives 03:05.
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("clocks go forward") << "2025-03-30T01:50:00.000" << "01:45" << "02:35";
        QTest::newRow("clocks go back") << "2025-10-26T02:20:00.000" << "02:15" << "03:05";
    }
    void expressSessionEndOnADaylightSavingNight() {
        QFETCH(QString, now);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QByteArray zone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        // The zone belongs to the whole process, so it must be put back even when a failed
        // QCOMPARE leaves the function early. An unset variable is removed again rather than set
        // to an empty value, which is a different state. The guard is declared before the fixture
        // and therefore runs after the fixture is destroyed.
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", zone);
            else
                qunsetenv("TZ");
            // The C library keeps the zone it has read, so a changed TZ counts for the following
            // tests only after this call.
            tzset();
        });
        // The zone is switched before the fixture exists, so its whole life falls within Berlin
        // time.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        tz::test::RepoFixture f;
        f.setNow(now);
        const Session s = f.row<Session>(await(SessionRepository(f.db).createExpressSession()));
        QCOMPARE(s.startTime, std::optional(start));
        QCOMPARE(s.endTime, std::optional(end));
    }

    // An event has two client references: clientId points to the system-event client, and the real
    // client it concerns goes to linkedClientId. The test only creates the linked client and finds
    // the other one through the stored row.
    void professionalEventBelongsToTheSystemEventClient() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 linked = f.client("Анна");
        const qint64 id = await(repo.addProfessionalEvent({.durationMinutes = 90,
                                                           .endTime = "11:30",
                                                           .eventType = "SUPERVISION",
                                                           .linkedClientId = linked,
                                                           .sessionCost = 3000,
                                                           .sessionDate = "2024-05-20",
                                                           .startTime = "10:00",
                                                           .status = "PLANNED",
                                                           .title = "Супервизия"}));
        const Session s = f.row<Session>(id);
        QCOMPARE(f.row<Client>(s.clientId).fullName, ClientRepository::systemEventClientName);
        QCOMPARE(s.linkedClientId, std::optional<qint64>(linked));
        QCOMPARE(s.eventType, QStringLiteral("SUPERVISION"));
        QCOMPARE(s.durationMinutes, 90);
        QCOMPARE(s.sessionCost, 3000);
        QCOMPARE(s.isConflicted, 0);
        QCOMPARE(s.title, std::optional<QString>("Супервизия"));
    }

    // Compares how the reads treat the same set of sessions: a planned, a canceled and a deleted
    // one, one left at the fixture's default status, and an event of another client.
    void sessionListsFilterByStatusAndDeletion() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 late = f.session(anna, {.date = "2024-06-01", .status = "PLANNED"});
        // Shares its date with held below, so the lists also show how sessions of one day are
        // ordered.
        const qint64 early = f.session(anna, {.date = "2023-01-10", .status = "PLANNED"});
        const qint64 canceled = f.session(anna, {.date = "2024-01-01", .status = "CANCELED"});
        const qint64 deleted = f.session(anna, {.date = "2024-01-02", .status = "PLANNED"});
        const qint64 held = f.session(anna, {.date = "2023-01-10"});
        // Only the flag changes and the status stays PLANNED, so it is the deletion alone that
        // keeps this session out of the planned list.
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(deleted));
        const qint64 event = f.session(f.client("[СИСТЕМНОЕ СОБЫТИЕ]", "COMPLETED", true),
                                       {.status = "PLANNED", .eventType = "EDUCATION"});

        QObject owner;
        // The watched list runs from the oldest date to the newest and leaves out the canceled
        // session as well as the deleted one.
        QCOMPARE(tz::test::idsOf(nextValue(repo.watchClientSessions(anna, &owner))), (QList<qint64>{early, held, late}));
        // This read keeps the canceled session and puts planned ones first: early, from 2023,
        // comes before canceled, from 2024. Among the planned ones the newer date leads.
        QCOMPARE(tz::test::idsOf(await(repo.getClientSessions(anna))), (QList<qint64>{late, early, canceled, held}));
        // Planned sessions are gathered across clients, so the event is among them. The ids are
        // sorted because the test does not fix the order of this list; the expected ids ascend as
        // the rows were inserted.
        QList<qint64> planned = tz::test::idsOf(await(repo.getPlannedSessions()));
        std::sort(planned.begin(), planned.end());
        QCOMPARE(planned, (QList<qint64>{late, early, event}));
        QVERIFY(await(repo.getSession(held)).has_value());
        QVERIFY(!await(repo.getSession(deleted)).has_value());
    }

    void notesAndVoiceNoteWrites() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 id = f.session(f.client("Анна"), {.notes = "старое"});
        // Gives the row a summary and a set transfer flag, so that the writes below have something
        // to clear or to leave alone.
        f.sql(QStringLiteral("UPDATE sessions SET ai_summary = 'итог', is_voice_note_transferred = 1 WHERE id = %1").arg(id));
        f.setNow("2024-05-16T08:00:00.000");

        // The text equals the stored one, yet the write still counts one row, drops the AI summary
        // and moves updatedAt. Saving unchanged notes is therefore not skipped.
        QCOMPARE(await(repo.updateTherapyNotes(id, QStringLiteral("старое"))), 1);
        Session s = f.row<Session>(id);
        QVERIFY(!s.aiSummary.has_value());
        QCOMPARE(s.updatedAt, QStringLiteral("2024-05-16T08:00:00.000"));

        // Without the last argument the transfer flag keeps its value, here 1. An explicit 0, as
        // in the next call, resets it.
        QCOMPARE(await(repo.updateVoiceNote(id, QStringLiteral("текст"), std::nullopt)), 1);
        s = f.row<Session>(id);
        QCOMPARE(s.voiceNoteTranscript, std::optional<QString>("текст"));
        QVERIFY(!s.voiceNotePath.has_value());
        QCOMPARE(s.isVoiceNoteTransferred, 1);
        // Transcript and path are written together, and an empty optional clears its column: this
        // call removes the transcript stored just before. A caller who changes one of them has to
        // pass the other along.
        await(repo.updateVoiceNote(id, std::nullopt, QStringLiteral("voice_notes/a.m4a"), 0));
        s = f.row<Session>(id);
        QVERIFY(!s.voiceNoteTranscript.has_value());
        QCOMPARE(s.isVoiceNoteTransferred, 0);
        QCOMPARE(await(repo.markVoiceNoteTransferred(id)), 1);
        QCOMPARE(f.row<Session>(id).isVoiceNoteTransferred, 1);
    }

    void deleteSessionTakesItsPhotosAlong() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 s = f.session(f.client("Анна"));
        const qint64 live = f.image(s);
        const qint64 old = f.image(s);
        // Marked by SQL before the clock is set, so the stamp checked below can only come from
        // deleteSession.
        f.sql(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(old));
        f.setNow("2024-05-16T08:00:00.000");
        QCOMPARE(await(repo.deleteSession(s)), 1);
        // The photograph that was already deleted is restamped along with the live one.
        for (qint64 id : {live, old}) {
            QCOMPARE(f.row<ImageItem>(id).isDeleted, 1);
            QCOMPARE(f.row<ImageItem>(id).updatedAt, QStringLiteral("2024-05-16T08:00:00.000"));
        }
        QCOMPARE(f.row<Session>(s).deletionReason, std::optional<QString>("MANUAL"));
    }

    void deleteSessionFailingPartWayChangesNothing() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 s = f.session(f.client("Анна"));
        const qint64 photo = f.image(s);
        // The trigger refuses the update of the session row but not that of its photographs. If
        // the two were not written in one transaction, the photograph could stay marked as deleted
        // while its session lives on.
        f.sql("CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
        QVERIFY(tz::test::thrownText([&] { await(repo.deleteSession(s)); }).contains("refused"));
        QCOMPARE(f.row<ImageItem>(photo).isDeleted, 0);
        QCOMPARE(f.row<Session>(s).isDeleted, 0);
    }

    // Only the automatic express note is taken away. Alone it leaves no notes at all rather than
    // an empty text; with a line added after it, the note and the line break go and "Пришла с
    // мамой." stays. Notes without it pass unchanged.
    void assignKeepsTheTherapistsNotes_data() {
        QTest::addColumn<std::optional<QString>>("notes");
        QTest::addColumn<std::optional<QString>>("after");
        const QString express = SessionRepository::expressNote;
        QTest::newRow("express note only") << std::optional(express) << std::optional<QString>();
        QTest::newRow("note added after it")
            << std::optional(express + "\nПришла с мамой.") << std::optional<QString>("Пришла с мамой.");
        QTest::newRow("note written over it") << std::optional<QString>("Своё") << std::optional<QString>("Своё");
        QTest::newRow("no notes") << std::optional<QString>() << std::optional<QString>();
    }
    void assignKeepsTheTherapistsNotes() {
        QFETCH(std::optional<QString>, notes);
        QFETCH(std::optional<QString>, after);
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 express = await(ClientRepository(f.db).ensureExpressClient());
        const qint64 anna = f.client("Анна");
        const qint64 s = f.session(express, {.notes = notes});
        QObject owner;
        auto *profile = ProfileRepository(f.db).watchProfile(&owner);
        // Takes the first delivery before the assignment, so that the wait for a second one below
        // can only end with the change the assignment causes.
        nextValue(profile);

        f.setNow("2024-05-16T08:00:00.000");
        await(repo.assignSessionClient(s, anna));
        const Session moved = f.row<Session>(s);
        QCOMPARE(moved.clientId, anna);
        QCOMPARE(moved.therapyNotes, after);
        QCOMPARE(moved.updatedAt, QStringLiteral("2024-05-16T08:00:00.000"));
        // touch moved the logical change time on, which the profile watchers see.
        const QString touched = nextValue(profile, 1)->updatedAt;
        QVERIFY2(tz::test::stampedAt(touched, QStringLiteral("2024-05-16T08:00:00.000")), qPrintable(touched));
    }

    // The unknown client is found out before anything lasting happens: the express note is still
    // in place and the profile, which a successful assignment stamps, keeps its time.
    void failedAssignDoesNotTouch() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 express = await(ClientRepository(f.db).ensureExpressClient());
        const qint64 s = f.session(express, {.notes = SessionRepository::expressNote});
        // Read before the clock moves on, so that a touch by the failed call would show as a
        // different time.
        const QString before = f.row<TherapistProfileData>(1).updatedAt;
        f.setNow("2024-05-16T08:00:00.000");
        QCOMPARE(tz::test::thrownText([&] { await(repo.assignSessionClient(s, 999)); }), QStringLiteral("Клиент не найден"));
        QCOMPARE(f.row<Session>(s).therapyNotes, std::optional(SessionRepository::expressNote));
        QCOMPARE(f.row<TherapistProfileData>(1).updatedAt, before);
    }

    // Only an express session of a system client is identified: a professional event of the
    // system-event client, or a session identified meanwhile, keeps its client and notes.
    void assignTakesOnlyUnidentifiedSessions() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 system = await(ClientRepository(f.db).ensureSystemEventClient());
        const qint64 supervision = f.session(system, {.eventType = "SUPERVISION", .notes = "разбор случая"});
        // Still carries the express note although it belongs to a real client. The note alone
        // therefore does not make a session unidentified; its client decides.
        const qint64 identified = f.session(anna, {.notes = SessionRepository::expressNote});
        const QString refused = QStringLiteral("Клиента можно указать только для неопознанного сеанса");
        QCOMPARE(tz::test::thrownText([&] { await(repo.assignSessionClient(supervision, anna)); }), refused);
        QCOMPARE(tz::test::thrownText([&] { await(repo.assignSessionClient(identified, anna)); }), refused);
        QCOMPARE(f.row<Session>(supervision).clientId, system);
        QCOMPARE(f.row<Session>(supervision).therapyNotes, std::optional<QString>("разбор случая"));
        QCOMPARE(f.row<Session>(identified).therapyNotes, std::optional(SessionRepository::expressNote));
    }

    // Every write of a session deleted meanwhile is refused with "Сеанс не найден" and changes
    // nothing, its photographs included.
    void writesToADeletedSessionChangeNothing() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        ScheduleRepository schedule(f.db);
        const qint64 express = await(ClientRepository(f.db).ensureExpressClient());
        const qint64 anna = f.client("Анна");
        // The express client matters for the identification case: with a real client the call
        // could be refused for that reason instead, with another message.
        const qint64 s = f.session(express, {.status = "PLANNED", .notes = "старые заметки"});
        const qint64 photo = f.image(s);
        await(repo.deleteSession(s));
        // The clock moves after the deletion and before the copies are taken, so a write that did
        // no more than restamp a row would make it differ from its copy.
        f.setNow("2024-06-01T09:00:00.000");
        const Session before = f.row<Session>(s);
        const ImageItem photoBefore = f.row<ImageItem>(photo);

        // The calls are wrapped as functions so that the loop can run them one after another on
        // the same session, and the name tells which one failed. The last entry shows that an id
        // without a row gets the same answer as a deleted session.
        const QList<std::pair<const char *, std::function<void()>>> writes{
            {"notes", [&] { await(repo.updateTherapyNotes(s, QStringLiteral("новые"))); }},
            {"voice note", [&] { await(repo.updateVoiceNote(s, {}, QStringLiteral("voice_notes/a.m4a"), 0)); }},
            {"transfer flag", [&] { await(repo.markVoiceNoteTransferred(s)); }},
            {"parameters", [&] { await(schedule.updateSessionFields(s, {.sessionCost = 5000})); }},
            {"status", [&] { await(schedule.updateSessionFields(s, {.status = QStringLiteral("COMPLETED")})); }},
            {"deletion", [&] { await(repo.deleteSession(s)); }},
            {"identification", [&] { await(repo.assignSessionClient(s, anna)); }},
            {"no such session", [&] { await(repo.updateTherapyNotes(999, QStringLiteral("x"))); }},
        };
        for (const auto &[name, write] : writes)
            QVERIFY2(tz::test::thrownText(write) == QStringLiteral("Сеанс не найден"), name);
        QCOMPARE(f.row<Session>(s), before);
        QCOMPARE(f.row<ImageItem>(photo), photoBefore);
    }

    // Session numbers count the client's sessions by date and skip canceled and deleted ones.
    // January is 1 even without photographs, second is 2 and future is 3. Photo numbers start
    // again at 1 in each session.
    void clientPhotosAreNumberedBySessionAndPhoto() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        f.session(anna, {.date = "2024-01-10"}); // no photos, still number 1
        const qint64 second = f.session(anna, {.date = "2024-02-10"});
        const qint64 canceled = f.session(anna, {.date = "2024-02-01", .status = "CANCELED"});
        const qint64 deleted = f.session(anna, {.date = "2024-02-02"});
        const qint64 future = f.session(anna, {.date = "2024-09-01", .status = "PLANNED"});
        // Inserted first but taken last of the three, so it gets number 3: the order follows
        // created_at. The two photographs with equal times below are told apart by id, a1 before
        // a2.
        const qint64 b = f.image(second, "2024-02-10T10:05:00.000");
        const qint64 a1 = f.image(second, "2024-02-10T10:00:00.000");
        const qint64 a2 = f.image(second, "2024-02-10T10:00:00.000");
        f.image(canceled);
        f.image(deleted);
        // Deleted below, which leaves p as number 1 of its session: deleted photographs do not use
        // up a number.
        const qint64 gone = f.image(future);
        const qint64 p = f.image(future);
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1; UPDATE images SET is_deleted = 1 WHERE id = %2")
                  .arg(deleted).arg(gone));

        QObject owner;
        auto *w = repo.watchClientPhotos(anna, &owner);
        QCOMPARE(numbered(nextValue(w)), (Numbered{{a1, 2, 1}, {a2, 2, 2}, {b, 2, 3}, {p, 3, 1}}));
        QCOMPARE(w->value().first().session.id, second);

        // A new photograph comes last in its session.
        const int seen = w->deliveries();
        // Stamped after b, so it becomes number 4 of session 2. In the whole list it stands at
        // index 3, ahead of p, which belongs to session 3.
        const qint64 c = f.image(second, "2024-02-10T11:00:00.000");
        QVERIFY(tz::test::waitUntil([&] { return w->deliveries() > seen && w->value().size() == 5; }));
        QCOMPARE(numbered(w->value()).at(3), std::tuple(c, qint64(2), qint64(4)));

        auto *session = repo.watchSessionPhotos(second, &owner);
        // The stream of a single session keeps the number the session has among all of the
        // client's sessions, here 2, and does not start from 1.
        QCOMPARE(numbered(nextValue(session)), (Numbered{{a1, 2, 1}, {a2, 2, 2}, {b, 2, 3}, {c, 2, 4}}));
        const qint64 d = f.image(second, "2024-02-10T12:00:00.000");
        QCOMPARE(numbered(nextValue(session, 1)).last(), std::tuple(d, qint64(2), qint64(5)));
    }

    // A write that only changes some photographs' columns re-reads those rows; whatever may move
    // a photograph into, out of or within the list reads the list whole. Both views of the client
    // (sharing one read) follow every step.
    void clientPhotosFollowEveryKindOfChange() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 boris = f.client("Борис");
        const qint64 first = f.session(anna, {.date = "2024-01-10"});
        const qint64 empty = f.session(anna, {.date = "2024-01-20"});
        const qint64 second = f.session(anna, {.date = "2024-02-10"});
        const qint64 a = f.image(first, "2024-01-10T10:00:00.000");
        const qint64 b = f.image(second, "2024-02-10T10:00:00.000");
        const qint64 c = f.image(second, "2024-02-10T11:00:00.000");
        // Its session stays without a visible photograph but still counts as number 2, which is
        // why the photographs of second start out under number 3.
        const qint64 hidden = f.image(empty);
        const qint64 other = f.image(f.session(boris, {.date = "2024-01-15"}));
        f.sql(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(hidden));

        QObject owner;
        auto *gallery = repo.watchClientPhotos(anna, &owner);
        auto *tab = repo.watchClientPhotos(anna, &owner);
        nextValue(gallery);
        nextValue(tab);
        // Delivery counts are taken before the SQL runs, so a delivery that comes at once is not
        // missed. Both watchers have to deliver again after each step and then hold equal lists.
        const auto step = [&](const QString &sql) {
            const int seen = gallery->deliveries(), tabSeen = tab->deliveries();
            f.sql(sql);
            QVERIFY(tz::test::waitUntil([&] { return gallery->deliveries() > seen && tab->deliveries() > tabSeen; }));
            QCOMPARE(gallery->value(), tab->value());
        };
        // Tells a photograph without tags from one that is not in the list at all.
        const auto tagsOf = [&](qint64 id) {
            for (const ClientPhotoItem &item : gallery->value())
                if (item.photo.id == id)
                    return item.photo.aiTags.value_or(QStringLiteral("none"));
            return QStringLiteral("missing");
        };

        step(QStringLiteral("UPDATE images SET ai_tags = 'замок' WHERE id = %1").arg(b));
        QCOMPARE(tagsOf(b), QStringLiteral("замок"));
        QCOMPARE(numbered(gallery->value()), (Numbered{{a, 1, 1}, {b, 3, 1}, {c, 3, 2}}));
        // This photograph belongs to another client. The step still waits for a delivery, but the
        // list keeps its three items.
        step(QStringLiteral("UPDATE images SET ai_tags = 'лиса' WHERE id = %1").arg(other));
        QCOMPARE(gallery->value().size(), 3);
        // Restamped: the order within the session changes.
        step(QStringLiteral("UPDATE images SET created_at = '2024-02-10T12:00:00.000' WHERE id = %1").arg(b));
        // At 12:00 b now comes after c, taken at 11:00, so the two swap numbers.
        QCOMPARE(numbered(gallery->value()), (Numbered{{a, 1, 1}, {c, 3, 1}, {b, 3, 2}}));
        QCOMPARE(tagsOf(b), QStringLiteral("замок"));
        // Restored in a session that had no photograph in the list.
        step(QStringLiteral("UPDATE images SET is_deleted = 0 WHERE id = %1").arg(hidden));
        // The restored photograph appears under session number 2, which its session held all
        // along, so c and b keep 3.
        QCOMPARE(numbered(gallery->value()), (Numbered{{a, 1, 1}, {hidden, 2, 1}, {c, 3, 1}, {b, 3, 2}}));
        // Deleted, moved to another client, and a session change.
        step(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(a));
        step(QStringLiteral("UPDATE images SET session_id = %1 WHERE id = %2").arg(first).arg(other));
        // With a deleted and other moved into its session, the place 1, 1 passes from one to the
        // other.
        QCOMPARE(numbered(gallery->value()), (Numbered{{other, 1, 1}, {hidden, 2, 1}, {c, 3, 1}, {b, 3, 2}}));
        step(QStringLiteral("UPDATE sessions SET status = 'CANCELED' WHERE id = %1").arg(empty));
        // Canceling a session removes its photograph and also closes the gap in the numbering:
        // second goes from 3 to 2.
        QCOMPARE(numbered(gallery->value()), (Numbered{{other, 1, 1}, {c, 2, 1}, {b, 2, 2}}));
        // These tags were written while the photograph still belonged to the other client, so its
        // stored columns have to be read when it enters the list.
        QCOMPARE(tagsOf(other), QStringLiteral("лиса"));
    }

    void photoStreamIsMappedOnTheWorkerOncePerChange() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 s = f.session(anna, {.date = "2024-01-10"});
        f.image(s);
        QObject owner;
        // Atomic because the mapping function writes it on the worker thread while the test reads
        // it here.
        std::atomic<QThread *> mappedOn = nullptr;
        auto *sizes = repo.watchClientPhotosAs<qsizetype>(anna, [&mappedOn](const QList<ClientPhotoItem> &items) {
            mappedOn = QThread::currentThread();
            return items.size();
        }, &owner);
        QCOMPARE(nextValue(sizes), 1);
        QVERIFY(mappedOn.load() && mappedOn.load() != QThread::currentThread());

        // A session edit changes both reads of the stream; it still delivers once.
        auto *photos = repo.watchClientPhotos(anna, &owner);
        nextValue(photos);
        f.sql(QStringLiteral("UPDATE sessions SET session_date = '2024-01-11' WHERE id = %1").arg(s));
        QCOMPARE(nextValue(photos, 1).first().session.sessionDate, QStringLiteral("2024-01-11"));
        // Leaves time for a surplus delivery to arrive, so that the count of two below means the
        // first value and a single one for the edit.
        QTest::qWait(100);
        QCOMPARE(photos->deliveries(), 2);
    }

    void sessionPhotosOfCanceledOrMissingSessions() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 canceled = f.session(anna, {.status = "CANCELED"});
        const qint64 photo = f.image(canceled);
        const qint64 deleted = f.session(anna);
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(deleted));

        QObject owner;
        // A canceled session still shows its photographs in its own stream. It has no place in the
        // client's numbering, so its session number is 0, while the photograph is numbered as
        // usual.
        QCOMPARE(numbered(nextValue(repo.watchSessionPhotos(canceled, &owner))), (Numbered{{photo, 0, 1}}));
        for (qint64 id : {deleted, qint64(999)}) {
            auto *w = repo.watchSessionPhotos(id, &owner);
            // For a deleted or unknown session the stream gives one empty list and then ends
            // without an error, so a viewer gets a definite answer instead of waiting.
            QVERIFY(tz::test::waitUntil([&] { return w->isEnded(); }));
            QCOMPARE(w->deliveries(), 1);
            QVERIFY(w->value().isEmpty());
            QVERIFY(w->errorText().isEmpty());
        }
    }

    // The page's stream: the row with its live client, again after a change to either; a deleted
    // session stays in it, its archived client does not.
    void sessionRecordFollowsRowAndClient() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        ClientRepository clients(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 s = f.session(anna, {.status = "PLANNED"});
        auto *w = repo.watchSessionRecord(s, nullptr);
        // The watcher is created without a parent, so this pointer owns it and deletes it when the
        // test ends.
        const std::unique_ptr<WatchBase> owner(w);
        SessionRecord r = tz::test::nextValue(w);
        QCOMPARE(r.session->id, s);
        QCOMPARE(r.client->fullName, QStringLiteral("Анна"));
        await(clients.updateClientColumns(anna, {.fullName = QStringLiteral("Анна К.")}));
        r = tz::test::nextValue(w, 1);
        QCOMPARE(r.client->fullName, QStringLiteral("Анна К."));
        await(clients.archiveClient(anna, QStringLiteral("Анна К."), {}));
        // Archiving changes the client and its session. The record read after it has to show both:
        // the session marked as deleted with its reason, and no client.
        r = tz::test::nextValue(w, 2);
        QVERIFY(r.session && r.session->isDeleted);
        QCOMPARE(r.session->deletionReason, std::optional<QString>("CLIENT_ARCHIVED"));
        QVERIFY(!r.client);
        // An unknown id also delivers a record, one without a session. The first watcher serves as
        // parent here, so the second one is destroyed with it.
        QVERIFY(!tz::test::nextValue(repo.watchSessionRecord(999, w)).session);
    }

    // The comment alone is written; markers the row lacks become "[]", others stay; a deleted
    // photograph is refused.
    void imageCommentWritesOnlyTheComment() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 s = f.session(f.client("Анна"));
        const qint64 bare = f.image(s);
        const qint64 marked = f.image(s, "2024-05-15T11:00:00.000");
        // Markers and tags get values of their own, so a comment write that replaced the markers
        // with "[]" or cleared the tags would show.
        f.sql(QStringLiteral("UPDATE images SET interactive_markers = '[{\"x\":1}]', ai_tags = '[]' WHERE id = %1")
                  .arg(marked));
        f.setNow("2024-06-01T09:00:00.000");
        QCOMPARE(await(repo.updateImageComment(bare, QStringLiteral("мост"))), 1);
        QCOMPARE(await(repo.updateImageComment(marked, QStringLiteral("река"))), 1);
        QCOMPARE(f.row<ImageItem>(bare).interactiveMarkers, std::optional<QString>("[]"));
        QCOMPARE(f.row<ImageItem>(bare).analystComment, std::optional<QString>("мост"));
        const ImageItem m = f.row<ImageItem>(marked);
        QCOMPARE(m.interactiveMarkers, std::optional<QString>(R"([{"x":1}])"));
        QCOMPARE(m.aiTags, std::optional<QString>("[]"));
        QCOMPARE(m.analystComment, std::optional<QString>("река"));
        QVERIFY2(tz::test::stampedAt(m.updatedAt, QStringLiteral("2024-06-01T09:00:00.000")), qPrintable(m.updatedAt));
        await(repo.deleteImage(bare));
        // A copy of the whole row after the deletion, so the comparison at the end covers every
        // compared field and not just the comment.
        const ImageItem deleted = f.row<ImageItem>(bare);
        QCOMPARE(tz::test::thrownText([&] { await(repo.updateImageComment(bare, QStringLiteral("x"))); }),
                 QStringLiteral("Снимок не найден"));
        QCOMPARE(f.row<ImageItem>(bare), deleted);
    }

    void photoReadsAndWrites() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 s = f.session(f.client("Анна"));
        f.setNow("2024-05-16T08:00:00.000");
        // A new photograph takes its creation time from the clock and starts without category,
        // tags or markers. These are null, not empty lists.
        const qint64 first = await(repo.addImage(s, "media/a.jpg", "a.jpg"));
        const ImageItem added = f.row<ImageItem>(first);
        QCOMPARE(added.createdAt, QStringLiteral("2024-05-16T08:00:00.000"));
        QVERIFY(!added.categoryId && !added.aiTags && !added.interactiveMarkers);
        const qint64 second = f.image(s, "2024-05-15T09:00:00.000");

        QCOMPARE(await(repo.updateImageTags(first, QStringLiteral("[]"))), 1);
        QCOMPARE(await(repo.updateImageAnnotations(first, QStringLiteral("[]"), QStringLiteral("замок"))), 1);
        QCOMPARE(await(repo.setImageQuarterTurns(first, 3)), 1);
        const ImageItem edited = f.row<ImageItem>(first);
        QCOMPARE(edited.aiTags, std::optional<QString>("[]"));
        QCOMPARE(edited.analystComment, std::optional<QString>("замок"));
        QCOMPARE(edited.quarterTurns, 3);

        QCOMPARE(await(repo.deleteImage(second)), 1);
        // Deleting a photograph again still reports one row, unlike a second deleteSession, which
        // throws.
        QCOMPARE(await(repo.deleteImage(second)), 1);
        // After the deletion getSessionImages returns only the live photograph, while
        // getAllSessionImages and getImage still return the deleted one. Callers of those two have
        // to look at isDeleted themselves.
        QCOMPARE(await(repo.getSessionImages(s)).size(), 1);
        QCOMPARE(await(repo.getAllSessionImages(s)).size(), 2);
        QCOMPARE(await(repo.getImage(second))->isDeleted, 1);
        // Here the foreign key of the database refuses the unknown session, so the error carries
        // the database's own text.
        QVERIFY(tz::test::thrownText([&] { await(repo.addImage(999, "media/x.jpg", "x.jpg")); }).contains("FOREIGN KEY"));
    }

    void tagEditsWorkOnTheStoredList() {
        tz::test::RepoFixture f;
        SessionRepository repo(f.db);
        const qint64 id = f.image(f.session(f.client("Анна")));
        QObject owner;
        auto *row = repo.watchImage(id, &owner);
        QCOMPARE(nextValue(row)->aiTags, std::nullopt);
        // Builds an edit that adds a tag to the stored text and treats a missing list as empty, so
        // that its result depends on what the edit is given.
        const auto appending = [](QString tag) {
            return [tag](const std::optional<QString> &stored) -> std::optional<QString> {
                return stored.value_or("") + tag;
            };
        };

        // Each edit sees what the one before it stored.
        f.setNow("2024-05-16T08:00:00.000");
        // Both edits are started before either is awaited. If an edit worked on a list read too
        // early, the second would store "b" and lose the first; the expected result is "ab".
        const QFuture<ImageTagsWrite> a = repo.editImageTags(id, appending("a"));
        const QFuture<ImageTagsWrite> b = repo.editImageTags(id, appending("b"));
        QCOMPARE(await(a).tags, std::optional<QString>("a"));
        const ImageTagsWrite written = await(b);
        QCOMPARE(written.changed, 1);
        QCOMPARE(written.tags, std::optional<QString>("ab"));
        QVERIFY2(tz::test::stampedAt(f.row<ImageItem>(id).updatedAt, QStringLiteral("2024-05-16T08:00:00.000")),
                 qPrintable(f.row<ImageItem>(id).updatedAt));
        // The watcher may first deliver the state after the first edit, so the test waits for the
        // final text and not for a certain number of deliveries.
        QVERIFY(tz::test::waitUntil([&] { return row->value() && row->value()->aiTags == std::optional<QString>("ab"); }));

        // Keeping the list or refusing the edit writes nothing.
        f.setNow("2024-05-17T08:00:00.000");
        // An edit that returns no value means keep: nothing is written and changed is 0, but tags
        // still reports the stored list. It does not clear the tags.
        const ImageTagsWrite kept = await(repo.editImageTags(id, [](const auto &) { return std::optional<QString>(); }));
        QCOMPARE(kept.changed, 0);
        QCOMPARE(kept.tags, std::optional<QString>("ab"));
        // An exception thrown inside the edit reaches the caller through the future, and the
        // stored list stays as it was.
        const QString refused = tz::test::thrownText([&] {
            await(repo.editImageTags(id, [](const auto &) -> std::optional<QString> {
                throw tz::AppException("не читается");
            }));
        });
        QVERIFY2(refused.contains("не читается"), qPrintable(refused));
        QCOMPARE(f.row<ImageItem>(id).aiTags, std::optional<QString>("ab"));
        // The clock already stands at the 17th, so the stamp of the 16th shows that neither the
        // kept nor the refused edit touched the row.
        QVERIFY2(tz::test::stampedAt(f.row<ImageItem>(id).updatedAt, QStringLiteral("2024-05-16T08:00:00.000")),
                 qPrintable(f.row<ImageItem>(id).updatedAt));

        // Without a row the edit is not asked.
        bool asked = false;
        const ImageTagsWrite none = await(repo.editImageTags(999, [&asked](const auto &) {
            asked = true;
            return std::optional<QString>("x");
        }));
        QVERIFY(!asked);
        QCOMPARE(none.changed, 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc file is included below because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSessionRepository)
#include "tst_sessionrepository.moc"
