/*
 * Drives the backups screen through its real widgets and dialogs, against a real database in a
 * temporary home. Fixture wires the services through the registry, with a scripted sync whose
 * clock stands at 10:00 on 1 March 2026, so file names and day headings are predictable. Tests act
 * by tapping buttons on the topmost content or by calling the screen's coroutines, then read the
 * last message bar, the files in the backup folder and the client count. That count shows which
 * data is in force: one client is seeded at the start, and tests that restore add a second after
 * making the copy.
 */
#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "scriptedsync.h"
#include "security/credentials.h"
#include "taskwait.h"
#include "ui/uitest.h"

#include "app/lockservice.h"
#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "backup/backups.h"
#include "backup/ui/backupparts.h"
#include "backup/ui/backupsscreen.h"
#include "core/delay.h"
#include "database/datafolder.h"
#include "security/securestore.h"
#include "sync/syncservice.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTest>

using namespace tz;
using namespace tz::backup;
using tz::test::settle;
using tz::test::waitUntil;

namespace {

QCoro::Task<bool> online() { co_return true; }

// Only the switch differs between the two variants: with enabled false the address and the login
// stay in the store, so a test sees sync turned off rather than never set up.
std::shared_ptr<test::MemorySecureStore> syncSettings(bool enabled = true) {
    auto store = std::make_shared<test::MemorySecureStore>();
    store->put(sync::SyncService::kUrlKey, QStringLiteral("https://dav.example/"));
    store->put(sync::SyncService::kUserKey, QStringLiteral("u"));
    store->put(sync::SyncService::kPasswordKey, QStringLiteral("p"));
    store->put(sync::SyncService::kEnabledKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    return store;
}

// Replaces whatever the file held. QVERIFY returns from this helper only, so after a failed open
// the calling test is marked as failed but still runs on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Member order matters here: home is declared first, so it is built before the services that use
// its folders and outlives them; r is declared last, so the window goes before the services its
// screens were given.
struct Fixture {
    explicit Fixture(std::shared_ptr<test::MemorySecureStore> syncStore = syncSettings()) : store(syncStore) {
        registry = std::make_unique<app::ServiceRegistry>();
        // The recording delay notes the waits asked for, which a test can read back.
        registry->provide<db::DatabaseManager>([](app::ServiceRegistry &) {
            return security::makeDatabaseManager(realFileSystem(), std::make_shared<test::RecordingDelay>());
        });
        shell::installSyncServices(*registry, [this] {
            // The sync's clock dates the copies, and the install hands it to the screen.
            auto s = std::make_shared<test::ScriptedSync>(store, &online, [] {
                return QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00"), Qt::ISODate);
            });
            // A borrowed pointer: the shared pointer returned here is what keeps the sync alive,
            // so held may be used only while the registry or the services still hold it.
            held = s.get();
            return s;
        });
        installBackupParts(*registry);
        shell::installBackupServices(*registry);
        // Asking for the services must also have built the sync by the time this line is done,
        // because held is null until the factory above has run and is dereferenced two lines
        // further on.
        services = *registry->get<BackupsServices>();
        // Changes the fixture's own copy of the services, the one open() hands to the screen, so
        // the waits of a restore end up in a recorder the tests can read.
        services.restore.delay = std::make_shared<test::RecordingDelay>();
        // The settings have to be loaded before the unlock, since the wait below asks isEnabled()
        // to know whether a start-up run is due.
        test::runTask(held->waitForSettings());
        // The screen is reached only unlocked; the start-up run follows the unlock.
        const bool unlocked = test::runTask(
            registry->get<app::LockService>()->verifyPin(QStringLiteral("4719"), *registry->get<db::ProfileRepository>()));
        // Expects one finished run with sync on and none with it off. Waiting for its end keeps
        // the start-up run from overlapping a test that counts runs or holds one. A constructor
        // cannot fail the test by itself, so trouble is only logged.
        if (!unlocked || !waitUntil([this] { return held->runs == (held->isEnabled() ? 1 : 0) && !held->isSyncing(); }))
            qWarning("not unlocked");
        // The first client, so clients() starts at 1.
        addClient(QStringLiteral("Анна"));
    }
    // Takes things down from the outside in: screens and dialogs close first and pending events
    // are worked off, then the database is closed, and only then are the services and the registry
    // that owns them let go. Closing the database later would be impossible, as services is
    // emptied.
    ~Fixture() {
        r.nav()->closeAllAboveFirst();
        settle();
        test::await(services.databases->database()->closeDatabase());
        services = {};
        registry.reset();
    }

    void addClient(const QString &name) { test::seedClient(*services.databases->database(), name); }
    // Asks the manager for its database on each call instead of keeping a handle, so after a
    // restore it counts the rows of the replacement.
    qint64 clients() {
        return test::await(services.databases->database()->run([](db::SqlExecutor &ex) -> qint64 {
            return ex.select(QStringLiteral("SELECT count(*) FROM clients")).first().at(0).intValue();
        }));
    }
    QString backupsFolder() const { return QDir(db::getAppDirectory()).filePath(QStringLiteral("backups")); }
    // A folder that does not exist yet gives an empty list, so this also works before the first
    // copy.
    QStringList backupNames() const { return QDir(backupsFolder()).entryList(QDir::Files, QDir::Name); }
    QString makeBackup(const QString &label) {
        const BackupResult made = test::runTask(services.backups.create(label));
        return made.path;
    }

    // Does not wait for the push itself but for the screen to finish loading; settle() then lets
    // the layout and remaining events catch up, so tiles can be looked up at once.
    BackupsScreen *open() {
        auto *screen = new BackupsScreen(services);
        auto pushing = r.nav()->push(screen);
        Q_UNUSED(pushing);
        if (!waitUntil([screen] { return !screen->isLoading(); }))
            qWarning("screen did not load");
        settle();
        return screen;
    }
    // The screen itself or, while one is open, the dialog above it. A pointer kept from here is of
    // use only until that content closes.
    QWidget *top() const { return r.nav()->topContent(); }
    // Searches the topmost content alone, so a button on a screen beneath a dialog is not found. A
    // missing button fails the test with its text as the message, but returns only from this
    // helper.
    void tap(const QString &text) {
        QAbstractButton *b = test::findButton(top(), text);
        QVERIFY2(b, qPrintable(text));
        b->click();
        settle();
    }
    // Empty until the first message. Afterwards it keeps the latest one, so a check may see the
    // text of an earlier step unless the test waits for the new text first.
    std::optional<app::MessageBarRecord> bar() const { return app::MessageBarHost::of(r.nav())->last(); }

    test::TempHome home;
    std::shared_ptr<test::MemorySecureStore> store;
    std::unique_ptr<app::ServiceRegistry> registry;
    test::ScriptedSync *held = nullptr;
    BackupsServices services;
    test::ShownRoot r;
};

// Counts by the start of the name, because the rest of a copy's name carries its date and time.
int count(const QStringList &names, const QString &prefix) {
    return int(std::count_if(names.begin(), names.end(), [&](const QString &n) { return n.startsWith(prefix); }));
}

} // namespace

// Each test builds its own Fixture, so no files, clients or sync runs pass from one to the next.
class BackupsScreenTest : public QObject {
    Q_OBJECT
private slots:
    void emptyViewAndRestorePoint();
    void listsTilesByDay();
    void restoreReplacesTheDatabaseWithOneInsuranceCopy();
    void refusedFilesChangeNothing();
    void restoreStopsARunningSync();
    void restoreWithoutAPasswordStore();
    void progressDialogHasAWayOut();
    void deletion();
    void importListAndExport();
    void settingsTileOpensTheScreen();
    void rescueTextsAreShownWhole();
};

void BackupsScreenTest::emptyViewAndRestorePoint() {
    Fixture f;
    BackupsScreen *screen = f.open();
    QVERIFY(screen->findChild<QWidget *>(QStringLiteral("emptyView")));
    f.tap(QStringLiteral("Создать первую копию"));
    auto *field = f.top()->findChild<QLineEdit *>();
    QVERIFY(field);
    // The blanks around the text are there to show that the description is trimmed: the file name
    // below keeps the space between the two words and loses those at the ends.
    field->insert(QStringLiteral("  Перед отпуском  "));
    f.tap(QStringLiteral("СОЗДАТЬ"));
    QVERIFY(waitUntil([&] { return f.bar() && f.bar()->text == QStringLiteral("Точка сохранения создана"); }));
    // The date and time come from the scripted clock: 2026-03-01T10:00 becomes 01-03-2026_10-00.
    QCOMPARE(f.backupNames(), QStringList{QStringLiteral("Ручной_Перед отпуском_01-03-2026_10-00.db")});
    QCOMPARE(screen->backupGroups().size(), 1);

    // Without a database file no copy can be made, and the bar says so.
    test::await(f.services.databases->database()->closeDatabase());
    // The close above comes first so that no connection of the program still holds the file when
    // it is removed.
    QVERIFY(QFile::remove(db::DatabaseFiles::in(db::getAppDirectory()).database));
    screen->findChild<QToolButton *>(QStringLiteral("createButton"))->click();
    settle();
    // Enter in the description field does what "СОЗДАТЬ" does.
    QTest::keyClick(f.top()->findChild<QLineEdit *>(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return f.bar()->text == QStringLiteral("Не удалось создать точку сохранения"); }));
    QCOMPARE(f.bar()->color, app::BarColors::error);
}

