/*
 * Checks PracticeDatabase, the handle to one SQLite file, as its callers use it. run and
 * transaction take a function that gets an SqlExecutor and answer with a future, while watch
 * repeats its query after commits to the named tables and delivers the results to a Watch. Most
 * slots use onWorker, where requests run in order on a single thread; direct runs them in the
 * calling thread. The slots share just a temporary directory and a file counter. Functions that
 * capture locals by reference rely on the slot waiting for their future before those locals go.
 */
#include "database/briefspin.h"
#include "database/practicedatabase.h"
#include "oldschemafile.h"
#include "repofixture.h"
#include "testsupport.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFutureWatcher>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <ctime>
#include <QtTest>

using namespace tz::db;
using tz::test::await;

class TestConnection : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Gives each openDb call a new file, so no slot meets another's rows. It still holds the
    // number of the last file afterwards, which some slots use to rebuild its path; they must do
    // so before calling openDb again.
    int m_n = 0;

    std::shared_ptr<PracticeDatabase> openDb() {
        const QString path = m_dir.filePath(QStringLiteral("db%1.db").arg(++m_n));
        // The path is captured by value, because the function may be called on the worker after
        // this one has returned.
        return PracticeDatabase::onWorker([path] { return path; });
    }

    static Watch<QList<Client>> *watchClients(PracticeDatabase &db, QObject *parent) {
        return db.watch<QList<Client>>({"clients"}, [](SqlExecutor &ex) {
            // Sorted by name, so that a test can tell which client comes first. The list is read
            // afresh on every run of the query.
            return ex.selectRecords<Client>(Select::from<Client>().orderBy({asc(col(&Client::fullName))}));
        }, parent);
    }

    static ClientsCompanion newClient(const QString &name) {
        // Just the required columns are set. Tests add phone, notes or id themselves where the set
        // of columns matters.
        return forInsert(ClientInsert{name, "2024-01-01T00:00:00.000", "2024-01-01T00:00:00.000"});
    }

