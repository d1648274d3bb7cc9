/*
 * Runs ClientRepository on real tables, with a RepoFixture and a repository built anew in each
 * slot. Rows are seeded through the fixture or by SQL, changed through the repository, and mostly
 * read back with f.row, so a write is not judged by the repository's own queries. Streams are read
 * with nextValue; the slots that follow one stream pass the number of deliveries they have already
 * taken, so each write is matched with the delivery it causes. setNow fixes the clock beforehand
 * wherever a time stamp is compared.
 */
#include "database/clientrepository.h"
#include "repofixture.h"

#include <functional>

using namespace tz::db;
using tz::test::await;
using tz::test::nextValue;

class TestClientRepository : public QObject {
    Q_OBJECT

    static QStringList names(const QList<Client> &clients) {
        // Keeps the order of the stream, so comparing the names checks the sorting as well as the
        // selection.
        QStringList out;
        for (const Client &c : clients)
            out << c.fullName;
        return out;
    }

private slots:
    void countsByStatusOfLiveSessions() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        f.client("Борис", "COMPLETED");
        // Neither this system client nor the deleted one below may be listed, which leaves two of
        // the four.
        f.client(ClientRepository::expressClientName, "IN_PROGRESS", true);
        const qint64 gone = f.client("Вера");
        f.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(gone));
        for (const char *status : {"PLANNED", "COMPLETED", "COMPLETED", "CANCELED"})
            f.session(anna, {.status = status});
        // If deleted sessions counted, the planned count below would be 2 instead of 1.
        const qint64 deleted = f.session(anna, {.status = "PLANNED"});
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(deleted));

        QObject owner;
        const auto all = nextValue(repo.watchClientsWithCounts(std::nullopt, &owner));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].client.fullName, QStringLiteral("Анна"));
        QCOMPARE((QList<qint64>{all[0].plannedCount, all[0].completedCount, all[0].canceledCount}),
                 (QList<qint64>{1, 2, 1}));
        // A client without sessions still gets a row, with zeros; an inner join would drop it.
        QCOMPARE((QList<qint64>{all[1].plannedCount, all[1].completedCount, all[1].canceledCount}),
                 (QList<qint64>{0, 0, 0}));
        // The client read together with the counts must equal the row read alone, which would fail
        // if columns were mixed up in the joined query.
        QCOMPARE(all[1].client, f.row<Client>(all[1].client.id));

        // The filter looks at the status of the client, not of the sessions: Анна has two
        // completed sessions and is still left out.
        const auto completed = nextValue(repo.watchClientsWithCounts(QStringLiteral("COMPLETED"), &owner));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0].client.fullName, QStringLiteral("Борис"));
    }

    void listsKeepSystemAndArchivedClientsApart() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        f.client("Анна");
        f.client(ClientRepository::systemEventClientName, "COMPLETED", true);
        const qint64 archived = f.client("Вера");
        const qint64 archivedSystem = f.client(ClientRepository::expressClientName, "IN_PROGRESS", true);
        // With both archived, one client is left of each kind: an ordinary live one and a live
        // system one.
        f.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id IN (%1, %2)").arg(archived).arg(archivedSystem));

        QObject owner;
        QCOMPARE(names(nextValue(repo.watchActiveClients(&owner))), QStringList{"Анна"});
        // This list differs from the active one just by the live system client.
        QCOMPARE(names(nextValue(repo.watchNonDeletedClients(&owner))),
                 (QStringList{ClientRepository::systemEventClientName, "Анна"}));
        // An archived system client is not offered here, although its row is marked deleted like
        // the other.
        QCOMPARE(names(nextValue(repo.watchArchivedClients(&owner))), QStringList{"Вера"});
        // The single read hides archived clients as well; watchClientRecord is the one that still
        // shows them.
        QVERIFY(!await(repo.getClient(archived)).has_value());
    }

    void namesSortByTheirBytes() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        // Ё is U+0401, before А at U+0410, and ё is U+0451, after я at U+044F. UTF-8 bytes sort in
        // the same order as the code points, so the result differs from the alphabet, where ё
        // follows е.
        for (const char *name : {"ёжик", "яна", "анна", "Ёлка", "Яков", "Анна", "Zoe"})
            f.client(name);
        QObject owner;
        // Latin first, then capitals (Ё before А), then small letters (ё after я).
        QCOMPARE(names(nextValue(repo.watchActiveClients(&owner))),
                 (QStringList{"Zoe", "Ёлка", "Анна", "Яков", "анна", "яна", "ёжик"}));
    }

    void createAndUpdateStampNow() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        f.setNow("2024-06-01T09:30:15.250");
        const qint64 id = await(repo.createClient({.fullName = "Анна", .phone = "+7 900", .notes = "заметка"}));
        Client c = f.row<Client>(id);
        QCOMPARE(c.therapyStatus, QStringLiteral("IN_PROGRESS"));
        QCOMPARE(c.createdAt, QStringLiteral("2024-06-01T09:30:15.250"));
        // Both stamps come from one reading of the clock, so a new row has equal times down to the
        // millisecond.
        QCOMPARE(c.updatedAt, c.createdAt);
        QCOMPARE(c.phone, std::optional<QString>("+7 900"));
        QVERIFY(!c.email && !c.isSystem && c.isDeleted == 0);

        f.setNow("2024-06-02T08:00:00.000");
        // The whole-row write must turn an empty optional into NULL and not take it for "leave as
        // it is".
        c.phone.reset();
        c.fullName = QStringLiteral("Анна К.");
        await(repo.updateClient(c));
        const Client updated = f.row<Client>(id);
        QVERIFY(!updated.phone.has_value());
        QCOMPARE(updated.fullName, QStringLiteral("Анна К."));
        QCOMPARE(updated.createdAt, QStringLiteral("2024-06-01T09:30:15.250"));
        QCOMPARE(updated.updatedAt, QStringLiteral("2024-06-02T08:00:00.000"));

        // The result is the number of rows changed.
        QCOMPARE(await(repo.updateTherapyStatus(id, "COMPLETED")), 1);
        QCOMPARE(f.row<Client>(id).therapyStatus, QStringLiteral("COMPLETED"));
    }

    // A write to a client that is archived or missing is refused with "Клиент не найден" and
    // leaves every row as it was; nothing reports a success.
    void writesToAGoneClientChangeNothing() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 held = f.session(anna, {.status = "COMPLETED"});
        await(repo.archiveClient(anna, QStringLiteral("Анна"), QStringLiteral("переехала")));
        const qint64 boris = f.client("Борис");
        // The clock moves on after the archiving, so a refused write that still stamped a row
        // would show up as a changed updatedAt.
        f.setNow("2024-07-01T08:00:00.000");
        const Client archived = f.row<Client>(anna);
        const Session heldBefore = f.row<Session>(held);

        // Both copies come from the archived row: one keeps its id with a new name, the other
        // names a row that does not exist.
        Client edited = archived;
        edited.fullName = QStringLiteral("Анна К.");
        Client missing = archived;
        missing.id = 999;
        // The lambdas hold references to the locals above and run in the loop below, while those
        // are still alive.
        const QList<std::pair<const char *, std::function<void()>>> writes{
            {"whole row", [&] { await(repo.updateClient(edited)); }},
            {"whole row, no such id", [&] { await(repo.updateClient(missing)); }},
            {"card fields", [&] { await(repo.updateClientFields(anna, {.fullName = "Анна К."})); }},
            {"therapy status", [&] { await(repo.updateTherapyStatus(anna, "COMPLETED")); }},
            {"therapy status, no such id", [&] { await(repo.updateTherapyStatus(999, "COMPLETED")); }},
            {"archive again", [&] { await(repo.archiveClient(anna, QStringLiteral("Анна"), {})); }},
            {"restore a live client", [&] { await(repo.restoreClient(boris)); }},
        };
        for (const auto &[name, write] : writes)
            QVERIFY2(tz::test::thrownText(write) == QStringLiteral("Клиент не найден"), name);
        QCOMPARE(f.row<Client>(anna), archived);
        QCOMPARE(f.row<Session>(held), heldBefore);
        // The refused restore must not stamp the live client either: it still has the time it was
        // seeded with.
        QCOMPARE(f.row<Client>(boris).updatedAt, f.stamp);
    }

    // Only the given columns are written; without any, nothing is, but a gone client still fails.
    // The record stream keeps an archived client.
    void columnWritesAndTheRecordStream() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        f.sql(QStringLiteral("UPDATE clients SET phone = '1', notes = 'n' WHERE id = %1").arg(anna));
        auto *w = repo.watchClientRecord(anna, nullptr);
        // The watch was made without a parent, so this pointer owns it. It is also the parent of
        // the second watch at the end of the slot.
        const std::unique_ptr<WatchBase> owner(w);
        QCOMPARE(tz::test::nextValue(w)->phone, std::optional<QString>("1"));
        f.setNow("2024-06-01T09:00:00.000");
        ClientsCompanion c;
        // An id in the change set must not move the row: the first argument alone decides which
        // client is written.
        c.id = qint64(77);
        // The column is set, to an empty value, so it is written as NULL. The notes column is not
        // set at all and keeps its text.
        c.phone = std::optional<QString>();
        await(repo.updateClientColumns(anna, c));
        Client row = f.row<Client>(anna);
        QCOMPARE(row.id, anna);
        QVERIFY(!row.phone);
        QCOMPARE(row.notes, std::optional<QString>("n"));
        QCOMPARE(row.updatedAt, QStringLiteral("2024-06-01T09:00:00.000"));
        f.setNow("2024-06-02T09:00:00.000");
        await(repo.updateClientColumns(anna, {}));
        // The row is unchanged down to updatedAt, which still says June 1: an empty change set
        // does not even stamp it.
        QCOMPARE(f.row<Client>(anna), row);

        await(repo.archiveClient(anna, QStringLiteral("Анна"), {}));
        // Three questions in turn: has anything been delivered, does the record exist, and is it
        // marked deleted. The order matters, since each step dereferences the one before.
        QVERIFY(tz::test::waitUntil([&] { return w->latest() && *w->latest() && (*w->latest())->isDeleted; }));
        row = f.row<Client>(anna);
        for (const ClientsCompanion &changes : {ClientsCompanion{}, ClientsCompanion{.fullName = QStringLiteral("Б")}})
            QCOMPARE(tz::test::thrownText([&] { await(repo.updateClientColumns(anna, changes)); }),
                     QStringLiteral("Клиент не найден"));
        QCOMPARE(f.row<Client>(anna), row);
        // For an id without a row the stream does deliver, but an empty record.
        QVERIFY(!tz::test::nextValue(repo.watchClientRecord(999, w)));
    }

    void systemClientsAreMadeOnceAndReused() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 express = await(repo.ensureExpressClient());
        // The second call finds the row of the first and gives its id instead of adding another.
        QCOMPARE(await(repo.ensureExpressClient()), express);
        const Client e = f.row<Client>(express);
        QVERIFY(e.isSystem);
        QCOMPARE(e.therapyStatus, QStringLiteral("IN_PROGRESS"));
        QCOMPARE(e.notes, std::optional<QString>("Временная карточка для сеансов, начатых без предварительной записи."));

        const qint64 events = await(repo.ensureSystemEventClient());
        QVERIFY(events != express);
        QCOMPARE(f.row<Client>(events).therapyStatus, QStringLiteral("COMPLETED"));
        QCOMPARE(f.count("SELECT COUNT(*) FROM clients"), 2);

        // A deleted one is still found; a client of that name without the flag is not.
        f.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(express));
        // This live namesake has no system flag. Matching by name alone, or preferring live rows,
        // would return it instead of the deleted original.
        f.client(ClientRepository::expressClientName);
        QCOMPARE(await(repo.ensureExpressClient()), express);

        // Two system clients of one name (after a merge): the oldest one serves.
        f.client(ClientRepository::systemEventClientName, "COMPLETED", true);
        QCOMPARE(await(repo.ensureSystemEventClient()), events);

        // The handle's own repository finds them too, without keeping the handle alive.
        const long owners = f.db.use_count();
        QCOMPARE(await(f.db->clientRepository().ensureExpressClient()), express);
        QCOMPARE(f.db.use_count(), owners);
    }

    void archiveAndRestoreRoundTrip() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 held = f.session(anna, {.status = "COMPLETED"});
        const qint64 planned = f.session(anna, {.status = "PLANNED"});
        const qint64 canceled = f.session(anna, {.status = "CANCELED"});
        const qint64 manual = f.session(anna, {.status = "PLANNED"});
        // Deleted by hand before the archiving, this session must come through both archive and
        // restore untouched.
        f.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1, deletion_reason = 'MANUAL' WHERE id = %1").arg(manual));

        QObject owner;
        auto *card = repo.watchClient(anna, &owner);
        QVERIFY(nextValue(card).has_value());

        f.setNow("2024-06-01T12:00:00.000");
        await(repo.archiveClient(anna, QStringLiteral("Анна"), QStringLiteral("переехала")));
        // One delivery was taken before the archiving; the next one is empty, because watchClient
        // does not show archived clients.
        QVERIFY(!nextValue(card, 1).has_value());
        const Session kept = f.row<Session>(held);
        QCOMPARE(kept.isDeleted, 0);
        // A completed session stays live and gets the client's name written into it, while the
        // planned and canceled ones are deleted with a reason of their own.
        QCOMPARE(kept.archivedClientName, std::optional<QString>("Анна"));
        for (qint64 id : {planned, canceled}) {
            const Session s = f.row<Session>(id);
            QCOMPARE(s.isDeleted, 1);
            QCOMPARE(s.deletionReason, std::optional<QString>("CLIENT_ARCHIVED"));
            QCOMPARE(s.updatedAt, QStringLiteral("2024-06-01T12:00:00.000"));
        }
        // The reason must not be overwritten: it is what sets this session apart from those
        // deleted by the archiving, which the restore brings back.
        QCOMPARE(f.row<Session>(manual).deletionReason, std::optional<QString>("MANUAL"));
        QCOMPARE(f.row<Session>(manual).updatedAt, f.stamp);
        QCOMPARE(f.row<Client>(anna).deletionReason, std::optional<QString>("переехала"));

        await(repo.restoreClient(anna));
        QVERIFY(nextValue(card, 2).has_value());
        const Client back = f.row<Client>(anna);
        QCOMPARE(back.isDeleted, 0);
        // The restore clears the reason of the sessions but leaves the client's.
        QCOMPARE(back.deletionReason, std::optional<QString>("переехала"));
        for (qint64 id : {planned, canceled}) {
            QCOMPARE(f.row<Session>(id).isDeleted, 0);
            QVERIFY(!f.row<Session>(id).deletionReason.has_value());
        }
        QCOMPARE(f.row<Session>(manual).isDeleted, 1);
        QCOMPARE(f.row<Session>(held).archivedClientName, std::optional<QString>("Анна"));
    }

    void archiveFailingPartWayChangesNothing() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        const qint64 held = f.session(anna, {.status = "COMPLETED"});
        const qint64 planned = f.session(anna, {.status = "PLANNED"});
        // The last of the three writes fails.
        f.sql("CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON clients BEGIN SELECT RAISE(ABORT, 'refused'); END");
        const QString error = tz::test::thrownText([&] { await(repo.archiveClient(anna, QStringLiteral("Анна"), {})); });
        // The trigger's own text proves that the failure came from the write to clients and not
        // from an earlier step.
        QVERIFY(error.contains("refused"));
        // The session writes had already been made when the trigger fired, so finding them undone
        // shows that all three share one transaction.
        QVERIFY(!f.row<Session>(held).archivedClientName.has_value());
        QCOMPARE(f.row<Session>(planned).isDeleted, 0);
        QCOMPARE(f.row<Client>(anna).isDeleted, 0);
    }

    void sessionWritesRedeliverTheCounts() {
        tz::test::RepoFixture f;
        ClientRepository repo(f.db);
        const qint64 anna = f.client("Анна");
        QObject owner;
        auto *w = repo.watchClientsWithCounts(std::nullopt, &owner);
        // Taking the first delivery before the session is added makes sure the next one is caused
        // by that write.
        QCOMPARE(nextValue(w).first().plannedCount, 0);
        f.session(anna, {.status = "PLANNED"});
        // No client row changed, so the query must be watching the sessions table as well.
        QCOMPARE(nextValue(w, 1).first().plannedCount, 1);
    }
};

QTEST_GUILESS_MAIN(TestClientRepository)
#include "tst_clientrepository.moc"
