#include "database/clientrepository.h"
#include "database/practicedatabase.h"
#include "security/secrethash.h"
#include "sync/databasemerge.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tz::db;
using namespace tz::sync;
using tz::test::await;

namespace {

const QString t1 = QStringLiteral("2026-03-01T10:00:00.000");
const QString t2 = QStringLiteral("2026-03-02T10:00:00.000");
const QString t3 = QStringLiteral("2026-03-03T10:00:00.000");

// One side of a merge: a real database file with the rows a new database is created with.
class Side {
public:
    explicit Side(const QString &path) : path(path), db(PracticeDatabase::direct(path)) {}
    ~Side() { await(db->closeDatabase()); }

    template <class Row>
    qint64 put(Row row) {
        return await(db->insertRow(std::move(row)));
    }
    qint64 client(const QString &name, const QString &created, const QString &updated) {
        return put(forInsert(ClientInsert{name, created, updated}));
    }
    qint64 session(qint64 client, const QString &created, const QString &updated) {
        return put(forInsert(SessionInsert{client, QStringLiteral("2026-03-05"), created, updated}));
    }
    qint64 image(qint64 session, const QString &file, const QString &created) {
        return put(forInsert(ImageInsert{session, file, file, created, created}));
    }
    template <class Rec>
    QList<Rec> all() {
        return await(db->readAllRows<Rec>());
    }
    template <class Rec>
    Rec row(qint64 id) {
        for (const Rec &r : all<Rec>())
            if (r.id == id)
                return r;
        qFatal("no row %lld", id);
    }
    // Merges the other side's rows into this one, in one transaction; with a base, three-way.
    MergeCounts mergeFrom(Side &cloud, const QString &base = {}, const QString &device = QStringLiteral("Ноутбук")) {
        const QString file = cloud.path;
        if (base.isEmpty())
            return await(db->transaction([file](SqlExecutor &ex) { return mergeFileInto(ex, file); }));
        return await(db->transaction([file, base, device](SqlExecutor &ex) {
            return mergeFileInto(ex, file, MergeOptions{base, device, nullptr, QDateTime::currentDateTime()});
        }));
    }
    template <class Comp> void change(Comp c, qint64 id, const QString &stamp) {
        c.updatedAt = stamp;
        QCOMPARE(await(db->updateRowsWithId(c, id)), 1);
    }
    template <class Rec, class P>
    Rec only(P pick) {
        QList<Rec> found;
        for (const Rec &r : all<Rec>())
            if (pick(r))
                found << r;
        if (found.size() != 1)
            qFatal("%lld rows match", qint64(found.size()));
        return found.first();
    }

    QString path;
    std::shared_ptr<PracticeDatabase> db;
};

QString ownerName(Side &side, const Session &s) { return side.row<Client>(s.clientId).fullName; }

// A practice both computers agreed on (the base: one client with a session and its photograph),
// and each computer's copy of it.
struct Agreed {
    explicit Agreed(const QString &dir) : basePath(dir + QStringLiteral("/base.db")) {
        {
            Side base(basePath);
            client = base.client(QStringLiteral("Анна"), t1, t1);
            session = base.session(client, t1, t1);
            image = base.image(session, QStringLiteral("media/a.jpg"), t1);
            SessionsCompanion notes;
            notes.therapyNotes = std::optional<QString>(QStringLiteral("первая строка\nвторая строка\nтретья строка"));
            base.change(notes, session, t1);
        }
        QFile::copy(basePath, dir + QStringLiteral("/local.db"));
        QFile::copy(basePath, dir + QStringLiteral("/cloud.db"));
        local = std::make_unique<Side>(dir + QStringLiteral("/local.db"));
        cloud = std::make_unique<Side>(dir + QStringLiteral("/cloud.db"));
    }
    MergeCounts merge() { return local->mergeFrom(*cloud, basePath); }
    QString basePath;
    qint64 client = 0, session = 0, image = 0;
    std::unique_ptr<Side> local, cloud;
};

template <class Comp> Comp withNotes(const QString &text) {
    Comp c;
    c.therapyNotes = std::optional<QString>(text);
    return c;
}

} // namespace

class DatabaseMergeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;
    QString newFile() { return m_dir.filePath(QStringLiteral("side%1.db").arg(++m_files)); }