private slots:
    void requestsRunInOrderOnOneWorkerThread() {
        auto db = openDb();
        QList<QFuture<Qt::HANDLE>> futures;
        for (int i = 0; i < 5; ++i)
            futures << db->run([](SqlExecutor &) { return QThread::currentThreadId(); });
        QList<int> order;
        QList<QFuture<void>> writes;
        // The list needs no lock: it is appended to on the one worker thread and read here after
        // all the futures have finished.
        for (int i = 0; i < 20; ++i)
            writes << db->run([&order, i](SqlExecutor &) { order << i; });
        for (auto &f : writes)
            await(f);
        QSet<Qt::HANDLE> threads;
        for (auto &f : futures)
            threads.insert(await(f));
        QCOMPARE(threads.size(), 1);
        // One thread for all five requests, and not the one that asked.
        QVERIFY(!threads.contains(QThread::currentThreadId()));
        QList<int> expected;
        for (int i = 0; i < 20; ++i)
            expected << i;
        QCOMPARE(order, expected);
    }

    void errorsCarryExtendedCode() {
        auto db = openDb();
        // The second exception row of a date fails with SQLite's unique constraint error.
        auto insertDate = [](SqlExecutor &ex) {
            ScheduleExceptionsCompanion c;
            c.date = QStringLiteral("2024-01-01");
            c.updatedAt = QStringLiteral("x");
            return ex.insert(c);
        };
        await(db->run(insertDate));
        try {
            await(db->run(insertDate));
            QFAIL("expected a constraint error");
        } catch (const tz::SqliteException &e) {
            // An extended code holds the primary code in its low byte: 2067 = 8 * 256 + 19, and
            // 787 below = 3 * 256 + 19, both with 19 for a constraint. The primary code alone
            // could not tell the two cases apart.
            QCOMPARE(e.extendedCode(), 2067); // SQLITE_CONSTRAINT_UNIQUE
            QVERIFY(e.message().contains(QStringLiteral("UNIQUE constraint failed")));
        }
        // A foreign key naming no row is refused: foreign keys are on.
        try {
            await(db->run([](SqlExecutor &ex) {
                return ex.insert(forInsert(SessionInsert{999, "2024-01-01", "c", "u"}));
            }));
            QFAIL("expected a foreign key error");
        } catch (const tz::SqliteException &e) {
            QCOMPARE(e.extendedCode(), 787); // SQLITE_CONSTRAINT_FOREIGNKEY
        }
    }

    void coroutinesAwaitResultsAndErrors() {
        auto db = openDb();
        // The handle is passed as a parameter and not captured. Parameters are copied into the
        // coroutine's frame, while captures live in the lambda object, a temporary that is gone
        // before the coroutine resumes.
        auto task = [](std::shared_ptr<PracticeDatabase> db) -> QCoro::Task<QString> {
            const qint64 id = co_await db->run([](SqlExecutor &ex) { return ex.insert(newClient("Вера")); });
            try {
                co_await db->run([](SqlExecutor &ex) { return ex.execute("SELECT nonsense FROM nowhere"); });
            } catch (const tz::SqliteException &e) {
                // Joins the awaited id and the caught error in one string, so a single coroutine
                // proves both paths.
                co_return QString::number(id) + QLatin1Char('|') + e.message();
            }
            co_return QString();
        }(db);
        const QString r = QCoro::waitFor(task);
        QCOMPARE(r.section('|', 0, 0), QStringLiteral("1"));
        QVERIFY(r.contains(QStringLiteral("no such table")));
    }

    void watchRedeliversAfterCommitsOnly() {
        auto db = openDb();
        QObject owner;
        auto *w = watchClients(*db, &owner);
        // The first delivery comes without any write, with the table still empty. Waiting for it
        // gives the later counts a fixed start.
        QVERIFY(tz::test::waitUntil([&] { return w->deliveries() == 1; }));
        QVERIFY(w->value().isEmpty());

        await(db->run([](SqlExecutor &ex) { ex.insert(newClient("Борис")); }));
        QVERIFY(tz::test::waitUntil([&] { return w->deliveries() == 2; }));
        QCOMPARE(w->value().size(), 1);

        // A transaction notifies once, after its commit.
        await(db->transaction([](SqlExecutor &ex) {
            ex.insert(newClient("Алла"));
            ex.insert(newClient("Глеб"));
        }));
        QVERIFY(tz::test::waitUntil([&] { return w->deliveries() == 3; }));
        QCOMPARE(w->value().size(), 3);
        // Алла was added after Борис but sorts before him, so the list was queried again and not
        // merely appended to.
        QCOMPARE(w->value().first().fullName, QStringLiteral("Алла"));

        // A rolled-back transaction and a write to another table deliver nothing.
        try {
            // An exception leaving the function rolls the transaction back and comes out again at
            // the await.
            await(db->transaction([](SqlExecutor &ex) {
                ex.insert(newClient("Никто"));
                throw tz::AppException("stop");
            }));
        } catch (const tz::AppException &) {
        }
        await(db->run([](SqlExecutor &ex) { ex.execute("UPDATE categories SET name = name"); }));
        // A delivery that must not happen cannot be waited for, so this leaves time for an
        // unwanted one to arrive.
        QTest::qWait(100);
        QCOMPARE(w->deliveries(), 3);
        QCOMPARE(await(db->run([](SqlExecutor &ex) { return ex.select("SELECT COUNT(*) FROM clients"); }))
                     .first().at(0).intValue(), 3);
    }

    void burstOfWritesIsDeliveredOnce() {
        auto db = openDb();
        QObject owner;
        auto *w = watchClients(*db, &owner);
        // Counted on the worker and read here, hence atomic. It shows how often the query ran,
        // where deliveries() shows just what arrived.
        std::atomic<int> runs = 0;
        auto *counted = db->watch<int>({"clients"}, [&runs](SqlExecutor &) { return ++runs; }, &owner);
        // Both first runs must be over before the burst, or they could merge with the run it
        // causes and spoil the counts.
        QVERIFY(tz::test::waitUntil([&] { return w->hasDelivered() && counted->hasDelivered(); }));
        // The worker waits until every write is queued, as when the window sends them faster
        // than they commit.
        QSemaphore gate;
        db->run([&gate](SqlExecutor &) { gate.acquire(); });
        QFuture<qint64> last;
        for (int i = 0; i < 20; ++i)
            last = db->run([i](SqlExecutor &ex) { return ex.insert(newClient(QStringLiteral("Клиент %1").arg(i))); });
        // This must come before the wait below: the worker is blocked in acquire, and the last
        // write could never finish.
        gate.release();
        await(last);
        QVERIFY(tz::test::waitUntil([&] { return w->value().size() == 20; }));
        QTest::qWait(50);
        // One delivery for the empty table and one for all twenty writes.
        QCOMPARE(w->deliveries(), 2);
        QCOMPARE(counted->deliveries(), 2);
        // The query itself also ran just twice, so the saving is in the work and not merely in the
        // results passed on.
        QCOMPARE(runs.load(), 2);
    }

    void failingWatchEndsWithError() {
        auto db = openDb();
        QObject owner;
        auto *w = db->watch<int>({"clients"}, [](SqlExecutor &ex) {
            return int(ex.select("SELECT missing_column FROM clients").size());
        }, &owner);
        // The very first run fails. The error ends the watch and is kept as its text, since there
        // is no future to throw it from.
        QVERIFY(tz::test::waitUntil([&] { return w->isEnded(); }));
        QVERIFY(w->errorText().contains(QStringLiteral("no such column")));
    }

    void singleRowReadOfTwoRowsFails() {
        auto db = openDb();
        await(db->run([](SqlExecutor &ex) {
            ex.insert(newClient("Same"));
            ex.insert(newClient("Same"));
        }));
        const QString text = tz::test::thrownText([&] {
            await(db->run([](SqlExecutor &ex) {
                // The name matches two rows. The read must fail rather than pick one of them.
                return ex.selectSingle<Client>(
                    Select::from<Client>().where(col(&Client::fullName) == SqlValue("Same")));
            }));
        });
        QVERIFY(text.startsWith(QStringLiteral("Exception: ")));
    }

    void closingEndsWatchesAndFailsLaterRequests() {
        auto db = openDb();
        QObject owner;
        auto *w = watchClients(*db, &owner);
        QVERIFY(tz::test::waitUntil([&] { return w->hasDelivered(); }));
        // Deliberately not awaited: the write is still in the queue, or just running, when the
        // close is requested.
        auto pending = db->run([](SqlExecutor &ex) { return ex.insert(newClient("До закрытия")); });
        await(db->closeDatabase());
        QCOMPARE(await(pending), 1); // requests made before the close still run
        QVERIFY(w->isEnded());
        const QString text = tz::test::thrownText([&] { await(db->run([](SqlExecutor &) { return 1; })); });
        QCOMPARE(text, QStringLiteral("Exception: The database connection is closed"));
        auto *late = watchClients(*db, &owner);
        // A watch made on a closed handle must end by itself; otherwise its owner would wait for a
        // first delivery forever.
        QVERIFY(tz::test::waitUntil([&] { return late->isEnded(); }));
    }

    // While the database is replaced, requests wait in order; those made before still run.
    void heldRequestsWaitAndRunInOrder() {
        auto db = openDb();
        QList<int> order;
        auto before = db->run([&order](SqlExecutor &ex) {
            order << 0;
            return ex.insert(newClient("До"));
        });
        // From here on requests are kept back. The one above was already passed on and is not
        // affected.
        db->connection().hold();
        auto write = db->run([&order](SqlExecutor &ex) {
            order << 1;
            return ex.insert(newClient("Во время"));
        });
        QObject owner;
        auto *w = watchClients(*db, &owner);
        auto read = db->run([&order](SqlExecutor &ex) {
            order << 2;
            return ex.select("SELECT COUNT(*) FROM clients").first().at(0).intValue();
        });
        // Waits for what was passed to the worker before the hold. The kept requests do not count,
        // or this would never return.
        await(db->connection().drain());
        QCOMPARE(await(before), 1);
        // Gives a request that slipped through the hold time to show itself in the order.
        QTest::qWait(20);
        QCOMPARE(order, QList<int>{0});
        // The write, the registration of the watch and the read.
        QCOMPARE(db->connection().heldCount(), 3);
        QVERIFY(!w->hasDelivered());

        db->connection().releaseHeld();
        // The row added before the hold has id 1, so this one gets 2, and the read after it counts
        // both.
        QCOMPARE(await(write), 2);
        QCOMPARE(await(read), 2);
        QCOMPARE(order, (QList<int>{0, 1, 2}));
        QVERIFY(tz::test::waitUntil([&] { return w->hasDelivered(); }));
        QCOMPARE(w->value().size(), 2);
    }

    void failedHeldRequestsNeverRun() {
        auto db = openDb();
        db->connection().hold();
        auto write = db->run([](SqlExecutor &ex) { return ex.insert(newClient("Потеряно бы")); });
        QObject owner;
        auto *w = watchClients(*db, &owner);
        // The close goes through in spite of the hold and does not touch the kept requests: they
        // are still there for failHeld to answer.
        await(db->closeDatabase());
        QCOMPARE(db->connection().failHeld("Заменено"), 1); // the write; the watched query is no action
        QCOMPARE(tz::test::thrownText([&] { await(write); }), QStringLiteral("Exception: Заменено"));
        // The watch ends as well, although failHeld does not count it.
        QVERIFY(tz::test::waitUntil([&] { return w->isEnded(); }));
        QVERIFY(!w->hasDelivered());
        // Later requests to the closed handle give the same reason.
        QCOMPARE(tz::test::thrownText([&] { await(db->run([](SqlExecutor &) { return 1; })); }),
                 QStringLiteral("Exception: Заменено"));
    }

    // A trigger or a view that a file brings along never runs on a working connection: the
    // statement that would run it fails, and nothing is changed behind the caller's back.
    void triggersAndViewsOfAFileNeverRun() {
        const QString path = m_dir.filePath("hostile.db");
        auto setup = PracticeDatabase::direct(path);
        await(setup->run([](SqlExecutor &ex) {
            const qint64 anna = tz::test::seedClient(ex, QStringLiteral("Анна"));
            tz::test::seedSession(ex, anna, {.date = QStringLiteral("2024-05-01"), .notes = QStringLiteral("старые")});
        }));
        // Closed before the file is tampered with, so the handles under test find the trigger and
        // the view already in it.
        await(setup->closeDatabase());
        tz::test::rawSql(path, "CREATE TRIGGER wipe AFTER UPDATE OF therapy_notes ON sessions BEGIN "
                               "UPDATE sessions SET therapy_notes = 'стерто' WHERE id = NEW.id; END;"
                               "CREATE VIEW everyone AS SELECT * FROM clients");
        // Both kinds of connection must refuse in the same way.
        for (const auto &db : {PracticeDatabase::onWorker([path] { return path; }), PracticeDatabase::direct(path)}) {
            const QString update = tz::test::thrownText([&] {
                await(db->run([](SqlExecutor &ex) { ex.execute("UPDATE sessions SET therapy_notes = 'новые'"); }));
            });
            QVERIFY2(update.contains("not authorized"), qPrintable(update));
            const QString view = tz::test::thrownText(
                [&] { await(db->run([](SqlExecutor &ex) { return ex.select("SELECT * FROM everyone").size(); })); });
            QVERIFY2(view.contains("prohibited"), qPrintable(view));
            // Neither the new text nor the trigger's: the update failed as a whole instead of
            // running without its trigger.
            const auto notes = await(db->run([](SqlExecutor &ex) {
                return ex.select("SELECT therapy_notes FROM sessions").first().at(0).toText();
            }));
            QCOMPARE(notes, QStringLiteral("старые"));
            // One that the connection made itself runs.
            await(db->run([](SqlExecutor &ex) {
                // A TEMP trigger belongs to this connection and is not stored in the file.
                ex.executeScript("CREATE TEMP TRIGGER mine BEFORE DELETE ON clients BEGIN SELECT RAISE(ABORT, 'свой'); END");
            }));
            const QString own = tz::test::thrownText([&] {
                await(db->run([](SqlExecutor &ex) { ex.execute("DELETE FROM clients"); }));
            });
            // The trigger's own text shows that it ran. Its abort also keeps the rows for the
            // second handle.
            QVERIFY2(own.contains("свой"), qPrintable(own));
            await(db->closeDatabase());
        }
    }

    void watchOwnerGoneStopsDeliveries_data() {
        QTest::addColumn<bool>("delivered");
        QTest::newRow("after its delivery") << true;
        QTest::newRow("before its first run") << false;
    }
    // The query of a watch whose owner is gone never runs again, also when the worker was not
    // woken to drop it.
    void watchOwnerGoneStopsDeliveries() {
        QFETCH(bool, delivered);
        auto db = openDb();
        await(db->run([](SqlExecutor &) {})); // opened, so the first run is quick
        // Declared outside the block below, because the worker may still be running the query when
        // the owner goes.
        std::atomic<int> runs = 0;
        {
            // The watch is a child of this object and goes with it at the closing brace.
            QObject owner;
            auto *w = db->watch<int>({"clients"}, [&runs](SqlExecutor &) { return ++runs; }, &owner);
            if (delivered)
                QVERIFY(tz::test::waitUntil([&] { return w->hasDelivered(); }));
        }
        if (delivered)
            QTest::qWait(20); // the worker asleep again
        else
            await(db->run([](SqlExecutor &) {})); // after the registration, whenever it ran
        // Without a delivery this may be 0 or 1, depending on whether the worker reached the first
        // run before the owner was gone. What counts is that it does not grow any more.
        const int before = runs.load();
        QVERIFY(before <= 1);
        // Each of these commits would make a living watch on clients run its query again.
        for (int i = 0; i < 3; ++i)
            await(db->run([i](SqlExecutor &ex) { ex.insert(newClient(QStringLiteral("После %1").arg(i))); }));
        QTest::qWait(50); // nothing to deliver to; must not crash
        QCOMPARE(runs.load(), before);
        // Done by hand because locals are destroyed in reverse order: runs would otherwise go
        // first, while the worker could still hold a query that refers to it.
        db.reset(); // destroying the handle joins its worker
    }

    void directConnectionHasTheSameInterface() {
        const QString path = m_dir.filePath("direct.db");
        auto db = PracticeDatabase::direct(path);
        auto f = db->run([](SqlExecutor &ex) { return ex.insert(newClient("Прямо")); });
        // Finished as soon as run returns, because the function was carried out in the calling
        // thread.
        QVERIFY(f.isFinished());
        QCOMPARE(f.result(), 1);
        QObject owner;
        auto *w = watchClients(*db, &owner);
        // The result of a watch is still waited for; it need not be there when watch returns.
        QVERIFY(tz::test::waitUntil([&] { return w->hasDelivered(); }));
        QCOMPARE(w->value().size(), 1);
        await(db->closeDatabase());
    }

    void writeForms() {
        auto db = openDb();
        await(db->run([](SqlExecutor &ex) {
            ScheduleExceptionsCompanion first;
            first.date = QStringLiteral("2024-03-08");
            first.notes = QStringLiteral("праздник");
            first.updatedAt = QStringLiteral("t1");
            ex.insert(first);
            // The upsert updates the existing row in place: id and notes stay.
            ScheduleExceptionsCompanion again;
            again.date = QStringLiteral("2024-03-08");
            again.isBlocked = qint64(1);
            again.isDeleted = qint64(0);
            again.updatedAt = QStringLiteral("t2");
            // The list names the unique column whose conflict turns the insert into an update.
            ex.upsert(again, {"date"});
        }));
        const auto rows = await(db->run([](SqlExecutor &ex) {
            return ex.selectRecords<ScheduleException>(Select::from<ScheduleException>());
        }));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].id, 1);
        QCOMPARE(rows[0].notes.value_or(""), QStringLiteral("праздник"));
        QCOMPARE(rows[0].updatedAt, QStringLiteral("t2"));

        const auto counts = await(db->run([](SqlExecutor &ex) {
            const qint64 id = ex.insert(newClient("Замена"));
            ClientsCompanion replacement = newClient("Заменённый");
            replacement.id = id;
            // The old row is removed and the new one takes its id, so the table still holds one
            // client.
            ex.insert(replacement, InsertMode::InsertOrReplace);
            ex.insert(replacement, InsertMode::InsertOrIgnore); // same key: ignored
            // An empty change set has nothing to write and reports 0 rows, although the condition
            // matches one.
            const int none = ex.update(ClientsCompanion(), isNotNull(col(&Client::id)));
            Client whole = *ex.selectSingle<Client>(Select::from<Client>());
            whole.phone = QStringLiteral("+7");
            // Writes all columns of the row with this id and tells whether there was one.
            const bool replaced = ex.replace(whole);
            return std::make_tuple(none, replaced, ex.selectRecords<Client>(Select::from<Client>()));
        }));
        QCOMPARE(std::get<0>(counts), 0);
        QVERIFY(std::get<1>(counts));
        QCOMPARE(std::get<2>(counts).size(), 1);
        QCOMPARE(std::get<2>(counts)[0].fullName, QStringLiteral("Заменённый"));
        QCOMPARE(std::get<2>(counts)[0].phone.value_or(""), QStringLiteral("+7"));
        // An invalid change set is refused before any SQL runs.
        const QString err = tz::test::thrownText([&] {
            await(db->run([](SqlExecutor &ex) {
                // Name only: the creation and update times are required and missing.
                ClientsCompanion c;
                c.fullName = QStringLiteral("Без дат");
                return ex.insert(c);
            }));
        });
        QVERIFY(err.startsWith(QStringLiteral("InvalidDataException: Sorry, ClientsCompanion(")));
    }

    // Writes keep one statement per table and column set: alternating sets, NULLs and the
    // conflict forms each reach the columns they name, and a refused change set leaves the
    // statements usable.
    void writeStatementsFollowTheirColumnSets() {
        auto db = openDb();
        const auto rows = await(db->run([](SqlExecutor &ex) {
            // Four inserts with three column sets: with phone, without it, with phone and email,
            // and with phone again. The last one can reuse the statement of the first and must not
            // keep its values.
            ClientsCompanion withPhone = newClient("Первая");
            withPhone.phone = QStringLiteral("+7 1");
            const qint64 a = ex.insert(withPhone);
            const qint64 b = ex.insert(newClient("Вторая"));
            ClientsCompanion withNull = newClient("Третья");
            // A column set to an empty value is part of the set and is written as NULL; a column
            // left unset is not named in the statement at all.
            withNull.phone = std::optional<QString>();
            withNull.email = QStringLiteral("t@example.org");
            const qint64 c = ex.insert(withNull);
            withPhone.fullName = QStringLiteral("Четвёртая");
            withPhone.phone = QStringLiteral("+7 4");
            ex.insert(withPhone);
            ClientsCompanion bad;
            bad.fullName = QStringLiteral("Без дат");
            QString refused;
            try {
                ex.insert(bad);
            } catch (const tz::InvalidDataException &e) {
                refused = e.message();
            }
            // Failures in here are thrown, because QVERIFY leaves with a bare return, which does
            // not fit a function that returns rows. The exception reaches the slot through the
            // await.
            if (!refused.contains(QStringLiteral("createdAt")))
                throw tz::AppException(QStringLiteral("not refused: ") + refused);
            ClientsCompanion note;
            note.notes = QStringLiteral("одна");
            ex.update(note, col(&Client::id) == SqlValue(a));
            note.notes = QStringLiteral("другая");
            // Same column and same form of condition as above, so both the text and the id must be
            // bound anew.
            ex.update(note, col(&Client::id) == SqlValue(b));
            Client whole = *ex.selectSingle<Client>(Select::from<Client>().where(col(&Client::id) == SqlValue(c)));
            whole.email.reset();
            whole.fullName = QStringLiteral("Третья заново");
            if (!ex.replace(whole))
                throw tz::AppException(QStringLiteral("replace changed nothing"));
            // No row has this id, so the replace must report false and must not insert one.
            whole.id = 999;
            if (ex.replace(whole))
                throw tz::AppException(QStringLiteral("replace of a missing row changed one"));
            return ex.selectRecords<Client>(Select::from<Client>().orderBy({asc(col(&Client::id))}));
        }));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].phone, std::optional<QString>(QStringLiteral("+7 1")));
        QCOMPARE(rows[0].notes, std::optional<QString>(QStringLiteral("одна")));
        // The number given to the first client must not leak into the insert without a phone.
        QCOMPARE(rows[1].phone, std::nullopt);
        QCOMPARE(rows[1].notes, std::optional<QString>(QStringLiteral("другая")));
        QCOMPARE(rows[2].fullName, QStringLiteral("Третья заново"));
        QCOMPARE(rows[2].email, std::nullopt);
        QCOMPARE(rows[3].fullName, QStringLiteral("Четвёртая"));
        QCOMPARE(rows[3].phone, std::optional<QString>(QStringLiteral("+7 4")));

        // The same insert set with and without an update set of its own.
        const auto exceptions = await(db->run([](SqlExecutor &ex) {
            ScheduleExceptionsCompanion day;
            day.date = QStringLiteral("2024-05-01");
            day.notes = QStringLiteral("первая");
            day.updatedAt = QStringLiteral("t1");
            ex.upsert(day, {"date"});
            // This text is never stored. On a conflict the separate update set decides what is
            // written, and it holds just the stamp.
            day.notes = QStringLiteral("вторая");
            ScheduleExceptionsCompanion onlyStamp;
            onlyStamp.updatedAt = QStringLiteral("t2");
            ex.upsert(day, {"date"}, std::optional(onlyStamp));
            ScheduleExceptionsCompanion nothing;
            // An empty update set leaves the existing row alone, so the stamp stays at t2.
            ex.upsert(day, {"date"}, std::optional(nothing));
            return ex.selectRecords<ScheduleException>(Select::from<ScheduleException>());
        }));
        QCOMPARE(exceptions.size(), 1);
        QCOMPARE(exceptions[0].notes, std::optional<QString>(QStringLiteral("первая")));
        QCOMPARE(exceptions[0].updatedAt, QStringLiteral("t2"));
    }

    void failedCommitRollsBackAndLeavesTheConnectionUsable() {
        const QString path = m_dir.filePath(QStringLiteral("commit.db"));
        auto db = PracticeDatabase::onWorker([path] { return path; });
        // The dangling session is only found at COMMIT.
        const QString err = tz::test::thrownText([&] {
            await(db->transaction([](SqlExecutor &ex) {
                ex.executeScript("PRAGMA defer_foreign_keys = ON");
                ex.insert(newClient("Откат"));
                ex.insert(forInsert(SessionInsert{999, "2024-01-01", "c", "u"}));
            }));
        });
        QVERIFY2(err.contains("FOREIGN KEY constraint failed"), qPrintable(err));
        // SQLite leaves the transaction open when a COMMIT fails on a foreign key. Without a
        // rollback this insert would join the old transaction and inTransaction would be true.
        const bool open = await(db->run([](SqlExecutor &ex) {
            ex.insert(newClient("Позже"));
            return ex.inTransaction();
        }));
        QVERIFY(!open);
        await(db->transaction([](SqlExecutor &ex) { ex.insert(newClient("Следующая")); }));
        await(db->closeDatabase());

        // A new connection sees what was really committed to the file, not what the first one
        // believed.
        auto reopened = PracticeDatabase::direct(path);
        const auto names = await(reopened->run([](SqlExecutor &ex) {
            QStringList out;
            for (const SqlRow &r : ex.select("SELECT full_name FROM clients ORDER BY id"))
                out << r.at(0).toText();
            // The number of sessions goes last in the same list, so one comparison covers both
            // tables.
            out << QString::number(ex.select("SELECT COUNT(*) FROM sessions").first().at(0).intValue());
            return out;
        }));
        QCOMPARE(names, (QStringList{"Позже", "Следующая", "0"}));
    }

    // The working connection commits into a write-ahead log that it syncs itself before a commit
    // is reported; a file opened directly (a downloaded copy, the merge's) keeps its rollback
    // journal.
    void commitSettings() {
        auto settings = [](PracticeDatabase &db) {
            return await(db.run([](SqlExecutor &ex) {
                return QStringList{ex.select("PRAGMA journal_mode").first().at(0).toText(),
                                   ex.select("PRAGMA synchronous").first().at(0).toText(),
                                   ex.select("PRAGMA foreign_keys").first().at(0).toText()};
            }));
        };
        auto db = openDb();
        QCOMPARE(settings(*db), (QStringList{"wal", "1", "1"})); // NORMAL, the log synced aside
        const QString path = m_dir.filePath(QStringLiteral("db%1.db").arg(m_n));
        // WAL mode is recorded in the file, and leaving it needs the file to itself, so the
        // worker's connection must be gone before the direct one opens.
        await(db->closeDatabase());
        auto direct = PracticeDatabase::direct(path);
        QCOMPARE(settings(*direct), (QStringList{"delete", "1", "1"})); // NORMAL
        await(direct->closeDatabase());
    }

    // Writes are reported after their log's sync, reads at once when nothing waits for one: the
    // answers still come in the order of the requests, and a write's rows are seen by the next.
    void answersKeepTheOrderOfTheRequests() {
        auto db = openDb();
        for (int i = 0; i < 40; ++i) {
            QFuture<void> write = db->run([i](SqlExecutor &ex) { ex.insert(newClient(QString::number(i))); });
            QFuture<qint64> read = db->run(
                [](SqlExecutor &ex) { return ex.select("SELECT COUNT(*) FROM clients").first().at(0).intValue(); });
            // Asked for between the two writes, so it must be answered after the read and no later
            // than the second write.
            QFuture<void> drained = db->connection().drain();
            QFuture<void> second = db->transaction([i](SqlExecutor &ex) { ex.insert(newClient(QString::number(-i))); });
            read.waitForFinished(); // a read that waits for nothing still waits for its turn
            // The read was requested after the write, so its answer means that the write has been
            // reported too. No event loop runs in between that could hide a wrong order.
            QVERIFY(write.isFinished());
            second.waitForFinished();
            QVERIFY(drained.isFinished());
            // Each round adds two rows. In round 3 there are 6 from before and the write of this
            // round makes 7; the transaction comes later and is not seen.
            QCOMPARE(read.result(), 2 * i + 1);
        }
        await(db->closeDatabase());
        // A fresh connection must find all 40 * 2 = 80 rows.
        auto reopened = PracticeDatabase::direct(m_dir.filePath(QStringLiteral("db%1.db").arg(m_n)));
        QCOMPARE(await(reopened->run([](SqlExecutor &ex) { return ex.select("SELECT COUNT(*) FROM clients"); }))
                     .first()
                     .at(0)
                     .intValue(),
                 80);
    }

    // The log is folded when the worker is idle; writes without a pause fold it once it is large,
    // so it stays bounded (about 16 MB) however long they go on.
    void logStaysBoundedWithoutPause() {
        auto db = openDb();
        // SQLite keeps the write-ahead log beside the database under the same name with -wal
        // added.
        const QString log = m_dir.filePath(QStringLiteral("db%1.db-wal").arg(m_n));
        const QString notes(100000, QLatin1Char('x')); // some 25 pages a row
        qint64 largest = 0;
        for (int i = 0; i < 500; ++i) {
            await(db->run([&notes](SqlExecutor &ex) {
                ClientsCompanion c = newClient("Длинная");
                c.notes = notes;
                ex.insert(c);
            }));
            // Measured after every commit and kept as a maximum, since a fold could make the log
            // small again before the end.
            largest = std::max(largest, QFileInfo(log).size());
        }
        // One commit writes about 0.1 MB, so reaching 8 MB means that the log was left to grow
        // over many of them.
        QVERIFY2(largest > 8'000'000, qPrintable(QString::number(largest)));  // no fold within a commit
        QVERIFY2(largest < 20'000'000, qPrintable(QString::number(largest))); // 50 MB were written
        await(db->closeDatabase());
        // Closing the last connection folds the log into the database and removes it.
        QVERIFY(!QFileInfo::exists(log));
    }

    // Where wakes are slow the window and the worker stay awake briefly for what comes next;
    // neither may spin on when nothing comes: an answer that takes long, an idle connection.
    void stayingAwakeIsBounded() {
        BriefSpin::tryAlways(true);
        // Switches it back on every way out, also when a failed check returns early; the setting
        // is static and would otherwise stay on for the whole program.
        const auto always = qScopeGuard([] { BriefSpin::tryAlways(false); });
        QElapsedTimer spun;
        spun.start();
        // The condition never holds, so this must give up at its deadline of 2 ms. The limit of
        // 500 ms below leaves room for a busy machine.
        QVERIFY(!BriefSpin::until([] { return false; }, BriefSpin::Clock::now() + std::chrono::milliseconds(2)));
        QVERIFY2(spun.elapsed() < 500, qPrintable(QString::number(spun.elapsed())));
        // The deadline has already come, yet the answer is true: the condition is tested before
        // giving up.
        QVERIFY(BriefSpin::until([] { return true; }, BriefSpin::Clock::now()));

        auto db = openDb();
        await(db->run([](SqlExecutor &ex) { ex.insert(newClient("Первая")); }));
        // A request that takes 300 ms: the window's loop keeps running its timers and sleeps
        // between them instead of spinning.
        const auto cpu = [](clockid_t clock) {
            timespec t{};
            clock_gettime(clock, &t);
            // In milliseconds: 1 s and 250,000,000 ns give 1250. These clocks count processor
            // time, so sleeping adds next to nothing, while spinning adds as much as the wall
            // clock.
            return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
        };
        const qint64 windowBefore = cpu(CLOCK_THREAD_CPUTIME_ID);
        QFuture<qint64> slow = db->run([](SqlExecutor &ex) {
            QThread::msleep(300);
            return ex.select("SELECT COUNT(*) FROM clients").first().at(0).intValue();
        });
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(10);
        QFutureWatcher<qint64> watcher;
        QEventLoop loop;
        // Connected before setFuture, so that the finish cannot be missed.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(slow);
        loop.exec();
        QCOMPARE(slow.result(), 1);
        // A timer of 10 ms could fire about 30 times in 300 ms; a third of that is enough to show
        // that the loop was not blocked.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        const qint64 windowSpent = cpu(CLOCK_THREAD_CPUTIME_ID) - windowBefore;
        // Spinning through the whole wait would cost this thread about 300 ms.
        QVERIFY2(windowSpent < 100, qPrintable(QString::number(windowSpent)));

        // Idle after a burst: the whole program sleeps.
        for (int i = 0; i < 20; ++i)
            await(db->run([](SqlExecutor &ex) { return ex.select("SELECT 1").size(); }));
        await(db->run([](SqlExecutor &ex) { return ex.select("SELECT 1").size(); }));
        // The clock of the process covers all its threads. This one sleeps through the
        // measurement, so time spent by a spinning worker would stand out.
        const qint64 processBefore = cpu(CLOCK_PROCESS_CPUTIME_ID);
        QThread::msleep(300);
        const qint64 idleSpent = cpu(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
        // A thread that kept spinning would use up to 300 ms here.
        QVERIFY2(idleSpent < 30, qPrintable(QString::number(idleSpent)));
        await(db->closeDatabase());
    }
};

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
