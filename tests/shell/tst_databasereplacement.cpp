// The window over the real parts when a restore swaps in another database file: what holds rows
// of the old file closes, the weekend sheet follows the new file, one bar says so, and a write
// held while the file was swapped is reported in that bar, never lost in silence.

#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "scriptedsync.h"
#include "security/credentials.h"
#include "ui/uitest.h"

#include "app/lockservice.h"
#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "shell/ui/appparts.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "shell/ui/rootapp.h"
#include "app/ui/shellhooks.h"
#include "backup/restore.h"
#include "backup/ui/backupparts.h"
#include "backup/ui/backupsscreen.h"
#include "clients/ui/clientsparts.h"
#include "core/clock.h"
#include "core/delay.h"
#include "database/datafolder.h"
#include "photos/ui/photosparts.h"
#include "schedule/ui/scheduleparts.h"
#include "schedule/ui/schedulescreen.h"
#include "schedule/ui/weekendplanning.h"
#include "security/securestore.h"
#include "sessions/ui/sessionsparts.h"
#include "sessions/ui/sessionworkspacescreen.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QKeyEvent>
#include <QtTest>

using namespace tz;
using namespace tz::schedule;

namespace {

QCoro::Task<bool> online() { co_return true; }

const QString kStamp = QStringLiteral("2025-03-12T10:00:00.000");

// One client with one session on the 12th and the given days off, in a database file or handle.
void seed(db::PracticeDatabase &database, const QString &client, const QStringList &daysOff) {
    test::await(database.run([client, daysOff](db::SqlExecutor &ex) {
        const qint64 id = test::seedClient(ex, client, {.stamp = kStamp});
        test::seedSession(ex, id,
                          {.date = QStringLiteral("2025-03-12"),
                           .status = QStringLiteral("PLANNED"),
                           .start = QStringLiteral("12:00"),
                           .end = QStringLiteral("12:50"),
                           .stamp = kStamp});
        for (const QString &day : daysOff)
            test::seedScheduleDay(ex, day, true, false, kStamp);
    }));
}

struct Fixture {
    const NowSource now = [] { return QDateTime::fromString(kStamp, Qt::ISODateWithMs); };

    Fixture() {
        app::Motion::setScale(0);
        store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
        store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
        store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
        registry = std::make_unique<app::ServiceRegistry>();
        registry->provide<security::SecureStore>([this](app::ServiceRegistry &) { return store; });
        registry->provide<db::DatabaseManager>([this](app::ServiceRegistry &) {
            return security::makeDatabaseManager(realFileSystem(), std::make_shared<test::RecordingDelay>(), now);
        });
        shell::installSyncServices(*registry, [this] {
            auto s = std::make_shared<test::ScriptedSync>(store, &online, now);
            held = s.get();
            return s;
        });
        shell::installShellParts(*registry);
        photos::installPhotoParts(*registry);
        clients::installClientsParts(*registry, now);
        sessions::installSessionParts(*registry, now);
        shell::installScheduleServices(*registry);
        installScheduleParts(*registry, now);
        backup::installBackupParts(*registry);
        shell::installBackupServices(*registry);
        registry->get<sync::SyncService>();
        test::runTask(held->waitForSettings());
        // Before the window's own: a test acts at the last moment the old pages are open.
        QObject::connect(registry->get<db::DatabaseManager>().get(), &db::DatabaseManager::aboutToReplace,
                         [this] {
                             if (beforePagesClose)
                                 std::exchange(beforePagesClose, nullptr)();
                         });
        root = std::make_unique<shell::RootApp>(*registry->get<shell::RootAppServices>());
        root->resize(1100, 760);
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            qWarning("root window not exposed");
    }
    ~Fixture() {
        root->navigator()->closeAllAboveFirst();
        test::settle();
        root.reset();
        registry.reset();
    }
    void unlock() {
        for (QChar c : QStringLiteral("4719")) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
            QApplication::sendEvent(root->pinScreen(), &down);
        }
        QVERIFY(test::waitUntil([&] { return root->shell() != nullptr; }, 20000));
    }
    app::Navigator *nav() const { return root->navigator(); }
    int countIn(const QString &sql) {
        return int(test::await(registry->get<db::PracticeDatabase>()->run(
            [sql](db::SqlExecutor &ex) { return ex.select(sql).first().at(0).intValue(); })));
    }
    // A database file of another practice: Борис under the ids of Анна, another day off. With
    // Анна it is a copy of this practice as seeded.
    QString otherPractice(const QString &client = QStringLiteral("Борис")) {
        const QString path = QDir(home.path()).filePath(QStringLiteral("Tiderest_Rescue_Backup_other.db"));
        auto other = db::PracticeDatabase::direct(path);
        seed(*other, client, {QStringLiteral("2025-03-10")});
        test::await(other->closeDatabase());
        return path;
    }
    // Restores the file as the backups screen does, opened over whatever is open.
    void restore(const QString &file) {
        auto *screen = new backup::BackupsScreen(*registry->get<backup::BackupsServices>());
        auto pushing = nav()->push(screen);
        Q_UNUSED(pushing);
        test::settle();
        test::runTask(screen->restoreBackup(file));
        test::settle();
    }
    QList<app::MessageBarRecord> barsSince(qsizetype before) const {
        const QList<app::MessageBarRecord> &all = root->messageBars()->history();
        return all.mid(before);
    }

