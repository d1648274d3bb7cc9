/*
 * Follows a client list through keepWatching in two situations where its watch has to be started
 * again: the database was replaced, or the start itself threw. watchNames passes on a start
 * function, and deliveries and failure texts land in a Seen, which the tests poll while the event
 * loop runs. The first test relies on the replacement source for the restart; the second has none
 * and calls restart by hand.
 */
#include "database/clientrepository.h"
#include "database/databasemanager.h"
#include "database/watchhookup.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "taskwait.h"

#include <QtTest>

using namespace tz::db;
using tz::test::await;
using tz::test::writeDatabase;
using tz::test::waitUntil;

namespace {

// What a screen would show: the names of the last delivery and every failure text.
struct Seen {
    QList<QStringList> deliveries;
    QStringList failures;
    // Empty both before the first delivery and after a delivery of no clients, so a test that
    // needs the difference counts deliveries instead.
    QStringList names() const { return deliveries.isEmpty() ? QStringList() : deliveries.last(); }
};

WatchHookup *watchNames(QObject *owner, Seen &seen, std::function<Watch<QList<Client>> *(QObject *)> start,
                        const ReplacementSource &replacements) {
    return keepWatching<QList<Client>>(
        owner, std::move(start),
        [&seen](const QList<Client> &clients) {
            QStringList names;
            for (const Client &c : clients)
                names << c.fullName;
            seen.deliveries << names;
        },
        [&seen](const QString &text) { seen.failures << text; }, replacements);
}

} // namespace

class TestWatchHookup : public QObject {
    Q_OBJECT

private slots:
    void restartsOnTheNewHandleAfterAReload() {
        tz::test::TempHome home;
        const auto manager =
            tz::security::makeDatabaseManager(tz::realFileSystem(), std::make_shared<tz::test::RecordingDelay>());
        const DatabaseFiles files = DatabaseFiles::in(getAppDirectory());
        writeDatabase(files.database, "Анна");
        Seen seen;
        QObject owner;
        // The start function asks the manager for its database on each call; a handle captured
        // here would still be the closed one after the reload.
        auto *hookup = watchNames(&owner, seen, [&manager](QObject *parent) {
            return ClientRepository(manager->database()).watchActiveClients(parent);
        }, replacementsOf(manager.get()));
        QVERIFY(waitUntil([&] { return seen.names() == QStringList{"Анна"}; }));
        // A QPointer turns null if the first watch is deleted, so a new watch that reuses its
        // address is not mistaken for it.
        QPointer<WatchBase> first = hookup->current();

        writeDatabase(files.temporary, "Облако");
        tz::test::runTask(manager->reloadDatabase(ReloadMode::expectReplacement));
        QVERIFY(waitUntil([&] { return seen.names() == QStringList{"Облако"}; }));
        QVERIFY(hookup->current() && hookup->current() != first);
        // The new stream follows the new handle; the closed one's end is no failure.
        tz::test::seedClient(*manager->database(), "Вера", {.stamp = "2024-01-02T00:00:00.000"});
        QVERIFY(waitUntil([&] { return seen.names() == QStringList({"Вера", "Облако"}); }));
        QVERIFY(seen.failures.isEmpty());
        await(manager->database()->closeDatabase());
    }

    void failedStartIsReportedAndRetried() {
        QTemporaryDir dir;
        auto db = PracticeDatabase::onWorker([path = dir.filePath("practice.db")] { return path; });
        bool ready = false;
        Seen seen;
        QObject owner;
        auto *hookup = watchNames(&owner, seen, [&](QObject *parent) -> Watch<QList<Client>> * {
            if (!ready)
                throw tz::AppException("службы ещё не готовы");
            return ClientRepository(db).watchActiveClients(parent);
        }, {});
        // No wait is needed: the start function runs within keepWatching, which turns the
        // exception into a failure text.
        QCOMPARE(seen.failures, QStringList{"Exception: службы ещё не готовы"});
        QVERIFY(!hookup->current());
        ready = true;
        hookup->restart();
        // The empty database still delivers once, with an empty list.
        QVERIFY(waitUntil([&] { return seen.deliveries.size() == 1; }));
        QVERIFY(seen.names().isEmpty());
        await(db->closeDatabase());
    }
};

QTEST_GUILESS_MAIN(TestWatchHookup)
#include "tst_watchhookup.moc"
