/*
 * Checks the service registry with the program's own schedule and sync installs over a database in
 * a temporary home. The fixture registers a database manager whose file system can be held shut,
 * and a sync service that counts its runs instead of contacting a server. Most tests look objects
 * up, reload the database through the manager and compare pointers, since a new handle has to
 * rebuild what was built on the old one and leave the other services in place. Tests that need a
 * sync run put the settings in the store, look the service up and then pass the PIN check, in that
 * order.
 */
#include "app/lockservice.h"
#include "app/repositories.h"
#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "core/delay.h"
#include "database/datafolder.h"
#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "schedule/schedulestate.h"
#include "security/credentials.h"
#include "security/securestore.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>

using namespace tz;
using tz::test::runTask;

namespace {

// Answers true without suspending, so the outcome does not depend on the network of the machine
// that runs the test.
QCoro::Task<bool> online() { co_return true; }

// Holds a database worker inside the opening of its file while the gate is shut, so that the
// test can act while a new handle is being verified.
class GatedFileSystem : public FileSystem {
public:
    // Written by the test thread and polled by the database worker, hence atomic. The test has to
    // clear it again, or the worker keeps looping in exists().
    std::atomic<bool> shut = false;
    // Set once the worker has met the shut gate and not cleared afterwards, so it can serve one
    // wait per fixture.
    std::atomic<bool> reached = false;

    bool exists(const QString &path) override {
        // Only a thread named "database" is held. The test's own thread passes straight through,
        // otherwise the thread that has to open the gate would block itself.
        if (QThread::currentThread()->objectName() == QLatin1String("database")) {
            while (shut) {
                reached = true;
                QThread::msleep(1);
            }
        }
        return m_real->exists(path);
    }
    void copy(const QString &from, const QString &to) override { m_real->copy(from, to); }
    void rename(const QString &from, const QString &to) override { m_real->rename(from, to); }
    void remove(const QString &path) override { m_real->remove(path); }

private:
    std::shared_ptr<FileSystem> m_real = realFileSystem();
};

// A run's preparation of a replacement: its download becomes the replacement file.
QCoro::Task<void> placeDownload(QString downloaded, QString temporary) {
    // Both paths are by-value parameters, so the coroutine frame owns its copies and does not
    // depend on the caller's strings.
    realFileSystem()->rename(downloaded, temporary);
    co_return;
}

// Counts its runs, ignores the client it is given and, when told to, carries out a database
// replacement from inside the run.
class CountingSync : public sync::SyncService {
public:
    using SyncService::SyncService;
    // Goes up at the start of a run, so a test that needs the run to be over also checks
    // isSyncing().
    int runs = 0;
    bool replacesTheDatabase = false;

protected:
    QCoro::Task<void> runSync(std::shared_ptr<sync::WebDavClient>) override {
        ++runs;
        // A run that replaces the database downloads a file and has the window's reload take it.
        if (replacesTheDatabase) {
            const db::DatabaseFiles files = db::DatabaseFiles::in(db::getAppDirectory());
            const QString downloaded = files.database + QStringLiteral(".download");
            auto file = db::PracticeDatabase::direct(downloaded);
            // The result is dropped: the query is there because a handle opens its file at the
            // first query, and that creates the file to be moved.
            test::await(file->getLogicalTime());
            // Closed before the replacement starts, so no connection is still open on the file
            // when placeDownload renames it.
            test::await(file->closeDatabase());
            DatabaseReplacement what;
            // The lambda owns copies of both paths because the replacement calls it later. It is
            // not a coroutine itself: it passes the paths by value to placeDownload, so that task
            // does not depend on the lambda object staying alive.
            what.prepare = [downloaded, temporary = files.temporary] { return placeDownload(downloaded, temporary); };
            auto replacing = replaceDatabase(what);
            // The run waits for the whole replacement, so it cannot be reported as finished while
            // the handle is still being exchanged.
            co_await replacing;
        }
    }
};

// The registry is the last member and so is destroyed first, while the store, the file system and
// the temporary home still exist. The factories capture this, so a fixture must stay where it was
// built.
struct Fixture {
    test::TempHome home;
    std::shared_ptr<GatedFileSystem> fs = std::make_shared<GatedFileSystem>();
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    // Not owned, and null until the registry makes the service at its first lookup.
    CountingSync *sync = nullptr;
    // Copied into the service when the factory runs, so setting it after the first lookup of the
    // sync service changes nothing.
    bool runsReplaceTheDatabase = false;
    app::ServiceRegistry registry;

