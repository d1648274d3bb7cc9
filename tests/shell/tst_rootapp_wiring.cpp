// The root over the real registry: a fresh data folder, the seeded PIN, the reminder pass of a
// new shell, no sync run while locked, a failing sync run reported by the shell, the quick
// booking's date.

#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"
#include "ui/uitest.h"

#include "app/lockservice.h"
#include "app/serviceregistry.h"
#include "shell/ui/appparts.h"
#include "app/ui/messagebar.h"
#include "shell/ui/rootapp.h"
#include "app/ui/shellhooks.h"

#include "shell/serviceinstalls.h"
#include "core/clock.h"
#include "core/delay.h"
#include "database/datafolder.h"
#include "schedule/notificationservice.h"
#include "schedule/schedulestate.h"
#include "security/securestore.h"
#include "sync/syncservice.h"
#include "taskwait.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>

using namespace tz;
using namespace tz::app;
using namespace tz::shell;

namespace {

QCoro::Task<bool> online() { co_return true; }

// A server that always fails.
class FailingSync : public sync::SyncService {
public:
    using SyncService::SyncService;
    int runs = 0;

protected:
    QCoro::Task<void> runSync(std::shared_ptr<sync::WebDavClient>) override {
        ++runs;
        throw AppException(QStringLiteral("сервер недоступен"));
        co_return;
    }
};

struct Fixture {
    Fixture() {
        Motion::setScale(0);
        store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
        store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
        store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
        registry = std::make_unique<app::ServiceRegistry>();
        registry->provide<db::DatabaseManager>([](app::ServiceRegistry &) {
            return security::makeDatabaseManager(realFileSystem(), std::make_shared<test::RecordingDelay>());
        });
        shell::installScheduleServices(*registry);
        shell::installSyncServices(*registry, [this] {
            auto s = std::make_shared<FailingSync>(store, online);
            sync = s.get();
            return s;
        });
        installShellParts(*registry);
        root = std::make_unique<RootApp>(*registry->get<RootAppServices>());
        root->resize(600, 700);
    }
    ~Fixture() {
        root.reset();
        registry.reset();
    }

    test::TempHome home;
    std::shared_ptr<test::MemorySecureStore> store = std::make_shared<test::MemorySecureStore>();
    FailingSync *sync = nullptr;
    std::unique_ptr<app::ServiceRegistry> registry;
    std::unique_ptr<RootApp> root;
};

void type(QWidget *w, const QString &digits) {
    for (QChar c : digits) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'), Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &down);
    }
}

} // namespace

class RootAppWiringTest : public QObject {
    Q_OBJECT
private slots:
    void unlockRemindersSyncErrorAndBooking();
};

void RootAppWiringTest::unlockRemindersSyncErrorAndBooking() {
    Fixture fx;
    fx.root->show();
    QVERIFY(QTest::qWaitForWindowExposed(fx.root.get()));
    // The sync service exists before the PIN (a lifecycle change looks it up): its start-up run
    // waits for the unlock.
    fx.registry->get<sync::SyncService>();
    test::runTask(fx.sync->waitForSettings());
    tz::test::settle();
    QCOMPARE(fx.sync->runs, 0);
    QVERIFY(fx.sync->hasPendingTrigger());
    const QString file = db::DatabaseFiles::in(db::getAppDirectory()).database;
    QVERIFY(!QFile::exists(file)); // nothing opens the database before the first PIN check

    // A planned session tomorrow, whose reminder the new shell schedules: the program's parts read
    // the system clock.
    auto handle = fx.registry->get<db::PracticeDatabase>();
    const QDateTime now = systemNow();
    const QString stamp = isoText(now);
    const QString tomorrow = now.date().addDays(1).toString(Qt::ISODate);
    auto insert = handle->run([stamp, tomorrow](db::SqlExecutor &ex) {
        const qint64 client = test::seedClient(ex, QStringLiteral("Анна Петрова"), {.stamp = stamp});
        return test::seedSession(
            ex, client,
            {.date = tomorrow, .status = QStringLiteral("PLANNED"), .start = QStringLiteral("10:00"), .stamp = stamp});
    });
    const qint64 session = test::await(insert);
    const auto notifications = fx.registry->get<schedule::NotificationService>();

    type(fx.root->pinScreen(), QStringLiteral("4719"));
    QVERIFY(test::waitUntil([&] { return fx.root->shell() != nullptr; }, 20000));
    QVERIFY(test::waitUntil([&] { return notifications->scheduledReminders().contains(session); }));
    QVERIFY(notifications->scheduledReminders().value(session).text.contains(QStringLiteral("Анна Петрова")));

    // The start-up run follows the unlock and fails; the shell says so.
    QVERIFY(test::waitUntil([&] { return fx.sync->runs == 1; }));
    MessageBarHost *bars = fx.root->messageBars();
    // Any bar shown since then counts: a later one may already have replaced it on a busy machine.
    QVERIFY(test::waitUntil(
        [&] {
            const auto &shown = bars->history();
            return std::any_of(shown.begin(), shown.end(), [](const MessageBarRecord &r) {
                return r.text == QStringLiteral("Ошибка синхронизации: Exception: сервер недоступен");
            });
        },
        20000));
    QVERIFY(test::waitUntil([&] { return !fx.sync->isSyncing(); }));

    // A switch of the focus starts no run; a return from a minimised window does.
    fx.root->onAppLifecycleChanged(AppLifecycle::inactive);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    tz::test::settle();
    QCOMPARE(fx.sync->runs, 1);
    fx.root->onAppLifecycleChanged(AppLifecycle::paused);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    QVERIFY(test::waitUntil([&] { return fx.sync->runs == 2 && !fx.sync->isSyncing(); }));

    // The quick booking takes the date selected in the schedule.
    QString bookedDate;
    fx.registry->entries<ShellHooks>().openBooking = [&](QWidget *, QString date, QString, QString, std::optional<qint64>) { bookedDate = date; };
    fx.registry->get<schedule::ScheduleState>()->setSelectedDate(QDateTime(QDate(2024, 6, 3), QTime(12, 0)));
    fx.root->shell()->showQuickActions();
    tz::test::settle();
    QAbstractButton *plan = tz::test::findButton(fx.root->navigator()->topContent(), QStringLiteral("Запланировать сеанс"));
    QVERIFY(plan);
    plan->click();
    tz::test::settle();
    QCOMPARE(bookedDate, QStringLiteral("2024-06-03"));

    fx.registry->get<app::LockService>()->lock();
    tz::test::settle();
    QVERIFY(fx.root->pinScreen());

    // A trigger while locked runs once the PIN is typed again.
    fx.root->onAppLifecycleChanged(AppLifecycle::paused);
    fx.root->onAppLifecycleChanged(AppLifecycle::resumed);
    tz::test::settle();
    QCOMPARE(fx.sync->runs, 2);
    type(fx.root->pinScreen(), QStringLiteral("4719"));
    QVERIFY(test::waitUntil([&] { return fx.root->shell() != nullptr; }, 20000));
    QVERIFY(test::waitUntil([&] { return fx.sync->runs == 3; }));
}

QTEST_MAIN(RootAppWiringTest)
#include "tst_rootapp_wiring.moc"