void BackupsScreenTest::listsTilesByDay() {
    Fixture f;
    const QString older = f.makeBackup(QStringLiteral("Вручную"));
    { // dated back a day
        QFile file(older);
        // QFile can set a file time only while the file is open.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The list dates this copy by its modification time. 28 February 2026 is the day before
        // the scripted 1 March, which puts it under "ВЧЕРА".
        file.setFileTime(QDateTime::fromString(QStringLiteral("2026-02-28T09:30:00"), Qt::ISODate),
                         QFileDevice::FileModificationTime);
    }
    f.makeBackup(kBeforeRestoreLabel);
    BackupsScreen *screen = f.open();
    QStringList days;
    for (QLabel *l : screen->findChildren<QLabel *>(QStringLiteral("dayLabel")))
        days << l->text();
    QCOMPARE(days, (QStringList{QStringLiteral("СЕГОДНЯ"), QStringLiteral("ВЧЕРА")}));
    QStringList titles;
    for (BackupTile *t : screen->findChildren<BackupTile *>())
        titles << t->title();
    // Newest first, and the title follows from the label the copy was made with: the
    // before-restore label gives the insurance title, the manual one the plain title.
    QCOMPARE(titles, (QStringList{QStringLiteral("СТРАХОВКА ПЕРЕД ОТКАТОМ"), QStringLiteral("РУЧНАЯ КОПИЯ")}));
}

