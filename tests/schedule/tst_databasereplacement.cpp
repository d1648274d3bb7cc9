// The window over the real parts when a sync run swaps in the database of another computer:
// what holds rows of the old file closes, the weekend sheet follows the new file, one bar says so.

#include "../app/uitest.h"
#include "scriptedsync.h"

#include "app/lockservice.h"
#include "app/messagebar.h"
#include "app/navigator.h"
#include "app/rootapp.h"
#include "app/serviceregistry.h"
#include "app/shellhooks.h"
#include "app/shellparts.h"
#include "clients/clientsparts.h"
#include "database/clock.h"
#include "database/datafolder.h"
#include "database/delay.h"
#include "database/securestore.h"
#include "photos/photoparts.h"
#include "schedule/scheduleparts.h"
#include "schedule/schedulescreen.h"
#include "schedule/weekendplanning.h"
#include "sessions/sessionworkspacescreen.h"
#include "sync/syncservices.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QtTest>

using namespace tz;
using namespace tz::schedule;

namespace {

// The connection check given to ScriptedSync. It says yes at once, so the runs do not depend on
// the network of the test machine.
QCoro::Task<bool> online() { co_return true; }

// Serves both as the clock's now and as the time stamp of the seeded rows. The milliseconds must
// stay, as the text is parsed with Qt::ISODateWithMs.
const QString kStamp = QStringLiteral("2025-03-12T10:00:00.000");

// One client with one session on the 12th and the given days off, in a database file or handle.
void seed(db::PracticeDatabase &database, const QString &client, const QStringList &daysOff) {
    test::await(database.run([client, daysOff](db::SqlExecutor &ex) {
        ex.execute("INSERT INTO clients (full_name, created_at, updated_at) VALUES (?, ?, ?)",
                   {db::SqlValue(client), db::SqlValue(kStamp), db::SqlValue(kStamp)});
        // client_id 1 holds only if the client above is the first row of an empty table. The test
        // builds on this: both files give the same ids to different people.
        ex.execute("INSERT INTO sessions (client_id, session_date, start_time, end_time, created_at, updated_at) "
                   "VALUES (1, '2025-03-12', '12:00', '12:50', ?, ?)",
                   {db::SqlValue(kStamp), db::SqlValue(kStamp)});
        for (const QString &day : daysOff)
            ex.execute("INSERT INTO schedule_exceptions (date, is_blocked, updated_at) VALUES (?, 1, ?)",
                       {db::SqlValue(day), db::SqlValue(kStamp)});
    }));
}

// Starts the whole application on a temporary home folder. The clock, the settings and the default
// secure store are set before the registry exists, and the window comes last because it is built
// from the registry's services.
struct Fixture {
    Fixture() {
        ui::Motion::setScale(0);
        Clock::setNowProvider([] { return QDateTime::fromString(kStamp, Qt::ISODateWithMs); });
        store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
        store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
        store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
        db::setDefaultSecureStore(store);
        registry = std::make_unique<app::ServiceRegistry>();
        // The manager works on real files, which this test needs: the other computer's database is
        // written to disk beside the current one.
        registry->provide<db::DatabaseManager>([](app::ServiceRegistry &) {
            return std::make_shared<db::DatabaseManager>(db::realFileSystem(), std::make_shared<db::RecordingDelay>());
        });
        sync::installSyncServices(*registry, [this] {
            auto s = std::make_shared<test::ScriptedSync>(store, &online);
            held = s.get();
            return s;
        });
        ui::installShellParts(*registry);
        photos::installPhotoParts(*registry);
        clients::installClientsParts(*registry);
        sessions::installSessionParts(*registry);
        installScheduleParts(*registry);
        // Creating the service runs the factory above, which sets held. The line has to stay ahead
        // of the first use of held, which is null until then.
        registry->get<sync::SyncService>();
        test::runTask(held->waitForSettings());
        root = std::make_unique<ui::RootApp>(*registry->get<ui::RootAppServices>());
        root->resize(1100, 760);
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            qWarning("root window not exposed");
    }
    // Takes things down in the reverse order of use: pages close while the window and services
    // still live, then the window goes, then the registry. The secure store and clock are global,
    // so they are reset for whatever runs next in the process.
    ~Fixture() {
        root->navigator()->closeAllAboveFirst();
        test::settle();
        root.reset();
        registry.reset();
        db::setDefaultSecureStore(nullptr);
        Clock::setNowProvider(nullptr);
    }
    // Types the digits as key presses sent directly to the PIN screen, so keyboard focus does not
    // matter. A digit becomes its key code by its distance from '0'. The shell is null until the
    // unlock has gone through, hence the wait.
    void unlock() {
        for (QChar c : QStringLiteral("4719")) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
            QApplication::sendEvent(root->pinScreen(), &down);
        }
        QVERIFY(test::waitUntil([&] { return root->shell() != nullptr; }, 20000));
    }
    ui::Navigator *nav() const { return root->navigator(); }
    // Asks the registry for the database on each call instead of keeping a handle, so that a count
    // after the swap reads the file then in use.
    int countIn(const QString &sql) {
        return int(test::await(registry->get<db::PracticeDatabase>()->run(
            [sql](db::SqlExecutor &ex) { return ex.select(sql).first().at(0).intValue(); })));
    }