    Fixture() {
        registry.provide<db::DatabaseManager>([this](app::ServiceRegistry &) {
            // The manager works through the gated file system, which is how a test can stop a
            // worker in the middle of a reload.
            return security::makeDatabaseManager(fs, std::make_shared<test::RecordingDelay>());
        });
        shell::installScheduleServices(registry);
        shell::installSyncServices(registry, [this] {
            // The service gets the in-memory store directly. The registry's own SecureStore
            // registration stays as installed, which sameObjectsAndNothingOpened checks.
            auto s = std::make_shared<CountingSync>(store, online);
            s->replacesTheDatabase = runsReplaceTheDatabase;
            sync = s.get();
            return s;
        });
    }
    // Called before the first lookup of the sync service, so that the values are already in the
    // store when the service reads its settings.
    void enableSync() {
        store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
        store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
        store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
    }
    QString databaseFile() const { return db::DatabaseFiles::in(db::getAppDirectory()).database; }
    // No run starts before the first PIN.
    void unlock() {
        // A failed check returns from unlock() only; the calling test is marked as failed but runs
        // on.
        QVERIFY(runTask(registry.get<app::LockService>()->verifyPin(QStringLiteral("4719"),
                                                                     *registry.get<db::ProfileRepository>())));
    }
};

} // namespace

class ServiceRegistryTest : public QObject {
    Q_OBJECT

private slots:
    void sameObjectsAndNothingOpened() {
        Fixture f;
        auto &r = f.registry;
        QCOMPARE(r.get<app::LockService>(), r.get<app::LockService>());
        QVERIFY(!r.get<app::LockService>()->isUnlocked());
        QCOMPARE(r.get<db::ClientRepository>(), r.get<db::ClientRepository>());
        QCOMPARE(r.get<db::SessionRepository>(), r.get<db::SessionRepository>());
        QCOMPARE(r.get<db::ScheduleRepository>(), r.get<db::ScheduleRepository>());
        QCOMPARE(r.get<db::ProfileRepository>(), r.get<db::ProfileRepository>());
        QCOMPARE(r.get<schedule::ScheduleState>(), r.get<schedule::ScheduleState>());
        QCOMPARE(r.get<sync::SyncService>(), r.get<sync::SyncService>());
        // The registry hands out the manager's current handle and not one of its own, so both ways
        // of asking agree.
        QCOMPARE(r.get<db::PracticeDatabase>(), r.get<db::DatabaseManager>()->database());
        // Secrets go to the keyring unless a test registers a store of its own.
        QVERIFY(dynamic_cast<security::KeychainSecureStore *>(r.get<security::SecureStore>().get()));
        QCOMPARE(r.get<sync::SyncService>()->database(), r.get<db::PracticeDatabase>());
        QVERIFY(r.get<sync::SyncService>()->hasOnDatabaseReplaced());
        // Lookups alone open nothing; the first query does.
        QVERIFY(!QFileInfo::exists(f.databaseFile()));
        QFuture<std::optional<db::TherapistProfileData>> read = r.get<db::ProfileRepository>()->getProfile();
        // A newly created database already holds a profile, so the read gives a value without any
        // insert.
        QVERIFY(test::await(read).has_value());
        QVERIFY(QFileInfo::exists(f.databaseFile()));
    }