void BackupsScreenTest::restoreReplacesTheDatabaseWithOneInsuranceCopy() {
    Fixture f;
    // The copy holds one client and the live database gets a second, so a count of 1 afterwards
    // can only come from the copy.
    const QString point = f.makeBackup(QStringLiteral("Вручную"));
    f.addClient(QStringLiteral("Борис"));
    QCOMPARE(f.clients(), 2);
    const auto before = f.services.databases->database();
    BackupsScreen *screen = f.open();
    // The start-up run is already in this number, so the test below looks for one more than it.
    const int runsBefore = f.held->runs;

    // Just one copy exists at this point, so the first tile found is the one for it.
    screen->findChild<BackupTile *>()->findChild<QToolButton *>(QStringLiteral("restoreButton"))->click();
    settle();
    QVERIFY(test::findButton(f.top(), QStringLiteral("ЗАМЕНИТЬ ДАННЫЕ")));
    f.tap(QStringLiteral("ЗАМЕНИТЬ ДАННЫЕ"));
    QVERIFY(waitUntil([&] { return f.bar() && f.bar()->text == QStringLiteral("Данные успешно восстановлены"); }));
    QCOMPARE(f.bar()->color, app::BarColors::neutral);
    QVERIFY(f.services.databases->database() != before);
    QCOMPARE(f.clients(), 1);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 1);
    QVERIFY(!QFileInfo::exists(db::DatabaseFiles::in(db::getAppDirectory()).temporary));
    // The cast holds because the fixture put a RecordingDelay there. The list must match whole:
    // one wait of 200 and no other.
    QCOMPARE(static_cast<test::RecordingDelay &>(*f.services.restore.delay).requested(), QList<int>{200});
    QVERIFY(waitUntil([&] { return f.held->runs == runsBefore + 1; })); // the sync after the restore
    QVERIFY(!f.services.restore.guard->isHeld());
    // The list has reloaded by itself: the restored copy, which is kept, and the new insurance
    // copy.
    QVERIFY(waitUntil([&] { return screen->findChildren<BackupTile *>().size() == 2; }));
    QVERIFY(QFileInfo::exists(point));
}