    // Declared first, so it is destroyed last: the folder outlives the members that have files in
    // it.
    test::TempHome home;
    std::shared_ptr<db::MemorySecureStore> store = std::make_shared<db::MemorySecureStore>();
    std::unique_ptr<app::ServiceRegistry> registry;
    // Does not own the service; it is valid only while the registry keeps the service alive.
    test::ScriptedSync *held = nullptr;
    std::unique_ptr<ui::RootApp> root;
};

} // namespace

class DatabaseReplacementTest : public QObject {
    Q_OBJECT
private slots:
    void pagesCloseAndTheWeekendSheetFollows();
};

void DatabaseReplacementTest::pagesCloseAndTheWeekendSheetFollows() {
    Fixture fx;
    fx.unlock();
    // The start-up run must be over before the rows are seeded and the next run starts, or the two
    // runs could meet.
    QVERIFY(test::waitUntil([&] { return fx.held->runs == 1 && !fx.held->isSyncing(); })); // the start-up run
    seed(*fx.registry->get<db::PracticeDatabase>(), QStringLiteral("Анна"), {QStringLiteral("2025-03-05")});

    fx.root->shell()->selectTab(int(ui::MainShell::tabLabels().indexOf(QStringLiteral("Шахматка"))));
    test::settle();
    auto *screen = fx.root->shell()->findChild<ScheduleScreen *>();
    QVERIFY(screen);
    openWeekendPlanning(screen, 2025, 3);
    test::settle();
    auto *planning = qobject_cast<PlanningPage *>(fx.nav()->topContent());
    QVERIFY(planning);
    PlanningGrid *grid = planning->sheet()->grid();
    // The grid loads its days later than the page opens, so the test waits. Seeing the 5th first
    // proves that the sheet has really shown the old file.
    QVERIFY(test::waitUntil([&] { return grid->exceptions().contains(QStringLiteral("2025-03-05")); }));
    // Pages that hold the ids of Анна and her session.
    ui::shellHooks().openClientCard(fx.nav(), 1);
    // The planning page over the shell is depth 2; the card makes it 3 and the session page 4.
    QVERIFY(test::waitUntil([&] { return fx.nav()->depth() == 3; }));
    // QPointer turns null when the widget is destroyed, so the checks after the swap can tell a
    // deleted page from one that is merely off the stack.
    const QPointer<QWidget> card = fx.nav()->topContent();
    ui::shellHooks().openSessionWorkspace(fx.nav(), 1);
    QVERIFY(test::waitUntil([&] { return fx.nav()->depth() == 4; }));
    const QPointer<QWidget> session = fx.nav()->topContent();
    QVERIFY(qobject_cast<sessions::SessionWorkspaceScreen *>(session.data()));

    // The other computer's file: another person under the same ids, another day off.
    {
        // Written to the temporary path of the application's own folder, and closed before the
        // sync run so that nothing still holds the file.
        auto other = db::PracticeDatabase::direct(db::DatabaseFiles::in(db::getAppDirectory()).temporary);
        seed(*other, QStringLiteral("Борис"), {QStringLiteral("2025-03-10")});
        test::await(other->closeDatabase());
    }
    // Marks the end of the messages so far, so that those of the start-up do not count below.
    const qsizetype barsBefore = fx.root->messageBars()->history().size();
    fx.held->replaced = true;
    QCOMPARE(test::runTask(fx.held->performSync()), sync::SyncRunEnd::succeeded);
    test::settle();

    QVERIFY(!card || fx.nav()->indexOf(card) < 0);
    QVERIFY(!session || fx.nav()->indexOf(session) < 0);
    // Both id-holding pages are gone, and the planning page is the same object as before, not a
    // reopened copy.
    QCOMPARE(fx.nav()->depth(), 2);
    QCOMPARE(fx.nav()->topContent(), planning);
    QList<QString> bars;
    for (qsizetype i = barsBefore; i < fx.root->messageBars()->history().size(); ++i)
        bars << fx.root->messageBars()->history().at(i).text;
    QCOMPARE(bars, QList<QString>{QStringLiteral("Данные обновлены из облака")});

    // Both halves matter: the new day off must appear and the old one must go, so a grid that
    // merely added the new rows would not pass.
    QVERIFY(test::waitUntil([&] {
        return grid->exceptions().contains(QStringLiteral("2025-03-10")) &&
               !grid->exceptions().contains(QStringLiteral("2025-03-05"));
    }));
    // A tap on the marked day clears it in the new file, and the grid shows it.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->dayRect(10).center().toPoint());
    QVERIFY(test::waitUntil([&] { return !grid->exceptions().contains(QStringLiteral("2025-03-10")); }));
    // Accepts a row that is gone as well as one marked is_deleted.
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM schedule_exceptions WHERE date = '2025-03-10' AND is_deleted = 0"), 0);
    // Proves that the counts read the new file. The old file has no entry for the 10th, so the
    // zero above would hold there too.
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM clients WHERE full_name = 'Борис'"), 1);
}

// The test shows real windows and so needs a full application object, not the guiless one.
QTEST_MAIN(DatabaseReplacementTest)
#include "tst_databasereplacement.moc"
#include "moc_scriptedsync.cpp"