    void replacementRebuildsRepositories() {
        Fixture f;
        auto &r = f.registry;
        // The old objects are kept alive in locals. Otherwise a rebuilt object could be given the
        // address of a freed one, and the inequality checks below would prove nothing.
        const auto oldHandle = r.get<db::PracticeDatabase>();
        const auto oldProfiles = r.get<db::ProfileRepository>();
        const auto oldClients = r.get<db::ClientRepository>();
        const auto syncService = r.get<sync::SyncService>();
        const auto lock = r.get<app::LockService>();
        const auto state = r.get<schedule::ScheduleState>();
        int repoChanges = 0, lockChanges = 0;
        // Context of both subscriptions. Declared after the counters the callbacks refer to, it is
        // destroyed before them.
        QObject context;
        r.subscribe<db::ProfileRepository>(&context, [&] { ++repoChanges; });
        r.subscribe<app::LockService>(&context, [&] { ++lockChanges; });

        // A notification with the same handle rebuilds nothing.
        emit r.get<db::DatabaseManager>()->changed();
        QCOMPARE(r.get<db::ProfileRepository>(), oldProfiles);
        QCOMPARE(repoChanges, 0);

        runTask(r.get<db::DatabaseManager>()->reloadDatabase());
        const auto newHandle = r.get<db::PracticeDatabase>();
        QVERIFY(newHandle != oldHandle);
        QCOMPARE(repoChanges, 1);
        QVERIFY(r.get<db::ProfileRepository>() != oldProfiles);
        QVERIFY(r.get<db::ClientRepository>() != oldClients);
        QCOMPARE(r.get<db::ClientRepository>(), r.get<db::ClientRepository>());
        // The sync service is the same object as before but has been moved on to the new handle,
        // while the repositories are made anew.
        QCOMPARE(syncService->database(), newHandle);
        // The services themselves stay.
        QCOMPARE(r.get<sync::SyncService>(), syncService);
        QCOMPARE(r.get<app::LockService>(), lock);
        QCOMPARE(r.get<schedule::ScheduleState>(), state);
        // The new repository works on the new handle.
        QFuture<std::optional<db::TherapistProfileData>> read = r.get<db::ProfileRepository>()->getProfile();
        QVERIFY(test::await(read).has_value());

        lock->lock();
        // Nothing unlocked the service in this test, and lock() still announces a change. A total
        // of 1 also shows that the reload announced none for the lock.
        QCOMPARE(lockChanges, 1);
    }

    // What a screen receives asks again at each use: after a reload it reaches the new handle's
    // repositories and hears of the replacement; none once its registry has gone.
    void receivedRepositoriesFollowTheHandle() {
        // Held by pointer so that the test can destroy the registry while repos lives on.
        auto f = std::make_unique<Fixture>();
        const app::Repositories repos = app::Repositories::fromRegistry(f->registry);
        const auto oldClients = repos.clients.get();
        int replacements = 0;
        QObject context;
        repos.replacements(&context, [&] { ++replacements; });

        runTask(f->registry.get<db::DatabaseManager>()->reloadDatabase());
        QCOMPARE(replacements, 1);
        QVERIFY(repos.clients.get() != oldClients);
        QCOMPARE(repos.clients.get(), f->registry.get<db::ClientRepository>());
        QCOMPARE(repos.profiles.find(), f->registry.get<db::ProfileRepository>());

        f.reset();
        // With nothing to hand out, find() returns null and get() throws. A default-made Provided
        // behaves in the same way.
        QVERIFY(!repos.schedule.find());
        QVERIFY_THROWS_EXCEPTION(AppException, repos.sessions.get());
        const app::Provided<db::SessionRepository> none;
        QVERIFY(!none && !none.find());
        QVERIFY_THROWS_EXCEPTION(AppException, none.get());
    }