// The mark that makes a restore the data of every computer lives in the password store: with sync
// on, a restore that cannot leave it is refused before anything changed; with sync off there is
// no cloud to keep in step and the restore goes on.
void BackupsScreenTest::restoreWithoutAPasswordStore() {
    for (const bool syncEnabled : {true, false}) {
        Fixture f(syncSettings(syncEnabled));
        const QString point = f.makeBackup(QStringLiteral("Вручную"));
        f.addClient(QStringLiteral("Борис"));
        // Taken away only now, after the fixture has unlocked and the start-up run has read its
        // settings from the same store.
        f.store->setPasswordStoreMissing(true);
        BackupsScreen *screen = f.open();
        auto restoring = screen->restoreBackup(point);
        test::runTask(std::move(restoring));
        if (syncEnabled) {
            QVERIFY2(f.bar()->text.startsWith(QStringLiteral("Ошибка при восстановлении: Не найдено хранилище паролей")),
                     qPrintable(f.bar()->text));
            QCOMPARE(f.bar()->color, app::BarColors::error);
            QCOMPARE(f.clients(), 2);
        } else {
            QCOMPARE(f.bar()->text, QStringLiteral("Данные успешно восстановлены"));
            QCOMPARE(f.clients(), 1);
        }
        QVERIFY(!QFileInfo::exists(db::DatabaseFiles::in(db::getAppDirectory()).temporary));
        QVERIFY(!f.services.restore.guard->isHeld());
    }
}

void BackupsScreenTest::refusedFilesChangeNothing() {
    Fixture f;
    // No copy has been made in this test, so the folder is created by hand.
    QDir().mkpath(f.backupsFolder());
    // A file of zero bytes is worth its own case: SQLite opens one without complaint as an empty
    // database, so being able to open a file proves nothing.
    writeFile(QDir(f.backupsFolder()).filePath(QStringLiteral("Ручной_пусто_01-03-2026_09-00.db")), {});
    writeFile(QDir(f.backupsFolder()).filePath(QStringLiteral("Ручной_текст_01-03-2026_09-01.db")), "not a database");
    BackupsScreen *screen = f.open();
    const auto before = f.services.databases->database();
    for (const QString &name : {QStringLiteral("Ручной_пусто_01-03-2026_09-00.db"), QStringLiteral("Ручной_текст_01-03-2026_09-01.db")}) {
        // Calls the restore directly, past the confirmation dialog, and runs it to its end.
        auto restoring = screen->restoreBackup(QDir(f.backupsFolder()).filePath(name));
        test::runTask(std::move(restoring));
        QVERIFY(f.bar()->text.startsWith(QStringLiteral("Ошибка при восстановлении: ")));
        QVERIFY2(f.bar()->text.contains(QStringLiteral("не является исправной базой данных")), qPrintable(f.bar()->text));
        QCOMPARE(f.bar()->color, app::BarColors::error);
    }
    // The same handle as before, so the refused files did not even cause the database to be closed
    // and reopened.
    QCOMPARE(f.services.databases->database(), before);
    QCOMPARE(f.clients(), 1);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 0);
    QVERIFY(!QFileInfo::exists(db::DatabaseFiles::in(db::getAppDirectory()).temporary));
    QCOMPARE(f.r.nav()->topContent(), screen); // the progress dialog is closed
}