    test::TempHome home;
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    std::unique_ptr<app::ServiceRegistry> registry;
    test::ScriptedSync *held = nullptr;
    std::function<void()> beforePagesClose;
    std::unique_ptr<shell::RootApp> root;
};

} // namespace

class DatabaseReplacementTest : public QObject {
    Q_OBJECT
private slots:
    void pagesCloseAndTheWeekendSheetFollows();
    void aWriteHeldByTheSwapIsReportedInRed();
    void typedNotesComeBackAsADraft();
};

void DatabaseReplacementTest::pagesCloseAndTheWeekendSheetFollows() {
    Fixture fx;
    fx.unlock();
    QVERIFY(test::waitUntil([&] { return fx.held->runs == 1 && !fx.held->isSyncing(); })); // the start-up run
    seed(*fx.registry->get<db::PracticeDatabase>(), QStringLiteral("Анна"), {QStringLiteral("2025-03-05")});

    fx.root->shell()->selectTab(int(shell::MainShell::tabLabels().indexOf(QStringLiteral("Шахматка"))));
    test::settle();
    auto *screen = fx.root->shell()->findChild<ScheduleScreen *>();
    QVERIFY(screen);
    openWeekendPlanning(screen, app::Repositories::fromRegistry(*fx.registry), 2025, 3);
    test::settle();
    auto *planning = qobject_cast<PlanningPage *>(fx.nav()->topContent());
    QVERIFY(planning);
    PlanningGrid *grid = test::child<PlanningGrid>(planning, "planningGrid");
    QVERIFY(test::waitUntil([&] { return grid->exceptions().contains(QStringLiteral("2025-03-05")); }));
    // Pages that hold the ids of Анна and her session.
    fx.registry->entries<app::ShellHooks>().openClientCard(fx.nav(), 1);
    QVERIFY(test::waitUntil([&] { return fx.nav()->depth() == 3; }));
    const QPointer<QWidget> card = fx.nav()->topContent();
    fx.registry->entries<app::ShellHooks>().openSessionWorkspace(fx.nav(), 1);
    QVERIFY(test::waitUntil([&] { return fx.nav()->depth() == 4; }));
    const QPointer<QWidget> session = fx.nav()->topContent();
    QVERIFY(qobject_cast<sessions::SessionWorkspaceScreen *>(session.data()));

    // Another practice's file: another person under the same ids, another day off.
    const QString other = fx.otherPractice();
    const qsizetype barsBefore = fx.root->messageBars()->history().size();
    fx.restore(other);

    QVERIFY(!card || fx.nav()->indexOf(card) < 0);
    QVERIFY(!session || fx.nav()->indexOf(session) < 0);
    // The backups page that ran the restore is shown again over the sheet that stayed.
    QCOMPARE(fx.nav()->depth(), 3);
    auto *backups = qobject_cast<backup::BackupsScreen *>(fx.nav()->topContent());
    QVERIFY(backups);
    // Its list is read afresh: the copy of the replaced data is in it.
    QVERIFY(test::waitUntil([&] {
        for (auto *tile : backups->findChildren<backup::BackupTile *>()) {
            if (tile->title() == QStringLiteral("СТРАХОВКА ПЕРЕД ОТКАТОМ"))
                return true;
        }
        return false;
    }));
    app::closeRoute(backups);
    test::settle();
    QCOMPARE(fx.nav()->depth(), 2);
    QCOMPARE(fx.nav()->topContent(), planning);
    QList<QString> bars;
    for (const app::MessageBarRecord &bar : fx.barsSince(barsBefore))
        bars << bar.text;
    QCOMPARE(bars, QList<QString>{backup::kRestoredText});

    QVERIFY(test::waitUntil([&] {
        return grid->exceptions().contains(QStringLiteral("2025-03-10")) &&
               !grid->exceptions().contains(QStringLiteral("2025-03-05"));
    }));
    // A tap on the marked day clears it in the new file, and the grid shows it.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->dayRect(10).center().toPoint());
    QVERIFY(test::waitUntil([&] { return !grid->exceptions().contains(QStringLiteral("2025-03-10")); }));
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM schedule_exceptions WHERE date = '2025-03-10' AND is_deleted = 0"), 0);
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM clients WHERE full_name = 'Борис'"), 1);
}