    void lookupDuringReloadStillAnnounces() {
        Fixture f;
        auto &r = f.registry;
        // This first query opens the original file while the gate is open, so that only the handle
        // made by the reload meets the shut gate.
        QFuture<std::optional<db::TherapistProfileData>> first = r.get<db::ProfileRepository>()->getProfile();
        QVERIFY(test::await(first).has_value());
        QSignalSpy replaced(&r, &app::ServiceRegistry::databaseReplaced);

        f.fs->shut = true;
        // Shared with the coroutine, which may outlive a failed check.
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes its state as parameters, which are copied into the
        // coroutine frame. Captures would live in the temporary lambda, which is gone after this
        // statement while the coroutine is still suspended.
        auto reload = [](std::shared_ptr<db::DatabaseManager> m, std::shared_ptr<bool> done) -> QCoro::Task<void> {
            auto reloading = m->reloadDatabase();
            co_await reloading;
            *done = true;
        }(r.get<db::DatabaseManager>(), done);
        QVERIFY(test::waitUntil([&] { return f.fs->reached.load(); }));
        // A screen looks its repository up while the new file is being opened.
        r.get<db::ProfileRepository>();
        // Has to come before the wait for done: the reload cannot finish while the worker loops in
        // exists().
        f.fs->shut = false;
        QVERIFY(test::waitUntil([&] { return *done; }));

        // A notification with an unchanged handle announces nothing. If the lookup above had
        // already taken note of the new handle, the announcement would be lost and the count would
        // be 0.
        QCOMPARE(replaced.count(), 1);
        QFuture<std::optional<db::TherapistProfileData>> read = r.get<db::ProfileRepository>()->getProfile();
        QVERIFY(test::await(read).has_value());
    }

    void callbackIsNeverSetAgain() {
        Fixture f;
        auto &r = f.registry;
        const auto syncService = r.get<sync::SyncService>();
        // Removes the callback that came with the installed service. The same-handle notification
        // and the real reload that follow must not bring it back, yet the service still has to
        // receive the new handle.
        syncService->setOnDatabaseReplaced(nullptr);
        emit r.get<db::DatabaseManager>()->changed();
        runTask(r.get<db::DatabaseManager>()->reloadDatabase());
        QVERIFY(!syncService->hasOnDatabaseReplaced());
        QCOMPARE(syncService->database(), r.get<db::PracticeDatabase>());
    }

    void runThatReplacedTheFileReloads() {
        Fixture f;
        f.enableSync();
        // Set before the sync service is looked up below, because the factory copies the flag into
        // the service at that moment.
        f.runsReplaceTheDatabase = true;
        auto &r = f.registry;
        const auto before = r.get<db::PracticeDatabase>();
        QSignalSpy replaced(&r, &app::ServiceRegistry::databaseReplaced);
        const auto syncService = r.get<sync::SyncService>();
        f.unlock();
        QVERIFY(test::waitUntil([&] { return f.sync->runs == 1 && !f.sync->isSyncing(); }));
        QCOMPARE(syncService->status(), sync::SyncStatus::success);
        // A count of 1 means that the replacement alone reloads the database and the end of the
        // run does not do so again.
        QCOMPARE(replaced.count(), 1);
        QVERIFY(r.get<db::PracticeDatabase>() != before);
        QCOMPARE(syncService->database(), r.get<db::PracticeDatabase>());
    }

    void reminderPassUsesTheRegistrysRepositories() {
        Fixture f;
        // Tomorrow at 12:00 lies ahead at any hour of the test: started at 23:50, it is still
        // about 12 hours and 10 minutes away.
        const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
        QFuture<qint64> client = f.registry.get<db::ClientRepository>()->createClient({.fullName = QStringLiteral("Анна")});
        const qint64 clientId = test::await(client);
        QFuture<qint64> session = f.registry.get<db::ScheduleRepository>()->addClientSession(
            {.clientId = clientId, .sessionDate = tomorrow.date().toString(Qt::ISODate),
             .startTime = QStringLiteral("12:00"), .status = QStringLiteral("PLANNED")});
        const qint64 sessionId = test::await(session);
        runTask(shell::rescheduleSessionReminders(f.registry));
        // Compares the whole list of keys, so an extra reminder fails the test as well as a
        // missing one.
        QCOMPARE(f.registry.get<schedule::NotificationService>()->scheduledReminders().keys(),
                 QList<qint64>{sessionId});
    }