private slots:
    // Both computers created their first client while apart: same id, different people. Each
    // keeps its sessions and photographs; merging again adds nothing.
    void differentRecordsUnderOneIdStayApart() {
        Side local(newFile()), cloud(newFile());
        const qint64 anna = local.client(QStringLiteral("Анна"), t1, t1);
        const qint64 annaSession = local.session(anna, t1, t1);
        local.image(annaSession, QStringLiteral("media/a.jpg"), t1);
        const qint64 boris = cloud.client(QStringLiteral("Борис"), t2, t2);
        const qint64 borisSession = cloud.session(boris, t2, t2);
        cloud.image(borisSession, QStringLiteral("media/b.jpg"), t2);
        const qint64 express = cloud.client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), t3, t3);
        Q_UNUSED(express);
        // The local side made its express card later and under another id.
        const qint64 localExpress = local.put(forInsert(ClientInsert{QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), t2, t2,
                                                                     {}, {}, {}, {}, {}, {}, {}, true}));
        {
            // The cloud's express card is a system card too.
            ClientsCompanion c;
            c.isSystem = true;
            await(cloud.db->updateRowsWithId(c, express));
        }
        QCOMPARE(anna, boris);
        QCOMPARE(annaSession, borisSession);

        local.mergeFrom(cloud);
        const QList<Client> clients = local.all<Client>();
        QCOMPARE(clients.size(), 3); // one express card
        QCOMPARE(local.row<Client>(anna).fullName, QStringLiteral("Анна"));
        QVERIFY(local.row<Client>(localExpress).isSystem);
        const QList<Session> sessions = local.all<Session>();
        QCOMPARE(sessions.size(), 2);
        for (const Session &s : sessions)
            QCOMPARE(ownerName(local, s), s.createdAt == t1 ? QStringLiteral("Анна") : QStringLiteral("Борис"));
        for (const ImageItem &i : local.all<ImageItem>()) {
            const Session s = local.row<Session>(i.sessionId);
            QCOMPARE(i.filePath, s.createdAt == t1 ? QStringLiteral("media/a.jpg") : QStringLiteral("media/b.jpg"));
        }
        // A new id lies above both sides' largest (2 on each).
        for (const Client &c : clients)
            if (c.fullName == QStringLiteral("Борис"))
                QCOMPARE(c.id, qint64(3));

        const MergeCounts again = local.mergeFrom(cloud);
        QCOMPARE(again.inserted, 0);
        QCOMPARE(local.all<Client>().size(), 3);
        QCOMPARE(local.all<Session>().size(), 2);
        QCOMPARE(local.all<ImageItem>().size(), 2);

        // The other way round, the merged file against the cloud's own: nothing doubles either.
        cloud.mergeFrom(local);
        QCOMPARE(cloud.all<Client>().size(), 3);
        QCOMPARE(cloud.all<Session>().size(), 2);
        QCOMPARE(cloud.all<ImageItem>().size(), 2);
        for (const Session &s : cloud.all<Session>())
            QCOMPARE(ownerName(cloud, s), s.createdAt == t1 ? QStringLiteral("Анна") : QStringLiteral("Борис"));
    }

    // Same record on both sides: the later updated_at wins as a whole, equal times keep local.
    void newerWinsEqualKeepsLocal() {
        Side local(newFile()), cloud(newFile());
        const qint64 renamed = local.client(QStringLiteral("Вера"), t1, t1);
        cloud.client(QStringLiteral("Вера Петровна"), t1, t2);
        const qint64 deletedHere = local.client(QStringLiteral("Глеб"), t1, t1);
        cloud.client(QStringLiteral("Глеб"), t1, t3); // edited later on the other side
        const qint64 equal = local.client(QStringLiteral("Дина"), t1, t2);
        cloud.client(QStringLiteral("Дина (облако)"), t1, t2);
        ClientsCompanion del;
        del.isDeleted = qint64(1);
        del.updatedAt = t2;
        await(local.db->updateRowsWithId(del, deletedHere));
        // And a session soft-deleted in the cloud after its last local edit.
        const qint64 s = local.session(renamed, t1, t1);
        cloud.session(renamed, t1, t1);
        SessionsCompanion sdel;
        sdel.isDeleted = qint64(1);
        sdel.updatedAt = t3;
        await(cloud.db->updateRowsWithId(sdel, s));

        local.mergeFrom(cloud);
        QCOMPARE(local.row<Client>(renamed).fullName, QStringLiteral("Вера Петровна"));
        QCOMPARE(local.row<Client>(deletedHere).isDeleted, qint64(0));
        QCOMPARE(local.row<Client>(deletedHere).updatedAt, t3);
        QCOMPARE(local.row<Client>(equal).fullName, QStringLiteral("Дина"));
        QCOMPARE(local.row<Session>(s).isDeleted, qint64(1));
        QCOMPARE(local.all<Client>().size(), 3);
    }

    void exceptionsHoursCategoriesAndProfile() {
        Side local(newFile()), cloud(newFile());
        const auto exception = [](const QString &date, const QString &updated, qint64 blocked) {
            ScheduleExceptionsCompanion e;
            e.date = date;
            e.isBlocked = blocked;
            e.updatedAt = updated;
            return e;
        };
        const qint64 localMay = local.put(exception(QStringLiteral("2026-05-01"), t1, 1));
        cloud.put(exception(QStringLiteral("2026-04-30"), t1, 1)); // same id, another date
        cloud.put(exception(QStringLiteral("2026-05-01"), t2, 0)); // the same date, later
        QCOMPARE(local.all<ScheduleException>().first().id, cloud.all<ScheduleException>().first().id);

        // Categories: one renamed away in the cloud, one of the cloud's own.
        const Category shared = cloud.all<Category>().first();
        Category changed = shared;
        changed.colorHex = QStringLiteral("#123456");
        changed.updatedAt = t2;
        await(cloud.db->replaceRow(changed));
        const qint64 cloudOnly = cloud.put(forInsert(CategoryInsert{QStringLiteral("Облачная")}));
        const qint64 session = cloud.session(cloud.client(QStringLiteral("Ева"), t1, t1), t1, t1);
        ImageItem tagged = cloud.row<ImageItem>(cloud.image(session, QStringLiteral("media/e.jpg"), t1));
        tagged.categoryId = cloudOnly;
        await(cloud.db->replaceRow(tagged));
        // A local category under the cloud-only one's id, so the id cannot be kept.
        local.put(forInsert(CategoryInsert{QStringLiteral("Своя")}));

        WorkingHour monday = cloud.all<WorkingHour>().first();
        monday.startTime = QStringLiteral("08:00");
        monday.updatedAt = t2;
        await(cloud.db->replaceRow(monday));

        TherapistProfileData profile = local.all<TherapistProfileData>().first();
        profile.aiApiKey = QStringLiteral("local-key");
        profile.updatedAt = t1;
        await(local.db->replaceRow(profile));
        TherapistProfileData cloudProfile = cloud.all<TherapistProfileData>().first();
        cloudProfile.fullName = QStringLiteral("Терапевт из облака");
        cloudProfile.aiApiKey = QStringLiteral("cloud-key");
        cloudProfile.pinCode = QStringLiteral("1357"); // an older database's PIN in the clear
        cloudProfile.updatedAt = t2;
        await(cloud.db->replaceRow(cloudProfile));

        local.mergeFrom(cloud);

        const QList<ScheduleException> exceptions = local.all<ScheduleException>();
        QCOMPARE(exceptions.size(), 2);
        QCOMPARE(local.row<ScheduleException>(localMay).date, QStringLiteral("2026-05-01"));
        QCOMPARE(local.row<ScheduleException>(localMay).isBlocked, qint64(0));

        QHash<QString, Category> byName;
        for (const Category &c : local.all<Category>())
            byName.insert(c.name, c);
        QCOMPARE(byName.value(shared.name).colorHex, QStringLiteral("#123456"));
        QCOMPARE(byName.value(shared.name).id, shared.id); // the local id stays
        QVERIFY(byName.contains(QStringLiteral("Облачная")));
        QVERIFY(byName.value(QStringLiteral("Облачная")).id != cloudOnly);
        const ImageItem merged = local.all<ImageItem>().first();
        QCOMPARE(merged.categoryId, std::optional<qint64>(byName.value(QStringLiteral("Облачная")).id));

        QCOMPARE(local.all<WorkingHour>().first().startTime, QStringLiteral("08:00"));
        QCOMPARE(local.all<WorkingHour>().size(), cloud.all<WorkingHour>().size());

        const TherapistProfileData p = local.all<TherapistProfileData>().first();
        QCOMPARE(p.fullName, QStringLiteral("Терапевт из облака"));
        QCOMPARE(p.aiApiKey, std::optional<QString>(QStringLiteral("local-key")));
        QVERIFY(tz::security::isArgon2Hash(p.pinCode));
        QVERIFY(tz::security::verifySecret(p.pinCode, QStringLiteral("1357")));

        // A profile with the empty default time never replaces one with a real time.
        Side fresh(newFile());
        TherapistProfileData blank = fresh.all<TherapistProfileData>().first();
        blank.fullName = QStringLiteral("Пустой");
        blank.updatedAt = QString();
        await(fresh.db->replaceRow(blank));
        local.mergeFrom(fresh);
        QCOMPARE(local.all<TherapistProfileData>().first().fullName, QStringLiteral("Терапевт из облака"));
    }

    // Once computers merge instead of swapping files their ids differ for good: a row edited on
    // one side is found on the other by what never changes after its creation, never by its id.
    void identitySurvivesEditsAndDivergingIds() {
        Side local(newFile()), cloud(newFile());
        const QString cA = QStringLiteral("2026-02-01T09:00:00.001"), cB = QStringLiteral("2026-02-01T09:00:00.002");
        const QString cS1 = QStringLiteral("2026-02-02T09:00:00.001"), cS2 = QStringLiteral("2026-02-02T09:00:00.002");
        const QString cI = QStringLiteral("2026-02-03T09:00:00.001");
        const auto systemCard = [](Side &side, const QString &created) {
            return side.put(forInsert(ClientInsert{QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), created, created, {}, {}, {},
                                                   {}, {}, {}, {}, true}));
        };
        const qint64 anna = local.client(QStringLiteral("Анна"), cA, cA);
        const qint64 boris = local.client(QStringLiteral("Борис"), cB, cB);
        const qint64 express = systemCard(local, t1);
        const qint64 moved = local.session(anna, cS1, cS1);
        const qint64 unidentified = local.session(express, cS2, cS2);
        const qint64 photo = local.image(moved, QStringLiteral("media/p1.jpg"), cI);

        // The other computer made rows of its own first, so every shared row has another id there.
        const qint64 vera = cloud.client(QStringLiteral("Вера"), t1, t1);
        cloud.session(vera, t1, t1);
        cloud.image(cloud.session(vera, t2, t2), QStringLiteral("media/v.jpg"), t2);
        const qint64 cloudBoris = cloud.client(QStringLiteral("Борис"), cB, cB);
        const qint64 cloudAnna = cloud.client(QStringLiteral("Анна"), cA, cA);
        const qint64 cloudExpress = systemCard(cloud, t2);
        const qint64 cloudMoved = cloud.session(cloudAnna, cS1, cS1);
        const qint64 cloudUnidentified = cloud.session(cloudExpress, cS2, cS2);
        const qint64 cloudPhoto = cloud.image(cloudMoved, QStringLiteral("C:\\Users\\T\\Documents\\TiderestZizoz\\media\\p1.jpg"), cI);
        QVERIFY(cloudAnna != anna && cloudMoved != moved && cloudPhoto != photo);

        // There: renamed, moved to another client and day, identified, tagged.
        Client renamed = cloud.row<Client>(cloudAnna);
        renamed.fullName = QStringLiteral("Анна Петрова");
        renamed.updatedAt = t3;
        await(cloud.db->replaceRow(renamed));
        Session redated = cloud.row<Session>(cloudMoved);
        redated.clientId = cloudBoris;
        redated.sessionDate = QStringLiteral("2026-04-01");
        redated.updatedAt = t3;
        await(cloud.db->replaceRow(redated));
        Session identified = cloud.row<Session>(cloudUnidentified);
        identified.clientId = cloudAnna;
        identified.updatedAt = t3;
        await(cloud.db->replaceRow(identified));
        ImageItem tagged = cloud.row<ImageItem>(cloudPhoto);
        tagged.aiTags = QStringLiteral("[{\"name\":\"дом\"}]");
        tagged.updatedAt = t3;
        await(cloud.db->replaceRow(tagged));

        const MergeCounts counts = local.mergeFrom(cloud);
        QVERIFY(!counts.localAhead);
        QCOMPARE(local.row<Client>(anna).fullName, QStringLiteral("Анна Петрова"));
        QCOMPARE(local.all<Client>().size(), 4); // Анна, Борис, Вера, the express card
        const Session m = local.only<Session>([&](const Session &x) { return x.createdAt == cS1; });
        QCOMPARE(m.id, moved);
        QCOMPARE(m.clientId, boris);
        QCOMPARE(m.sessionDate, QStringLiteral("2026-04-01"));
        const Session u = local.only<Session>([&](const Session &x) { return x.createdAt == cS2; });
        QCOMPARE(u.id, unidentified);
        QCOMPARE(u.clientId, anna);
        const ImageItem p = local.only<ImageItem>([&](const ImageItem &x) { return x.createdAt == cI; });
        QCOMPARE(p.id, photo);
        QCOMPARE(p.sessionId, moved);
        QVERIFY(p.aiTags->contains(QStringLiteral("дом")));
        QCOMPARE(local.all<Session>().size(), 4);
        QCOMPARE(local.all<ImageItem>().size(), 2);

        // Nothing doubles on either side afterwards.
        QCOMPARE(local.mergeFrom(cloud).inserted, 0);
        const MergeCounts back = cloud.mergeFrom(local);
        QCOMPARE(back.inserted, 0);
        QVERIFY(!back.localAhead);
        QCOMPARE(cloud.all<Client>().size(), 4);
        QCOMPARE(cloud.all<Session>().size(), 4);
        QCOMPARE(cloud.all<ImageItem>().size(), 2);
    }

    // Whether the merged database must travel back: only when this side holds a row the other
    // lacks or a later edit of one.
    void localAheadOnlyWithSomethingTheOtherLacks_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ahead");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("a row only here") << "new" << true;
        QTest::newRow("a later edit here") << "edit" << true;
        QTest::newRow("a later edit there") << "theirs" << false;
        QTest::newRow("a day exception only here") << "exception" << true;
    }
    void localAheadOnlyWithSomethingTheOtherLacks() {
        QFETCH(QString, change);
        QFETCH(bool, ahead);
        Side local(newFile()), cloud(newFile());
        const qint64 mine = local.client(QStringLiteral("Оля"), t1, t1);
        const qint64 theirs = cloud.client(QStringLiteral("Оля"), t1, t1);
        // Both sides begin with the same seeded rows.
        cloud.mergeFrom(local);
        local.mergeFrom(cloud);
        if (change == QStringLiteral("new")) {
            local.client(QStringLiteral("Поля"), t2, t2);
        } else if (change == QStringLiteral("edit") || change == QStringLiteral("theirs")) {
            Side &side = change == QStringLiteral("edit") ? local : cloud;
            Client c = side.row<Client>(change == QStringLiteral("edit") ? mine : theirs);
            c.phone = QStringLiteral("+7 900 000-00-00");
            c.updatedAt = t3;
            await(side.db->replaceRow(c));
        } else if (change == QStringLiteral("exception")) {
            ScheduleExceptionsCompanion e;
            e.date = QStringLiteral("2026-05-09");
            e.isBlocked = qint64(1);
            e.updatedAt = t2;
            local.put(e);
        }
        QCOMPARE(local.mergeFrom(cloud).localAhead, ahead);
    }

    // Every row the merge adds gets an id above both sides' largest, also where its own id is
    // free here: no row arrives under the id it has on the other side.
    void newRowsGetIdsAboveBothSides() {
        Side local(newFile()), cloud(newFile());
        local.client(QStringLiteral("Здесь"), t1, t1);
        cloud.client(QStringLiteral("Там 1"), t2, t2);
        const QString t2b = QStringLiteral("2026-03-02T10:00:00.001");
        const qint64 free = cloud.client(QStringLiteral("Там 2"), t2b, t2b);
        const qint64 cloudSession = cloud.session(free, t3, t3);
        cloud.image(cloudSession, QStringLiteral("media/t.jpg"), t3);
        ScheduleExceptionsCompanion e;
        e.date = QStringLiteral("2026-06-12");
        e.isBlocked = qint64(1);
        e.updatedAt = t2;
        const qint64 cloudException = cloud.put(e);
        qint64 clientTop = 0;
        for (Side *side : {&local, &cloud})
            for (const Client &c : side->all<Client>())
                clientTop = std::max(clientTop, c.id);

        local.mergeFrom(cloud);

        for (const QString &name : {QStringLiteral("Там 1"), QStringLiteral("Там 2")}) {
            const Client c = local.only<Client>([&](const Client &x) { return x.fullName == name; });
            QVERIFY2(c.id > clientTop, qPrintable(name));
        }
        const Session s = local.only<Session>([](const Session &x) { return x.createdAt == t3; });
        QVERIFY(s.id > cloudSession);
        QCOMPARE(local.row<Client>(s.clientId).fullName, QStringLiteral("Там 2"));
        const ImageItem i = local.only<ImageItem>([](const ImageItem &x) { return x.createdAt == t3; });
        QVERIFY(i.id > 1);
        QCOMPARE(i.sessionId, s.id);
        const ScheduleException x =
            local.only<ScheduleException>([](const ScheduleException &r) { return r.date == QStringLiteral("2026-06-12"); });
        QVERIFY(x.id > cloudException);
        QCOMPARE(local.mergeFrom(cloud).inserted, 0);
    }

    // A merge asked to stop throws before it changes anything, and its transaction leaves the
    // database as it was.
    void stoppedMergeChangesNothing() {
        Side local(newFile()), cloud(newFile());
        local.client(QStringLiteral("Инна"), t1, t1);
        cloud.session(cloud.client(QStringLiteral("Кира"), t2, t2), t2, t2);
        const QList<Client> before = local.all<Client>();
        const QString file = cloud.path;
        const auto stop = std::make_shared<std::atomic<bool>>(true);
        const QString error = tz::test::thrownText([&] {
            await(local.db->transaction([file, stop](SqlExecutor &ex) { return mergeFileInto(ex, file, stop.get()); }));
        });
        QCOMPARE(error, QStringLiteral("Exception: ") + mergeStoppedText());
        QCOMPARE(local.all<Client>(), before);
        QVERIFY(local.all<Session>().isEmpty());
    }

    // With a base, a column one side changed takes that side's value whatever the stamps say; both
    // computers' changes of different columns of one row are kept, in either order.
    void eachSideKeepsTheColumnsItChanged_data() {
        QTest::addColumn<bool>("notesLater");
        QTest::newRow("notes here first") << false;
        QTest::newRow("notes here later") << true;
    }
    void eachSideKeepsTheColumnsItChanged() {
        QFETCH(bool, notesLater);
        QTemporaryDir dir;
        Agreed a(dir.path());
        a.local->change(withNotes<SessionsCompanion>(QStringLiteral("Построила мост через реку")), a.session,
                        notesLater ? t3 : t2);
        SessionsCompanion held;
        held.status = QStringLiteral("COMPLETED");
        held.sessionCost = qint64(3500);
        a.cloud->change(held, a.session, notesLater ? t2 : t3);
        // Working hours: Monday's start here, a break there.
        WorkingHoursCompanion start;
        start.startTime = QStringLiteral("09:00");
        start.updatedAt = t2;
        await(a.local->db->run(
            [start](SqlExecutor &ex) { ex.update(start, col(&WorkingHour::dayOfWeek) == SqlValue(1)); }));
        WorkingHoursCompanion pause;
        pause.breakStartTime = std::optional<QString>(QStringLiteral("13:00"));
        pause.breakEndTime = std::optional<QString>(QStringLiteral("14:00"));
        pause.updatedAt = t3;
        await(a.cloud->db->run(
            [pause](SqlExecutor &ex) { ex.update(pause, col(&WorkingHour::dayOfWeek) == SqlValue(1)); }));

        const MergeCounts counts = a.merge();
        const Session s = a.local->row<Session>(a.session);
        QCOMPARE(s.therapyNotes, std::optional<QString>(QStringLiteral("Построила мост через реку")));
        QCOMPARE(s.status, QStringLiteral("COMPLETED"));
        QCOMPARE(s.sessionCost, qint64(3500));
        // The later stamp, and just after it when the cloud lacks something of the row.
        QVERIFY2(s.updatedAt == t3 || s.updatedAt == QStringLiteral("2026-03-03T10:00:00.001"),
                 qPrintable(s.updatedAt));
        QVERIFY(counts.localAhead); // the cloud lacks the notes
        const WorkingHour monday = a.local->only<WorkingHour>([](const WorkingHour &w) { return w.dayOfWeek == 1; });
        QCOMPARE(monday.startTime, QStringLiteral("09:00"));
        QCOMPARE(monday.breakStartTime, std::optional<QString>(QStringLiteral("13:00")));
    }

    // A PIN changed there and an unrelated touch of the profile here: the new PIN stays.
    void profileColumnsMergeAndTheTouchKeepsTheNewPin() {
        QTemporaryDir dir;
        Agreed a(dir.path());
        const QString newPin = tz::security::hashSecret(QStringLiteral("2468"));
        TherapistProfileCompanion pin;
        pin.pinCode = newPin;
        a.cloud->change(pin, a.cloud->all<TherapistProfileData>().first().id, t2);
        await(a.local->db->touch());
        a.merge();
        const TherapistProfileData p = a.local->all<TherapistProfileData>().first();
        QCOMPARE(p.pinCode, newPin);
    }

    // Both computers edited one free text: edits of different lines are both applied; edits of the
    // same line keep both texts, the other computer's under a line naming it.
    void bothEditsOfAFreeTextAreKept_data() {
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("different lines") << QStringLiteral("первая строка (здесь)\nвторая строка\nтретья строка")
                                         << QStringLiteral("первая строка\nвторая строка\nтретья строка (там)")
                                         << QStringLiteral("первая строка (здесь)\nвторая строка\nтретья строка (там)");
        QTest::newRow("a line added on each end")
            << QStringLiteral("начало\nпервая строка\nвторая строка\nтретья строка")
            << QStringLiteral("первая строка\nвторая строка\nтретья строка\nконец")
            << QStringLiteral("начало\nпервая строка\nвторая строка\nтретья строка\nконец");
        QTest::newRow("the same line") << QStringLiteral("первая строка\nвторая: здесь\nтретья строка")
                                       << QStringLiteral("первая строка\nвторая: там\nтретья строка")
                                       << QStringLiteral("первая строка\nвторая: здесь\nтретья строка\n\n"
                                                         "——— Версия с устройства «Ноутбук» от 03.03.2026 10:00 ———\n"
                                                         "первая строка\nвторая: там\nтретья строка");
    }
    void bothEditsOfAFreeTextAreKept() {
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        Agreed a(dir.path());
        a.local->change(withNotes<SessionsCompanion>(ours), a.session, t2);
        a.cloud->change(withNotes<SessionsCompanion>(theirs), a.session, t3);
        a.merge();
        QCOMPARE(a.local->row<Session>(a.session).therapyNotes, std::optional<QString>(expected));
    }

    // A session deleted here (its photograph with it) and its notes edited later there: it stays
    // deleted with the new notes, and so does its photograph. The same the other way round.
    void aDeletionIsNotRevivedByALaterEdit_data() {
        QTest::addColumn<bool>("deletedHere");
        QTest::newRow("deleted here") << true;
        QTest::newRow("deleted there") << false;
    }
    void aDeletionIsNotRevivedByALaterEdit() {
        QFETCH(bool, deletedHere);
        QTemporaryDir dir;
        Agreed a(dir.path());
        Side &deleting = deletedHere ? *a.local : *a.cloud;
        Side &editing = deletedHere ? *a.cloud : *a.local;
        SessionsCompanion gone;
        gone.isDeleted = qint64(1);
        deleting.change(gone, a.session, t2);
        ImagesCompanion photoGone;
        photoGone.isDeleted = qint64(1);
        deleting.change(photoGone, a.image, t2);
        editing.change(withNotes<SessionsCompanion>(QStringLiteral("позже")), a.session, t3);
        a.merge();
        const Session s = a.local->row<Session>(a.session);
        QCOMPARE(s.isDeleted, qint64(1));
        QCOMPARE(s.therapyNotes, std::optional<QString>(QStringLiteral("позже")));
        QCOMPARE(a.local->row<ImageItem>(a.image).isDeleted, qint64(1));
    }

    // A client archived here and its phone edited later there: archived, with the new phone.
    void anArchiveKeepsALaterPhoneEdit() {
        QTemporaryDir dir;
        Agreed a(dir.path());
        const std::shared_ptr<PracticeDatabase> db = a.local->db;
        await(db->clientRepository().archiveClient(a.client, std::nullopt, QStringLiteral("Завершила терапию")));
        ClientsCompanion phone;
        phone.phone = std::optional<QString>(QStringLiteral("+7 900 000-00-00"));
        a.cloud->change(phone, a.client, QStringLiteral("2099-01-01T10:00:00.000"));
        a.merge();
        const Client c = a.local->row<Client>(a.client);
        QCOMPARE(c.isDeleted, qint64(1));
        QCOMPARE(c.phone, std::optional<QString>(QStringLiteral("+7 900 000-00-00")));
        // Its planned session stays cancelled by the archive.
        QCOMPARE(a.local->row<Session>(a.session).isDeleted, qint64(1));
    }

    // Two clients the base lacks, created in the same millisecond on the two computers, are two
    // clients, each with its own session; without a base they are taken for one (renamed).
    void twoClientsOfOneMillisecondStayTwo() {
        QTemporaryDir dir;
        Agreed a(dir.path());
        const QString moment = QStringLiteral("2026-03-04T15:00:00.123");
        a.local->session(a.local->client(QStringLiteral("Анна К."), moment, moment), moment, moment);
        a.cloud->session(a.cloud->client(QStringLiteral("Борис"), moment, moment), moment, moment);
        a.merge();
        QCOMPARE(a.local->all<Client>().size(), 3); // Анна of the base and the two new
        int fromThisMoment = 0;
        for (const Session &s : a.local->all<Session>())
            if (s.createdAt == moment) {
                ++fromThisMoment;
                QVERIFY(ownerName(*a.local, s) == QStringLiteral("Анна К.") ||
                        ownerName(*a.local, s) == QStringLiteral("Борис"));
            }
        QCOMPARE(fromThisMoment, 2);
        const QStringList owners = [&] {
            QStringList out;
            for (const Session &s : a.local->all<Session>())
                if (s.createdAt == moment)
                    out << ownerName(*a.local, s);
            out.sort();
            return out;
        }();
        QCOMPARE(owners, (QStringList{QStringLiteral("Анна К."), QStringLiteral("Борис")}));
    }

    // The same column changed to different values under the same stamp: both computers end with
    // the same value, whichever merges.
    void equalStampsResolveAlikeOnBothComputers() {
        QStringList results;
        for (bool swap : {false, true}) {
            QTemporaryDir dir;
            Agreed a(dir.path());
            ClientsCompanion mine, theirs;
            mine.fullName = QStringLiteral("Анна A");
            theirs.fullName = QStringLiteral("Анна B");
            (swap ? *a.cloud : *a.local).change(mine, a.client, t2);
            (swap ? *a.local : *a.cloud).change(theirs, a.client, t2);
            a.merge();
            results << a.local->row<Client>(a.client).fullName;
        }
        QCOMPARE(results.at(0), results.at(1));
    }

    // A change there made under an older stamp than the base's newest (a clock behind) still
    // arrives: the side that did not change the row since the base takes the other's.
    void aChangeThereArrivesWhateverItsStamp() {
        QTemporaryDir dir;
        Agreed a(dir.path());
        ClientsCompanion renamed;
        renamed.fullName = QStringLiteral("Анна Петровна");
        a.cloud->change(renamed, a.client, QStringLiteral("2026-02-01T10:00:00.000"));
        const MergeCounts counts = a.merge();
        QCOMPARE(a.local->row<Client>(a.client).fullName, QStringLiteral("Анна Петровна"));
        QVERIFY(!counts.localAhead);
    }

    // A photograph turned on one side or both, under stamps of every kind: as the base decides,
    // also where its stamps are old (a restored file here, a clock behind there) or where the
    // base itself is stamped far ahead of the clock. Here it turns once, there three times.
    void aTurnedPhotographMeetsItsBase_data() {
        QTest::addColumn<QString>("agreed"); // the photograph's stamp in the base and both copies
        QTest::addColumn<QString>("here");   // empty: not turned
        QTest::addColumn<QString>("there");
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("localAhead");
        const QString old = QStringLiteral("2026-02-01T10:00:00.000");
        const QString ahead = QStringLiteral("2099-01-01T10:00:00.000");
        QTest::newRow("one stamp on both sides") << t1 << t2 << t2 << 3 << false;
        QTest::newRow("old stamp here") << t1 << old << QString() << 1 << true;
        QTest::newRow("old stamp there") << t1 << QString() << old << 3 << false;
        QTest::newRow("both turned, base far ahead") << ahead << t2 << t2 << 3 << false;
        QTest::newRow("neither turned") << t1 << QString() << QString() << 0 << false;
    }
    void aTurnedPhotographMeetsItsBase() {
        QFETCH(QString, agreed);
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(int, turns);
        QFETCH(bool, localAhead);
        QTemporaryDir dir;
        Agreed a(dir.path());
        if (agreed != t1) {
            Side base(a.basePath);
            for (Side *side : {&base, a.local.get(), a.cloud.get()})
                side->change(ImagesCompanion(), a.image, agreed);
        }
        const auto turn = [&](Side &side, const QString &stamp, qint64 quarterTurns) {
            ImagesCompanion c;
            c.quarterTurns = quarterTurns;
            if (!stamp.isEmpty())
                side.change(c, a.image, stamp);
        };
        turn(*a.local, here, 1);
        turn(*a.cloud, there, 3);
        const MergeCounts counts = a.merge();
        QCOMPARE(a.local->row<ImageItem>(a.image).quarterTurns, qint64(turns));
        QCOMPARE(counts.localAhead, localAhead);
    }

    // A linked client follows its re-mapping; a merge that fails changes nothing.
    void linkedClientAndFailure() {
        Side local(newFile()), cloud(newFile());
        local.client(QStringLiteral("Жанна"), t1, t1);
        const qint64 zoya = cloud.client(QStringLiteral("Зоя"), t2, t2);
        const qint64 system = cloud.client(QStringLiteral("[СИСТЕМНОЕ СОБЫТИЕ]"), t2, t2);
        Session event = cloud.row<Session>(cloud.session(system, t2, t2));
        event.linkedClientId = zoya;
        event.eventType = QStringLiteral("SUPERVISION");
        await(cloud.db->replaceRow(event));

        const QList<Client> before = local.all<Client>();
        await(local.db->run([](SqlExecutor &ex) {
            ex.executeScript(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN "
                                            "SELECT RAISE(ABORT, 'refused'); END;"));
        }));
        QVERIFY(!tz::test::thrownText([&] { local.mergeFrom(cloud); }).isEmpty());
        QCOMPARE(local.all<Client>(), before);
        await(local.db->run([](SqlExecutor &ex) { ex.executeScript(QStringLiteral("DROP TRIGGER refuse;")); }));

        local.mergeFrom(cloud);
        const Session merged = local.all<Session>().first();
        QCOMPARE(local.row<Client>(*merged.linkedClientId).fullName, QStringLiteral("Зоя"));
        QCOMPARE(local.row<Client>(merged.clientId).fullName, QStringLiteral("[СИСТЕМНОЕ СОБЫТИЕ]"));
    }
};

QTEST_GUILESS_MAIN(DatabaseMergeTest)
#include "tst_databasemerge.moc"