void BackupsScreenTest::restoreStopsARunningSync() {
    Fixture f;
    const QString point = f.makeBackup(QStringLiteral("Вручную"));
    f.addClient(QStringLiteral("Борис"));
    BackupsScreen *screen = f.open();
    // Keeps the scripted run from finishing, so that the restore meets a sync in progress.
    f.held->hold = true;
    auto running = f.held->performSync();
    QVERIFY(f.held->isSyncing());

    bool restored = false;
    // Wraps the restore to learn when it ends without blocking on it. The path is passed by value
    // and so lives in the coroutine's frame; the flag is passed by address and has to outlive the
    // task.
    auto restoring = [](BackupsScreen *s, QString file, bool *done) -> QCoro::Task<void> {
        co_await s->restoreBackup(file);
        *done = true;
    };
    auto task = restoring(screen, point, &restored);
    // Gives a restore that wrongly did not wait the time to show itself before the checks below.
    QTest::qWait(100);
    QVERIFY(!restored);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 0); // nothing touched yet
    QCOMPARE(f.clients(), 2);

    // The restore asked the run to stop: at its next step it ends in error and lets go.
    f.held->hold = false;
    emit f.held->release();
    QVERIFY(waitUntil([&] { return restored; }));
    // (The run that the restore starts afterwards may have ended already.)
    QVERIFY(f.held->syncLogLines().join('\n').contains(QStringLiteral("] Ошибка: ") +
                                                         sync::SyncService::kStoppedForRestoreText));
    QCOMPARE(f.bar()->text, QStringLiteral("Данные успешно восстановлены"));
    QCOMPARE(f.clients(), 1);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 1);
}

// Escape on the progress dialog calls the restore off while it waits (nothing changes, the
// dialog closes and says so); once the swap has begun it says the restore completes, and it does.
void BackupsScreenTest::progressDialogHasAWayOut() {
    Fixture f;
    const QString point = f.makeBackup(QStringLiteral("Вручную"));
    f.addClient(QStringLiteral("Борис"));
    BackupsScreen *screen = f.open();
    // Sends the key where a user's press would land: to the focused widget if it is inside the
    // dialog, otherwise to the dialog itself.
    const auto escape = [](QWidget *dialog) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && dialog->isAncestorOf(focus) ? focus : dialog, Qt::Key_Escape);
    };
    f.held->hold = true;
    auto running = f.held->performSync();
    bool done = false;
    auto restoring = [](BackupsScreen *s, QString file, bool *done) -> QCoro::Task<void> {
        co_await s->restoreBackup(file);
        *done = true;
    };
    auto task = restoring(screen, point, &done);
    settle();
    QWidget *progress = f.top();
    QCOMPARE(progress->objectName(), QStringLiteral("restoreProgress"));
    escape(progress);
    settle();
    QCOMPARE(f.r.nav()->topContent(), screen);
    QCOMPARE(f.bar()->text, kRestoreCancelledText);
    // Letting the held run go ends the wait the restore was in. The checks that follow make sure
    // the cancelled restore does not then carry on with the swap.
    f.held->hold = false;
    emit f.held->release();
    QVERIFY(waitUntil([&] { return done; }));
    QCOMPARE(f.bar()->text, kRestoreCancelledText); // and no other bar
    QCOMPARE(f.clients(), 2);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 0);
    QVERIFY(!QFileInfo::exists(db::DatabaseFiles::in(db::getAppDirectory()).temporary));
    QVERIFY(!f.services.restore.guard->isHeld());

    QString said;
    // The slot presses Escape from inside the signal, at the moment the replacement begins, and
    // reads the label at once, while the dialog is still there. With screen as the context object
    // the connection ends with the screen at the latest.
    connect(f.services.databases.get(), &db::DatabaseManager::aboutToReplace, screen, [&] {
        QWidget *dialog = f.top();
        escape(dialog);
        said = dialog->findChild<QLabel *>(QStringLiteral("restoreProgressText"))->text();
    });
    test::runTask(screen->restoreBackup(point));
    QVERIFY2(said.contains(QStringLiteral("отменить нельзя")), qPrintable(said));
    QCOMPARE(f.bar()->text, kRestoredText);
    QCOMPARE(f.clients(), 1);
    QCOMPARE(f.r.nav()->topContent(), screen);
}