    // A part registers types the registry knows nothing of: a service made at its first lookup, one
    // built on the database handle, a table of entries; a double replaces a registration before
    // the first lookup. The registry made last is the one the screens use while it lives.
    void partsRegisterTypesOfTheirOwn() {
        struct Tally {
            int value = 0;
        };
        struct OnHandle {
            std::shared_ptr<db::PracticeDatabase> handle;
        };
        struct Openers {
            std::function<int()> open;
        };
        Fixture f;
        auto &r = f.registry;
        int made = 0;
        r.provide<Tally>([&made](app::ServiceRegistry &) {
            ++made;
            return std::make_shared<Tally>();
        });
        // The later registration of a type wins: the value read below is 7 and not the first
        // factory's 0, and made stops at 1 because the first factory is not called.
        r.provide<Tally>([&made](app::ServiceRegistry &) {
            ++made;
            return std::make_shared<Tally>(Tally{7});
        });
        // Registered as built on the database, so the reload below replaces it, while the plainly
        // provided Tally is not made a second time.
        r.provideOnDatabase<OnHandle>(
            [](app::ServiceRegistry &reg) { return std::make_shared<OnHandle>(OnHandle{reg.get<db::PracticeDatabase>()}); });
        QVERIFY(r.provides<Tally>() && !r.provides<Openers>());
        QCOMPARE(made, 0);
        QCOMPARE(r.get<Tally>(), r.get<Tally>());
        QCOMPARE(r.get<Tally>()->value, 7);
        QCOMPARE(made, 1);
        // Asking for a type without a registration throws instead of returning null.
        QVERIFY_THROWS_EXCEPTION(AppException, r.get<Openers>());

        const auto first = r.get<OnHandle>();
        QCOMPARE(first->handle, r.get<db::PracticeDatabase>());
        QSignalSpy replaced(&r, &app::ServiceRegistry::databaseReplaced);
        runTask(r.get<db::DatabaseManager>()->reloadDatabase());
        QCOMPARE(replaced.count(), 1);
        QVERIFY(r.get<OnHandle>() != first);
        QCOMPARE(r.get<OnHandle>()->handle, r.get<db::PracticeDatabase>());
        QCOMPARE(made, 1);

        // entries() needs no registration: the table exists as soon as it is asked for, and later
        // calls reach the same one.
        r.entries<Openers>().open = [] { return 3; };
        QCOMPARE(r.entries<Openers>().open(), 3);
        {
            // A screen's table is its own registry's: filled after the screen was made, and
            // empty once that registry is gone.
            auto inner = std::make_unique<app::ServiceRegistry>();
            const auto table = app::Hooks<Openers>::fromRegistry(*inner);
            QVERIFY(!table->open);
            inner->entries<Openers>().open = [] { return 4; };
            QCOMPARE(table->open(), 4);
            QCOMPARE(r.entries<Openers>().open(), 3);
            inner.reset();
            // The arrow still yields a table, one with an unset function, so a screen can test an
            // entry without first asking whether the registry is alive.
            QVERIFY(!table->open);
        }
    }

    void startupSyncOnlyOnceAndOnlyWhenEnabled() {
        {
            Fixture f;
            f.enableSync();
            auto s = f.registry.get<sync::SyncService>();
            // The start-up run waits for the first PIN.
            QVERIFY(test::waitUntil([&] { return f.sync->settingsRead(); }));
            // That nothing starts can only be seen by letting time pass, so the event loop runs
            // for 20 ms before the count is checked.
            QTest::qWait(20);
            QCOMPARE(f.sync->runs, 0);
            f.unlock();
            QVERIFY(test::waitUntil([&] { return f.sync->runs == 1 && !f.sync->isSyncing(); }));
            // Neither a new handle nor a repeated notification may count as another start-up, so
            // the number of runs stays at 1.
            runTask(f.registry.get<db::DatabaseManager>()->reloadDatabase());
            emit f.registry.get<db::DatabaseManager>()->changed();
            QTest::qWait(20);
            QCOMPARE(f.sync->runs, 1);
            QCOMPARE(s->status(), sync::SyncStatus::success);
        }
        {
            Fixture f;
            f.registry.get<sync::SyncService>();
            QVERIFY(test::waitUntil([&] { return f.sync->settingsRead(); }));
            QTest::qWait(20);
            QCOMPARE(f.sync->runs, 0);
        }
    }

};

QTEST_MAIN(ServiceRegistryTest)
#include "tst_serviceregistry.moc"