// Notes saved on a session page while the file is swapped: the page closes, the write fails
// instead of landing on the other practice's session, and the one bar says in red that
// something was not done.
void DatabaseReplacementTest::aWriteHeldByTheSwapIsReportedInRed() {
    Fixture fx;
    fx.unlock();
    QVERIFY(test::waitUntil([&] { return fx.held->runs == 1 && !fx.held->isSyncing(); }));
    seed(*fx.registry->get<db::PracticeDatabase>(), QStringLiteral("Анна"), {});
    fx.registry->entries<app::ShellHooks>().openSessionWorkspace(fx.nav(), 1);
    QVERIFY(test::waitUntil([&] { return qobject_cast<sessions::SessionWorkspaceScreen *>(fx.nav()->topContent()); }));
    const QPointer<QWidget> session = fx.nav()->topContent();
    QVERIFY(test::waitUntil([&] { return session->findChild<QPlainTextEdit *>() != nullptr; }));
    session->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("записано во время замены"));
    const QString other = fx.otherPractice();
    const qsizetype barsBefore = fx.root->messageBars()->history().size();
    bool saved = false;
    fx.beforePagesClose = [&] {
        // The old database takes no more requests: this write waits for the swap.
        auto *save = session->findChild<QAbstractButton *>(QStringLiteral("saveNotes"));
        QVERIFY(save);
        save->click();
        saved = true;
    };
    fx.restore(other);

    QVERIFY(saved);
    QVERIFY(!session || fx.nav()->indexOf(session) < 0);
    const QList<app::MessageBarRecord> bars = fx.barsSince(barsBefore);
    QVERIFY(!bars.isEmpty());
    for (const app::MessageBarRecord &bar : bars)
        QVERIFY2(bar.color == app::BarColors::error, qPrintable(bar.text)); // never "Примечания сохранены"
    QVERIFY2(bars.last().text.startsWith(backup::kRestoredText + QStringLiteral(". Во время замены данных не выполнено "
                                                                              "действий: ")),
             qPrintable(bars.last().text));
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM sessions WHERE therapy_notes = 'записано во время замены'"), 0);
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM clients WHERE full_name = 'Борис'"), 1);
}

// Notes typed and not saved on a session page that a restore closes: the bar names them, and
// they come back when the page of the same session (found by its created_at) opens again.
void DatabaseReplacementTest::typedNotesComeBackAsADraft() {
    Fixture fx;
    fx.unlock();
    QVERIFY(test::waitUntil([&] { return fx.held->runs == 1 && !fx.held->isSyncing(); }));
    seed(*fx.registry->get<db::PracticeDatabase>(), QStringLiteral("Анна"), {});
    const auto openSession = [&]() -> QPlainTextEdit * {
        fx.registry->entries<app::ShellHooks>().openSessionWorkspace(fx.nav(), 1);
        if (!test::waitUntil([&] { return qobject_cast<sessions::SessionWorkspaceScreen *>(fx.nav()->topContent()); }))
            return nullptr;
        return test::child<QPlainTextEdit>(fx.nav()->topContent(), "sessionNotes");
    };
    QPlainTextEdit *notes = openSession();
    QVERIFY(notes);
    const QPointer<QWidget> page = fx.nav()->topContent();
    const QString typed = QStringLiteral("Построила мост через реку; впервые говорила об отце.");
    notes->setPlainText(typed);
    const qsizetype barsBefore = fx.root->messageBars()->history().size();
    fx.restore(fx.otherPractice(QStringLiteral("Анна")));

    QVERIFY(!page || fx.nav()->indexOf(page) < 0);
    const QList<app::MessageBarRecord> bars = fx.barsSince(barsBefore);
    QVERIFY(!bars.isEmpty());
    QCOMPARE(bars.last().text,
             backup::kRestoredText + QStringLiteral(". Несохраненный текст (примечания сеанса 12.03.2025) сохранен как "
                                                    "черновик: он вернется, когда вы снова откроете эту запись"));
    QCOMPARE(bars.last().color, app::BarColors::info);

    notes = openSession();
    QVERIFY(notes);
    QCOMPARE(notes->toPlainText(), typed);
    QVERIFY(test::waitUntil([&] {
        return fx.root->messageBars()->last()->text.startsWith(QStringLiteral("Восстановлен черновик примечаний"));
    }));
    QCOMPARE(fx.countIn("SELECT COUNT(*) FROM sessions WHERE therapy_notes IS NULL"), 1);

    // Left with the back control, the text goes, as every unsaved edit does.
    fx.nav()->pop();
    test::settle();
    notes = openSession();
    QVERIFY(notes);
    QCOMPARE(notes->toPlainText(), QString());
}

QTEST_MAIN(DatabaseReplacementTest)
#include "tst_databasereplacement.moc"
#include "moc_scriptedsync.cpp"