void BackupsScreenTest::deletion() {
    Fixture f;
    const QString point = f.makeBackup(QStringLiteral("Вручную"));
    BackupsScreen *screen = f.open();
    BackupTile *tile = screen->findChild<BackupTile *>();
    // A fixed width makes the swipe countable: a third of 400 is about 133, and the drag from x =
    // 380 to x = 150 covers 230.
    tile->resize(400, 64);

    // A swipe past a third of the tile asks; "ОТМЕНА" puts it back.
    QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(380, 30));
    // Built by hand to describe a drag: no button caused the event, but the left one is held down
    // during it.
    QMouseEvent move(QEvent::MouseMove, QPointF(150, 30), tile->mapToGlobal(QPointF(150, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &move);
    QVERIFY(tile->offset() < -200);
    QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(150, 30));
    settle();
    QVERIFY(test::findButton(f.top(), QStringLiteral("УДАЛИТЬ")));
    f.tap(QStringLiteral("ОТМЕНА"));
    QCOMPARE(tile->offset(), 0);
    QVERIFY(QFileInfo::exists(point));

    // A deletion that fails says so.
    auto failing = screen->deleteBackupFromList(point + QStringLiteral(".missing"));
    test::runTask(std::move(failing));
    QCOMPARE(f.bar()->text, QStringLiteral("Не удалось удалить копию"));
    QCOMPARE(f.bar()->color, app::BarColors::error);

    // Emits the tile's signal directly, which leads to the same question as the swipe did.
    emit tile->deleteRequested(point);
    settle();
    f.tap(QStringLiteral("УДАЛИТЬ"));
    QVERIFY(waitUntil([&] { return f.bar()->text == QStringLiteral("Копия удалена"); }));
    QVERIFY(!QFileInfo::exists(point));
    QVERIFY(screen->backupGroups().isEmpty());
}

void BackupsScreenTest::importListAndExport() {
    Fixture f;
    BackupsScreen *screen = f.open();
    const QString downloads = backup::downloadsDirectory();
    QDir().mkpath(downloads);

    // With nothing to offer, the import ends with a bar and no dialog, so it can be run to its end
    // here.
    test::runTask(screen->importFromDownloads());
    QCOMPARE(f.bar()->text, QStringLiteral("В Загрузках не найдено файлов базы Tiderest (.db)"));

    writeFile(QDir(downloads).filePath(QStringLiteral("other.db")), "x");
    writeFile(QDir(downloads).filePath(QStringLiteral("Tiderest_broken.db")), "plain text");
    auto exporting = screen->exportRescueBackup();
    // The task finishes although its dialog is still open, so the export does not wait for the
    // button.
    test::runTask(std::move(exporting));
    QVERIFY(test::findButton(f.top(), QStringLiteral("ПОНЯТНО")));
    auto *text = f.top()->findChild<QLabel *>(QStringLiteral("exportText"));
    // The stamp is the scripted time again, 2026-03-01T10:00 written as 20260301_1000.
    QVERIFY(text->text().endsWith(QStringLiteral("Tiderest_Rescue_Backup_20260301_1000.db")));
    f.tap(QStringLiteral("ПОНЯТНО"));

    // Not run to its end, since the import stays open until a row is chosen; the test goes on with
    // the list on top.
    auto importing = screen->importFromDownloads();
    Q_UNUSED(importing);
    settle();
    QStringList rows;
    for (QAbstractButton *b : f.top()->findChildren<QAbstractButton *>(QStringLiteral("importRow")))
        rows << b->accessibleName();
    // The broken file and the copy just exported; other.db is left out by its name.
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.contains(QStringLiteral("Tiderest_broken.db")));
    QVERIFY(!rows.contains(QStringLiteral("other.db")));

    // The text file passes the name test but not the check: nothing changes.
    const auto before = f.services.databases->database();
    for (QAbstractButton *b : f.top()->findChildren<QAbstractButton *>(QStringLiteral("importRow")))
        if (b->accessibleName() == QStringLiteral("Tiderest_broken.db")) {
            b->click();
            // Leaves the loop straight after the click, which may close the dialog that owns the
            // remaining rows.
            break;
        }
    settle();
    f.tap(QStringLiteral("ЗАМЕНИТЬ ДАННЫЕ"));
    QVERIFY(waitUntil([&] { return f.bar()->text.startsWith(QStringLiteral("Ошибка при восстановлении: ")); }));
    QCOMPARE(f.services.databases->database(), before);
    QCOMPARE(count(f.backupNames(), QStringLiteral("ДО_ОТКАТА")), 0);
}

void BackupsScreenTest::settingsTileOpensTheScreen() {
    Fixture f;
    // The entry through which the settings open this screen: it takes the navigator and does the
    // push itself.
    const auto &open = f.registry->entries<app::SettingsHooks>().openBackups;
    QVERIFY(open);
    open(f.r.nav());
    settle();
    QVERIFY(qobject_cast<BackupsScreen *>(f.top()));
}

// The rescue centre's explanations wrap within their cards and the import list shows every file
// name in full.
void BackupsScreenTest::rescueTextsAreShownWhole() {
    Fixture f;
    BackupsScreen *screen = f.open();
    auto rescue = screen->showRescueCentre();
    Q_UNUSED(rescue);
    settle();
    const auto cards = f.top()->findChildren<QAbstractButton *>(QStringLiteral("rescueCard"));
    QCOMPARE(cards.size(), 2);
    for (QAbstractButton *card : cards) {
        for (QLabel *l : card->findChildren<QLabel *>()) {
            // Labels without text have no wrapped height to check.
            if (l->text().isEmpty())
                continue;
            // heightForWidth() tells how tall the text becomes when laid out at the label's actual
            // width; a smaller label would cut off its last lines.
            QVERIFY2(l->height() >= l->heightForWidth(l->width()), qPrintable(l->text()));
            // geometry() is in the coordinates of the label's parent and rect() in those of the
            // card, so the comparison counts on the labels sitting directly on the card.
            QVERIFY2(card->rect().contains(l->geometry()), qPrintable(l->text()));
        }
    }
    // Closed first, so that the import list becomes the topmost content.
    f.tap(QStringLiteral("ЗАКРЫТЬ"));

    const QString downloads = backup::downloadsDirectory();
    QDir().mkpath(downloads);
    // One byte is enough content, as listing goes by the name and the database check comes only
    // after a row is chosen. The two names stand for the two beginnings the list must accept.
    writeFile(QDir(downloads).filePath(QStringLiteral("Tiderest_Rescue_Backup_20260301_1000.db")), "x");
    writeFile(QDir(downloads).filePath(QStringLiteral("sand_therapy_copy_from_the_old_laptop_2025.db")), "x");
    auto importing = screen->importFromDownloads();
    Q_UNUSED(importing);
    settle();
    const auto rows = f.top()->findChildren<QAbstractButton *>(QStringLiteral("importRow"));
    QCOMPARE(rows.size(), 2);
    for (QAbstractButton *row : rows) {
        for (QLabel *l : row->findChildren<QLabel *>()) {
            // A label narrower than its size hint would show the file name clipped.
            if (!l->text().isEmpty())
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
        }
    }
}

// Creates a QApplication, which the widgets need, and runs the private slots in the order they are
// declared.
QTEST_MAIN(BackupsScreenTest)
#include "tst_backupsscreen.moc"
#include "moc_scriptedsync.cpp"
