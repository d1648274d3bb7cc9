// The session page on a real database: status, notes, deletion, parameters with the overlap
// check, the countdown and the reminder text.

#include "sessionpageparts.h"
#include "ui/fakepickers.h"
#include "ui/viewfixture.h"

#include "app/ui/async.h"
#include "app/ui/moneyfield.h"
#include "app/ui/widgets.h"
#include "core/money.h"
#include "core/timeofday.h"
#include "core/errors.h"
#include "database/clientrepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "schedule/notificationservice.h"
#include "sessions/sessionparameters.h"
#include "sessions/ui/sessionsparts.h"
#include "sessions/ui/sessionwidgets.h"
#include "sessions/ui/sessionworkspacescreen.h"
#include "sessions/ui/voicenotepanel.h"
#include "sync/syncservice.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

using namespace tz;
using namespace tz::sessions;

namespace {

// Gives a page real repositories, a sync service whose runs can be counted and a notification
// service that can be inspected. The time picker is a fake unless a test sets dialogPicker.
struct PageFixture : test::ViewFixture {
    PageFixture() {
        provideRepositories();
        // Sync is on; every run stops at the connectivity check, which counts the runs.
        store->set(sync::SyncService::kEnabledKey, QStringLiteral("true"));
        // The lambda holds its own reference to the counter, so the count stays valid for as long
        // as the service keeps the lambda.
        auto counter = syncRuns;
        sync = std::make_shared<sync::SyncService>(store, [counter]() -> QCoro::Task<bool> {
            ++*counter;
            co_return false;
        });
        // The service reads its settings asynchronously. Waiting here makes sure that it knows
        // sync is on before a page asks for a run.
        test::waitUntil([this] { return sync->settingsRead(); });
        // The factories return the fixture's own objects, so the page and the test look at the
        // same sync and notification services.
        registry.provide<sync::SyncService>([this](app::ServiceRegistry &) { return sync; });
        registry.provide<schedule::NotificationService>([this](app::ServiceRegistry &) { return notifications; });
    }

    // Closing the pages lets their awaited pushes complete.
    ~PageFixture() {
        // A destructor body runs before members and bases are destroyed, so the navigator and the
        // services still exist while the pages close.
        nav()->closeAllAboveFirst();
        test::settle();
    }

    // The page gets the row as it is stored at this moment. SQL that has to be part of the first
    // view must run before the call.
    SessionWorkspaceScreen *open(qint64 id) {
        SessionServices services = sessionServices(registry, repo.clock());
        // The picker is chosen when the page is built, so setting dialogPicker afterwards does not
        // affect an open page.
        services.pickers.time = dialogPicker ? dialogPicker : picker;
        auto *page = push(new SessionWorkspaceScreen(std::move(services), repo.row<db::Session>(id)));
        test::settle();
        return page;
    }
    template <class F>
    void run(F task) {
        // Starts the page's task, then turns the event loop until it has finished, so the checks
        // after run() see its result.
        bool done = false;
        // The lambda captures nothing and takes the task and the flag as parameters. Parameters
        // live in the coroutine frame, whereas captures would belong to the lambda object.
        auto wrap = [](auto t, bool *d) -> QCoro::Task<void> {
            co_await std::move(t);
            *d = true;
        };
        // A QCoro task starts at once and goes on when the returned object is dropped, so
        // completion is reported through the flag.
        wrap(task(), &done);
        QVERIFY(test::waitUntil([&] { return done; }));
        test::settle();
    }
    // Gives an empty string when no bar has been shown, so it can be polled in a wait before the
    // first message.
    QString lastText() const { return lastBar() ? lastBar()->text : QString(); }

    // The answer is an optional time, and an empty one means that the user cancelled. The lists
    // asked and rounded record what the page passed in.
    std::shared_ptr<test::FakeTimePicker> picker = std::make_shared<test::FakeTimePicker>();
    // The in-window time dialog in place of the fake, when set before the page opens.
    std::shared_ptr<app::TimePicker> dialogPicker;
    std::shared_ptr<int> syncRuns = std::make_shared<int>(0);
    std::shared_ptr<sync::SyncService> sync;
    // With no platform set, tests read the scheduled reminders and the shown notifications back
    // from the service itself.
    std::shared_ptr<schedule::NotificationService> notifications = std::make_shared<schedule::NotificationService>();
};

} // namespace

class TestSessionWorkspace : public QObject {
    Q_OBJECT
private slots:
    void arithmetic_data();
    void arithmetic();
    void durationChoices();
    void overlapRule();
    void shownClient();
    void statusChanges();
    void notesTrimmedAndSyncedOnce();
    void saveButtonsRingWhileSaving();
    void deletion();
    void savesToADeletedSession();
    void followsItsRecord();
    void archivedMeanwhileWritesNothing();
    void pickerSnapsAndCancels();
    void pickerShowsTheStoredQuarter();
    void parametersConflictFlow();
    void refusedCostWritesNothing();
    void wheelOverDurationScrollsThePage();
    void blockedDayAndMidnight();
    void reminderReissuedForPlanned();
    void exactAlarmRefusalAsksForPermission();
    void countdownByTicks();
    void clientReminderOnClipboard();
    void reminderCopyAfterPageClosed();
};

// One table serves three functions. The kind picks the function, and results are compared as text
// so that a refusal fits into the same column.
void TestSessionWorkspace::arithmetic_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // snap: the picked time; cost: field text, "refused" when it gives no amount.
    QTest::newRow("10:05") << "snap" << "10:05" << "10:00";
    QTest::newRow("10:08") << "snap" << "10:08" << "10:15";
    // 52 minutes are 7 away from 45 and 8 away from 60, so the time goes down. One minute later it
    // goes up and carries into the next hour.
    QTest::newRow("10:52") << "snap" << "10:52" << "10:45";
    QTest::newRow("10:53") << "snap" << "10:53" << "11:00";
    // The minutes round up to a full hour, but the hour does not pass 23, so the time stays on the
    // same day as 23:00.
    QTest::newRow("23:55") << "snap" << "23:55" << "23:00";
    // Blank text is an amount of zero, while text with letters gives no amount at all. The two
    // must not be confused.
    QTest::newRow("cost blank") << "cost" << "  " << "0";
    QTest::newRow("cost letters") << "cost" << "12a" << "refused";
    QTest::newRow("cost trimmed") << "cost" << " 3500 " << "3500";
    // Minutes are not split into hours: 7200 / 60 = 120, so the minute part may have three digits.
    QTest::newRow("timer 7200") << "timer" << "7200" << "120:00";
    QTest::newRow("timer 65") << "timer" << "65" << "01:05";
}

void TestSessionWorkspace::arithmetic() {
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString got;
    // Each kind calls its own function. For a cost the optional is tested first, because a refused
    // text has no value to print.
    if (kind == "snap")
        got = snapToQuarterHour(QTime::fromString(input, "HH:mm")).toString("HH:mm");
    else if (kind == "cost")
        got = parseMoney(input) ? QString::number(*parseMoney(input)) : QStringLiteral("refused");
    else
        got = formatTimer(input.toInt());
    QCOMPARE(got, expected);
}

void TestSessionWorkspace::durationChoices() {
    // 40 is not one of the usual nine lengths, so it is added at its place in the order and the
    // list has ten entries. 50 is already among them, so nothing is added.
    QCOMPARE(timerDurationChoices(40), (QList<int>{1, 30, 40, 45, 50, 55, 60, 75, 90, 120}));
    QCOMPARE(timerDurationChoices(50).size(), 9);
    QCOMPARE(durationLabel(1), QStringLiteral("1 мин (ТЕСТ)"));
}

void TestSessionWorkspace::overlapRule() {
    // Touching intervals never overlap; an end not after its start lies on the next day.
    QVERIFY(!timesOverlap("10:45", "11:35", "10:00", "10:45"));
    // The session at 10:30 starts 15 minutes before the other one ends.
    QVERIFY(timesOverlap("10:30", "11:20", "10:00", "10:45"));
    // In minutes of the first day these are 1410 to 1460 and 1380 to 1430, so they share 1410 to
    // 1430. Without the shift to the next day the first would end before it starts.
    QVERIFY(timesOverlap("23:30", "00:20", "23:00", "23:50"));
    // The early interval runs from minute 20 to 60, the late one from 1410 to 1460. The equal
    // clock time 00:20 belongs to two different days.
    QVERIFY(!timesOverlap("00:20", "01:00", "23:30", "00:20"));
}

void TestSessionWorkspace::shownClient() {
    PageFixture f;
    // The bracketed name is what is stored. The page shows its own wording in its place and adds
    // the identification banner.
    const qint64 express = f.repo.client(QStringLiteral("[ЭКСПРЕСС-ЗАПИСЬ]"), "IN_PROGRESS", true);
    auto *page = f.open(f.repo.session(express));
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(page)->text() == QStringLiteral("Безымянный сеанс"); }));
    QVERIFY(test::identificationBanner(page)->isVisible());
    // The voice note card stands in its slot, working on the page's notes field.
    auto *voice = page->findChild<VoiceNotePanel *>();
    QVERIFY(voice && voice->isVisible());
    QVERIFY(voice->findChild<QPushButton *>("startRecording")->isVisible());
    // An archived client without a stored name.
    const qint64 gone = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(gone);
    // The session is created first and the client archived after it, so the page finds a session
    // whose client is marked deleted.
    f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(gone));
    auto *second = f.open(id);
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(second)->text() == QStringLiteral("Клиент удален"); }));
    QVERIFY(!test::identificationBanner(second)->isVisible());
    // The session was stored without times, and the page then offers 12:00 as the start.
    QCOMPARE(second->selectedStartTime(), QStringLiteral("12:00"));
    // Every change of the page reads the client again: a restored and renamed client shows.
    f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 0, full_name = 'Вера' WHERE id = %1").arg(gone));
    // The duration is changed just to make the page read its client again. The new name arrives
    // asynchronously, so the next line waits for it.
    second->setSelectedDuration(30);
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(second)->text() == QStringLiteral("Вера"); }));
}

void TestSessionWorkspace::statusChanges() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
    // The 'x' is a marker that a real time stamp would overwrite. If it is still there after a
    // call, the row was not updated.
    f.repo.sql(QStringLiteral("UPDATE sessions SET is_conflicted = 1, updated_at = 'x' WHERE id = %1").arg(id));
    auto *page = f.open(id);
    QVERIFY(test::conflictWarning(page)->isVisible());
    auto &notes = *f.notifications;
    // A reminder is registered by hand so that its removal can be seen after the status changes to
    // completed.
    notes.scheduleSessionReminder(id, QDateTime::currentDateTime(), "r");

    // The same code writes nothing.
    f.run([&] { return page->updateSessionStatus("PLANNED"); });
    QCOMPARE(f.repo.row<db::Session>(id).updatedAt, QStringLiteral("x"));

    // Completed keeps the flag and cancels the reminder.
    f.run([&] { return page->updateSessionStatus("COMPLETED"); });
    QCOMPARE(f.repo.row<db::Session>(id).status, QStringLiteral("COMPLETED"));
    QCOMPARE(f.repo.row<db::Session>(id).isConflicted, 1);
    QVERIFY(test::conflictWarning(page)->isVisible());
    // The reminder is checked with a wait, as its removal need not be finished when the row has
    // been written.
    QVERIFY(test::waitUntil([&] { return !notes.scheduledReminders().contains(id); }));

    // Cancelled clears the flag.
    f.run([&] { return page->updateSessionStatus("CANCELED"); });
    QCOMPARE(f.repo.row<db::Session>(id).isConflicted, 0);
    QVERIFY(!test::conflictWarning(page)->isVisible());
    // None of the status changes above started a sync run.
    QCOMPARE(*f.syncRuns, 0);
}

void TestSessionWorkspace::notesTrimmedAndSyncedOnce() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c);
    // An old summary is stored first, because saving new notes has to clear it.
    f.repo.sql(QStringLiteral("UPDATE sessions SET ai_summary = 'старое' WHERE id = %1").arg(id));
    auto *page = f.open(id);
    test::notesField(page)->setPlainText("  Башня у края  \n");
    QTest::mouseClick(page->findChild<QPushButton *>("saveNotes"), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastText() == QStringLiteral("Примечания сохранены"); }));
    const db::Session row = f.repo.row<db::Session>(id);
    QCOMPARE(row.therapyNotes, std::optional<QString>("Башня у края"));
    QVERIFY(!row.aiSummary);
    // The row gets the trimmed text, but the field keeps what was typed, spaces and line break
    // included.
    QCOMPARE(test::notesField(page)->toPlainText(), QStringLiteral("  Башня у края  \n"));
    // The run starts in the background after the save, so it is waited for. The count of one is
    // checked again after the failed save below.
    QVERIFY(test::waitUntil([&] { return *f.syncRuns == 1; }));
    QVERIFY(!page->isSavingNotes());

    // A failed write: the error and no sync.
    f.repo.sql(QStringLiteral("CREATE TRIGGER no_notes BEFORE UPDATE ON sessions BEGIN "
                              "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    f.run([&] { return page->saveSessionNotes(); });
    QVERIFY(f.lastText().startsWith(QStringLiteral("Ошибка сохранения: ")));
    QCOMPARE(*f.syncRuns, 1);
}

void TestSessionWorkspace::saveButtonsRingWhileSaving() {
    // While the database holds the write, the button is disabled with a 12 x 12 ring in place
    // of its icon; both come back when the save ends.
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    auto *page = f.open(f.repo.session(c, {.start = "10:00", .end = "10:50"}));
    // Both buttons follow the same rule, so they go through one loop with the text each has to
    // show at rest.
    const QList<std::pair<BusyTextButton *, QString>> buttons{{test::saveNotesButton(page), "Сохранить"},
                                                              {test::saveParametersButton(page), "Обновить"}};
    for (const auto &[button, text] : buttons) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->ring()->isVisible());
        // The semaphore starts at zero, so a job that acquires it blocks until someone releases
        // it. It is shared because the job may still use it after this pass of the loop.
        auto gate = std::make_shared<QSemaphore>();
        // A failed check returns from the test early. The guard then releases the gate, otherwise
        // the database would stay blocked and closing the fixture would hang.
        auto held = qScopeGuard([gate] { gate->release(); });
        // The waiting job occupies the database, so the save queues behind it and the busy state
        // lasts long enough to be checked.
        f.repo.db->run([gate](db::SqlExecutor &) { gate->acquire(); });
        QTest::mouseClick(button, Qt::LeftButton);
        // The button turns busy within the click itself, before the event loop runs again, so a
        // second click cannot start another save.
        QVERIFY(button->isBusy() && !button->isEnabled());
        QVERIFY(button->ring()->isVisible() && button->ring()->isSpinning());
        QCOMPARE(button->ring()->size(), QSize(12, 12));
        // The guard is switched off before the release by hand, so the gate is released once.
        held.dismiss();
        gate->release();
        QVERIFY(test::waitUntil([&] { return button->isEnabled(); }));
        QVERIFY(!button->ring()->isVisible());
    }
    QVERIFY(!page->isSavingNotes() && !page->isSavingParameters());
}

void TestSessionWorkspace::deletion() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c);
    f.repo.image(id);
    auto *page = f.open(id);
    // A QPointer turns null when the page object is destroyed, which is how the test later sees
    // that the page is gone.
    QPointer<SessionWorkspaceScreen> guard(page);
    // Looks at the kind of the uppermost route, so it tells an open dialog from the page below it.
    const auto topDialog = [&] { return f.nav()->kindAt(f.nav()->depth() - 1) == app::RouteKind::Dialog; };

    // "Отмена", then a tap outside: nothing is written.
    for (bool outside : {false, true}) {
        QTest::mouseClick(page->findChild<QToolButton *>("deleteAction"), Qt::LeftButton);
        QVERIFY(test::waitUntil(topDialog));
        if (outside)
            f.nav()->pop();
        else
            test::findButton(f.nav()->topContent(), QStringLiteral("Отмена"))->click();
        test::settle();
        QCOMPARE(f.repo.row<db::Session>(id).isDeleted, false);
    }

    QTest::mouseClick(page->findChild<QToolButton *>("deleteAction"), Qt::LeftButton);
    QVERIFY(test::waitUntil(topDialog));
    test::findButton(f.nav()->topContent(), QStringLiteral("Удалить"))->click();
    QVERIFY(test::waitUntil([&] { return f.lastText() == QStringLiteral("Сеанс успешно удален"); }));
    // After the message the page closes itself, and its object is destroyed a little later.
    QVERIFY(test::waitUntil([&] { return !guard; }));
    QCOMPARE(f.repo.row<db::Session>(id).isDeleted, true);
    QCOMPARE(f.repo.row<db::Session>(id).deletionReason, std::optional<QString>("MANUAL"));
    // The session's image is marked deleted along with it, so no live image row is left.
    QCOMPARE(f.repo.count("SELECT COUNT(*) FROM images WHERE is_deleted = 0"), 0);
}

void TestSessionWorkspace::savesToADeletedSession() {
    // The session is deleted elsewhere (another page, a sync) while this page is open: the page
    // says so, no save reports success, and the hidden row keeps what it had.
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "10:00", .end = "10:50", .notes = "было"});
    auto *page = f.open(id);
    QPointer<SessionWorkspaceScreen> guard(page);
    // The notice exists from the start and is hidden while the session is live, so it can be
    // looked up before the deletion.
    auto *gone = tz::test::child<QWidget>(page, "sessionGone");
    QVERIFY(!gone->isVisible());
    f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1, deletion_reason = 'MANUAL' WHERE id = %1").arg(id));
    const QString goneText = QStringLiteral("Этот сеанс удален. Изменения на странице больше не сохраняются.");
    // The page learns of the deletion by itself, without being reopened or touched.
    QVERIFY(test::waitUntil([&] { return gone->isVisible(); }));
    QCOMPARE(tz::test::child<QLabel>(page, "sessionGoneText")->text(), goneText);
    QVERIFY(!test::saveNotesButton(page)->isEnabled() && !test::saveParametersButton(page)->isEnabled());
    QVERIFY(!page->findChild<QToolButton *>("deleteAction")->isEnabled());
    QVERIFY(!page->findChild<QPushButton *>("status_COMPLETED")->isEnabled());
    // The row is copied once the page has reacted. Each refused action is compared with this copy,
    // so a change of any column would show.
    const db::Session hidden = f.repo.row<db::Session>(id);
    // Run after each attempt: the last bar has to carry the notice's text in the error colour, and
    // the row has to be unchanged.
    const auto refused = [&] {
        QCOMPARE(f.lastText(), goneText);
        QCOMPARE(f.lastBar()->color, app::BarColors::error);
        QCOMPARE(f.repo.row<db::Session>(id), hidden);
    };

    test::notesField(page)->setPlainText(QStringLiteral("новые заметки"));
    // The buttons are disabled by now, so the methods are called directly. The refusal has to hold
    // in the methods too, not just in the buttons.
    f.run([&] { return page->saveSessionNotes(); });
    refused();
    QCOMPARE(*f.syncRuns, 0);

    test::costField(page)->setText(QStringLiteral("5000"));
    f.run([&] { return page->saveSessionParameters(); });
    refused();
    QVERIFY(!page->isSavingParameters());

    f.run([&] { return page->updateSessionStatus("COMPLETED"); });
    refused();
    f.run([&] { return page->confirmAndDeleteSession(); });
    refused();
    // The refused deletion did not close the page either.
    QVERIFY(guard);

    // A write sent before the page heard of the deletion matches no live row: the repository's
    // refusal is the bar, never a success.
    db::ScheduleRepository schedule(f.repo.db);
    // This call goes past the page to the repository, whose update finds no row that is not
    // deleted and throws.
    QVERIFY_THROWS_EXCEPTION(NotFoundError,
                             test::await(schedule.updateSessionFields(id, {.sessionCost = qint64(5000)})));
    QCOMPARE(f.repo.row<db::Session>(id), hidden);
}

void TestSessionWorkspace::followsItsRecord() {
    // Another repository on the live handle stands in for a merge: it moves the start, sets the
    // cost, writes notes and renames the client while the page is open.
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
    auto *page = f.open(id);
    // These repositories share the page's database handle, so their writes are announced to the
    // page as its own would be.
    db::ScheduleRepository elsewhere(f.repo.db);
    db::SessionRepository sessionsElsewhere(f.repo.db);
    db::ClientRepository clientsElsewhere(f.repo.db);
    test::await(elsewhere.updateSessionFields(
        id, {.startTime = QStringLiteral("11:00"), .endTime = QStringLiteral("11:50"), .sessionCost = qint64(3500)}));
    test::await(sessionsElsewhere.updateTherapyNotes(id, QStringLiteral("Построила мост через реку")));
    test::await(clientsElsewhere.updateClientColumns(c, {.fullName = QStringLiteral("Анна Петрова")}));
    QVERIFY(test::waitUntil([&] { return page->selectedStartTime() == QStringLiteral("11:00"); }));
    QVERIFY(test::waitUntil([&] { return test::clientNameLabel(page)->text() == QStringLiteral("Анна Петрова"); }));
    QCOMPARE(test::costInput(page)->value(), 3500);
    QCOMPARE(tz::test::child<QPushButton>(page, "startBox")->text(), QStringLiteral("11:00"));
    QCOMPARE(test::notesField(page)->toPlainText(), QStringLiteral("Построила мост через реку"));
    // The moved session runs from 11:00 to 11:50, so the countdown stands at 50 * 60 = 3000
    // seconds.
    QCOMPARE(page->remainingSeconds(), 50 * 60);
    // A voice note recorded on the other computer shows in the voice card.
    test::await(sessionsElsewhere.updateVoiceNote(id, QStringLiteral("Рассказала про сон"),
                                                  QStringLiteral("voice_notes/session_1_5.m4a"), 0));
    auto *voice = page->findChild<VoiceNotePanel *>();
    QVERIFY(test::waitUntil([&] { return voice->transcript() == std::optional<QString>("Рассказала про сон"); }));
    QCOMPARE(voice->voicePath(), std::optional<QString>("voice_notes/session_1_5.m4a"));

    // "Обновить" after changing only the duration keeps what came from elsewhere.
    page->setSelectedDuration(30);
    QTest::mouseClick(test::saveParametersButton(page), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastText() == QStringLiteral("Параметры сеанса успешно обновлены"); }));
    db::Session row = f.repo.row<db::Session>(id);
    QCOMPARE(row.startTime, std::optional<QString>("11:00"));
    QCOMPARE(row.endTime, std::optional<QString>("11:30"));
    QCOMPARE(row.durationMinutes, 30);
    QCOMPARE(row.sessionCost, 3500);
    QCOMPARE(row.therapyNotes, std::optional<QString>("Построила мост через реку"));

    // What the user changed on the page stays while the row changes under it, and is what a
    // save writes; the other side's status shows.
    test::costField(page)->setText(QStringLiteral("4000"));
    test::notesField(page)->setPlainText(QStringLiteral("Мост и отец"));
    test::await(elsewhere.updateSessionFields(id, {.startTime = QStringLiteral("12:00"),
                                                   .endTime = QStringLiteral("12:30"),
                                                   .sessionCost = qint64(3600),
                                                   .status = QStringLiteral("COMPLETED")}));
    test::await(sessionsElsewhere.updateTherapyNotes(id, QStringLiteral("Чужая правка")));
    // The new status is the sign that the page has taken over the changed row. The fields are
    // compared after that.
    QVERIFY(test::waitUntil([&] { return page->selectedStatus() == QStringLiteral("COMPLETED"); }));
    // Each field is handled by itself: the untouched start follows the row to 12:00, while the
    // edited cost and notes keep the user's text.
    QCOMPARE(page->selectedStartTime(), QStringLiteral("12:00"));
    QCOMPARE(test::costInput(page)->value(), 4000);
    QCOMPARE(test::notesField(page)->toPlainText(), QStringLiteral("Мост и отец"));
    f.run([&] { return page->saveSessionParameters(); });
    row = f.repo.row<db::Session>(id);
    QCOMPARE(row.sessionCost, 4000);
    QCOMPARE(row.startTime, std::optional<QString>("12:00"));
    QCOMPARE(row.status, QStringLiteral("COMPLETED"));
    // Saving the parameters does not write the notes. The other side's text stays in the row
    // although the field shows something else.
    QCOMPARE(row.therapyNotes, std::optional<QString>("Чужая правка"));
}

void TestSessionWorkspace::archivedMeanwhileWritesNothing() {
    // The client is archived elsewhere: the planned session goes with it, and the page says so.
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
    auto *page = f.open(id);
    db::ClientRepository elsewhere(f.repo.db);
    // The archive call also cancels the planned session. The page then shows a text of its own for
    // this case, different from the one for a deleted session.
    test::await(elsewhere.archiveClient(c, QStringLiteral("Анна"), QStringLiteral("переезд")));
    auto *text = tz::test::child<QLabel>(page, "sessionGoneText");
    QVERIFY(test::waitUntil([&] { return text->isVisible(); }));
    QCOMPARE(text->text(), QStringLiteral("Клиент перенесен в архив, сеанс отменен. Изменения на странице больше не "
                                          "сохраняются."));
    QCOMPARE(test::clientNameLabel(page)->text(), QStringLiteral("Клиент удален"));
    // The copy is taken after the archiving, so the comparison below shows that the save added
    // nothing to it.
    const db::Session archived = f.repo.row<db::Session>(id);
    // The duration can still be chosen on the page, but the save that follows is refused and the
    // bar repeats the notice.
    page->setSelectedDuration(30);
    f.run([&] { return page->saveSessionParameters(); });
    QCOMPARE(f.repo.row<db::Session>(id), archived);
    QCOMPARE(f.lastText(), text->text());
    // Restored elsewhere: the page writes again.
    test::await(elsewhere.restoreClient(c));
    // The notice disappears once the page has seen the restored client. Saving before that would
    // be refused again.
    QVERIFY(test::waitUntil([&] { return !text->isVisible(); }));
    f.run([&] { return page->saveSessionParameters(); });
    // The 30 minutes chosen while the client was archived were kept on the page and are written
    // now.
    QCOMPARE(f.repo.row<db::Session>(id).durationMinutes, 30);
}

void TestSessionWorkspace::pickerSnapsAndCancels() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    auto *page = f.open(f.repo.session(c, {.start = "09:30", .end = "10:20"}));
    // 53 minutes are nearer to 60 than to 45, so the picked time becomes 11:00.
    f.picker->answer = QTime(10, 53);
    f.run([&] { return page->pickSessionStartTime(); });
    // The picker opened at the start the page had at that moment, the stored 09:30.
    QCOMPARE(f.picker->asked.last(), QTime(9, 30));
    QVERIFY(f.picker->rounded.last()); // the picker is told that the start is rounded
    QCOMPARE(page->selectedStartTime(), QStringLiteral("11:00"));
    // With no answer the picker counts as cancelled, and the start chosen before has to stay.
    f.picker->answer.reset();
    f.run([&] { return page->pickSessionStartTime(); });
    QCOMPARE(page->selectedStartTime(), QStringLiteral("11:00"));
}

// The time dialog shows the quarter hour that will be stored while the minutes are typed, and
// gives that time, by Enter as by "ОК".
void TestSessionWorkspace::pickerShowsTheStoredQuarter() {
    PageFixture f;
    // The real dialog is set before open(), since the page receives its picker there.
    f.dialogPicker = std::make_shared<app::DialogTimePicker>();
    // Widgets take the keyboard focus only in an active window, and this test types into whatever
    // has the focus.
    QApplication::setActiveWindow(&f.shown.root);
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    auto *page = f.open(f.repo.session(c, {.start = "09:30", .end = "10:20"}));
    auto *start = test::child<QPushButton>(page, "startBox");
    start->click();
    test::settle();
    QWidget *panel = f.nav()->topContent();
    // The keys go to the focused widget, so typing has to wait until the hour box has received the
    // focus.
    QVERIFY(test::waitUntil([&] { return test::child<QSpinBox>(panel, "hourBox")->hasFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), "13");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "05");
    // The minute box keeps the typed 05. Rounding shows in the separate label, so the user's
    // typing is not changed under the cursor.
    QCOMPARE(test::child<QSpinBox>(panel, "minuteBox")->text(), QStringLiteral("05"));
    QVERIFY(test::child<QLabel>(panel, "storedTime")->text().contains(QStringLiteral("13:00")));
    // The old minutes are selected so that the next keys replace them. 13:10 is 5 minutes from
    // 13:15 and 10 from 13:00, so it goes up.
    test::child<QSpinBox>(panel, "minuteBox")->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "10");
    QVERIFY(test::child<QLabel>(panel, "storedTime")->text().contains(QStringLiteral("13:15")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The dialog closes asynchronously. The page gets the rounded 13:15 and not the typed 13:10.
    QVERIFY(test::waitUntil([&] { return page->selectedStartTime() == QStringLiteral("13:15"); }));
    QCOMPARE(start->text(), QStringLiteral("13:15"));
}

// A cost that is not whole roubles is said under the field; nothing is stored, no bar says so.
void TestSessionWorkspace::refusedCostWritesNothing() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "15:00", .end = "15:50"});
    auto *page = f.open(id);
    const db::Session before = f.repo.row<db::Session>(id);
    // A new start is picked as well, to show that a refused cost holds back the whole save and not
    // just the cost.
    f.picker->answer = QTime(16, 0);
    f.run([&] { return page->pickSessionStartTime(); });
    // A minus sign, kopecks and a currency sign are refused alike. Each pass checks that the row
    // is unchanged and that the save has ended.
    for (const QString typed : {QStringLiteral("-500"), QStringLiteral("3000.50"), QStringLiteral("3000₽")}) {
        test::costField(page)->setText(typed);
        f.run([&] { return page->saveSessionParameters(); });
        QCOMPARE(f.repo.row<db::Session>(id), before);
        QCOMPARE(test::costInput(page)->errorText(), moneyInputError());
        QVERIFY(tz::test::child<QLabel>(test::costInput(page), "moneyError")->isVisible());
        QVERIFY(!page->isSavingParameters());
        QVERIFY(!f.lastBar());
    }
    test::costField(page)->setText("3 500");
    // The message under the field goes away as soon as the text is changed, before the next save.
    QVERIFY(tz::test::child<QLabel>(test::costInput(page), "moneyError")->isHidden());
    f.run([&] { return page->saveSessionParameters(); });
    const db::Session after = f.repo.row<db::Session>(id);
    QCOMPARE(after.sessionCost, 3500);
    // The start picked at the beginning was kept on the page through the refusals and is stored
    // with the first accepted cost.
    QCOMPARE(after.startTime, std::optional<QString>("16:00"));
    QCOMPARE(f.lastText(), QStringLiteral("Параметры сеанса успешно обновлены"));
}

// Scrolling the page over the duration box leaves the duration (and the countdown) alone.
void TestSessionWorkspace::wheelOverDurationScrollsThePage() {
    PageFixture f;
    // The window is low so that the page is taller than its view. Otherwise there would be nothing
    // to scroll and the check below would fail.
    f.shown.root.resize(800, 420);
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.status = "PLANNED", .start = "15:00", .end = "15:50"});
    auto *page = f.open(id);
    QComboBox *box = test::durationBox(page);
    const int duration = page->selectedDuration();
    const int scrolled = test::pageScroll(box);
    test::turnWheel(box);
    // The box, the page's value and the countdown are compared separately, because a turned wheel
    // could change one of them without the others.
    QCOMPARE(page->selectedDuration(), duration);
    QCOMPARE(box->currentData().toInt(), duration);
    QCOMPARE(page->remainingSeconds(), duration * 60);
    // The wheel event was not lost: it went on to the page, which has moved down.
    QVERIFY(test::pageScroll(box) > scrolled);
    // With the keyboard on it the wheel chooses, as the arrows would; still nothing is stored.
    QVERIFY(test::focusOn(box));
    test::turnWheel(box);
    QVERIFY(page->selectedDuration() != duration);
    // Choosing a duration changes the page alone. The row is written by the save button.
    QCOMPARE(f.repo.row<db::Session>(id).durationMinutes, duration);
}

void TestSessionWorkspace::parametersConflictFlow() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    // The other sessions of the day cover three cases: one that can conflict, one cancelled and
    // one without times. The last two must not count.
    f.repo.session(c, {.status = "COMPLETED", .start = "10:00", .end = "10:45"});
    f.repo.session(c, {.status = "CANCELED", .start = "11:00", .end = "12:00"});
    f.repo.session(c, {.status = "COMPLETED"}); // no times
    const qint64 id = f.repo.session(c, {.status = "COMPLETED", .start = "15:00", .end = "15:50"});
    auto *page = f.open(id);

    f.picker->answer = QTime(10, 30);
    // The start becomes 10:30 and the duration stays 50 minutes, so the session ends at 11:20 and
    // meets the one from 10:00 to 10:45 for 15 minutes.
    f.run([&] { return page->pickSessionStartTime(); });
    test::costField(page)->setText(" 3000 ");
    f.run([&] { return page->saveSessionParameters(); });
    db::Session row = f.repo.row<db::Session>(id);
    QCOMPARE(row.startTime, std::optional<QString>("10:30"));
    QCOMPARE(row.endTime, std::optional<QString>("11:20"));
    QCOMPARE(row.sessionCost, 3000);
    // A conflict does not stop the save. The new times are stored together with the flag, and the
    // message mentions it.
    QCOMPARE(row.isConflicted, 1);
    QVERIFY(test::conflictWarning(page)->isVisible());
    QCOMPARE(f.lastText(), QStringLiteral("Параметры сохранены (Обнаружен конфликт времени)"));

    // Touching the other session, and overlapping only the cancelled one: no conflict; itself never counts.
    f.picker->answer = QTime(10, 45);
    f.run([&] { return page->pickSessionStartTime(); });
    // Now the session runs from 10:45 to 11:35. It starts where the first one ends and overlaps
    // the cancelled one from 11:00, so the flag is cleared again.
    f.run([&] { return page->saveSessionParameters(); });
    QCOMPARE(f.repo.row<db::Session>(id).isConflicted, 0);
    QVERIFY(!test::conflictWarning(page)->isVisible());
    QCOMPARE(f.lastText(), QStringLiteral("Параметры сеанса успешно обновлены"));
    // Saves that succeed start no sync run here, and a completed session gets no reminder.
    QCOMPARE(*f.syncRuns, 0);
    QVERIFY(f.notifications->scheduledReminders().isEmpty());

    // A failed write: error, a sync run, the flag as it was.
    f.repo.sql(QStringLiteral("CREATE TRIGGER no_writes BEFORE UPDATE ON sessions BEGIN "
                              "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    test::costField(page)->setText("3200");
    f.run([&] { return page->saveSessionParameters(); });
    QVERIFY(f.lastText().startsWith(QStringLiteral("Ошибка сохранения: ")));
    // The failed write starts a run where the two successful saves did not, which is why the
    // counter goes from 0 to 1 here.
    QVERIFY(test::waitUntil([&] { return *f.syncRuns == 1; }));
    QVERIFY(!page->isSavingParameters());
}

void TestSessionWorkspace::blockedDayAndMidnight() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    db::ScheduleRepository schedule(f.repo.db);
    const qint64 late = f.repo.session(c, {.date = "2024-06-01", .start = "23:00", .end = "23:50"});
    const qint64 id = f.repo.session(c, {.date = "2024-06-01", .start = "09:00", .end = "09:50"});
    // The asked time passes midnight and shares 23:30 to 23:50 with the late session. The last
    // argument names the session to leave out, here the morning one.
    QVERIFY(test::await(schedule.isSlotTaken("2024-06-01", "23:30", "00:20", id)));
    // With the late session itself left out nothing else is in the way, so a session does not
    // conflict with its own old time.
    QVERIFY(!test::await(schedule.isSlotTaken("2024-06-01", "23:30", "00:20", late)));
    // The asked time ends at 23:00, exactly where the late session begins, and touching is not a
    // conflict.
    QVERIFY(!test::await(schedule.isSlotTaken("2024-06-01", "22:10", "23:00", id)));

    const qint64 free = f.repo.session(c, {.date = "2024-06-02", .start = "09:00", .end = "09:50"});
    // The second day has no other session. The flag set by the save can therefore only come from
    // the blocked day.
    test::await(schedule.upsertException(db::ScheduleExceptionsCompanion{.date = QString("2024-06-02"),
                                                                         .isBlocked = qint64(1)}));
    auto *page = f.open(free);
    f.run([&] { return page->saveSessionParameters(); });
    QCOMPARE(f.repo.row<db::Session>(free).isConflicted, 1);
}

void TestSessionWorkspace::reminderReissuedForPlanned() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    // The profile is row 1, and replacing it makes the insert work whether or not the row is there
    // already.
    f.repo.sql("INSERT OR REPLACE INTO therapist_profile (id, full_name, updated_at) VALUES (1, 'Ирина', 'x')");
    const qint64 id = f.repo.session(c, {.date = "2024-06-01", .status = "PLANNED", .start = "10:00", .end = "10:50"});
    auto *page = f.open(id);
    // Nothing on the page was changed. A planned session gets its reminder from the save all the
    // same.
    f.run([&] { return page->saveSessionParameters(); });
    const auto reminders = f.notifications->scheduledReminders();
    QVERIFY(reminders.contains(id));
    QCOMPARE(reminders[id].text, QStringLiteral("Сеанс с клиентом Анна начнется через 60 мин."));
    // The reminder is due 60 minutes before the 10:00 start, so at 09:00, which matches the number
    // in the text.
    QCOMPARE(reminders[id].time, QDateTime(QDate(2024, 6, 1), QTime(9, 0)));
}

namespace {
// A platform that refuses exact alarms until permission is asked for.
class RefusingPlatform : public schedule::NotificationPlatform {
public:
    void scheduleExact(qint64, const QDateTime &, const QString &) override {
        // The page has to recognise this code and offer the permission dialog in place of an
        // ordinary error message.
        throw PlatformException(QStringLiteral("exact_alarms_not_permitted"), QStringLiteral("no permission"));
    }
    bool requestExactAlarmPermission() override {
        // Requests are counted so that a test can tell a cancelled dialog from a confirmed one.
        // The answer is a refusal.
        ++asked;
        return false;
    }
    int asked = 0;
};
} // namespace

void TestSessionWorkspace::exactAlarmRefusalAsksForPermission() {
    PageFixture f;
    auto platform = std::make_shared<RefusingPlatform>();
    // The platform is exchanged before the page opens, so the first reminder the page schedules
    // already meets the refusal.
    f.notifications->setPlatform(platform);
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    f.repo.sql("INSERT OR REPLACE INTO therapist_profile (id, full_name, updated_at) VALUES (1, 'Ирина', 'x')");
    const qint64 id = f.repo.session(c, {.date = "2024-06-01", .status = "PLANNED", .start = "10:00", .end = "10:50"});
    auto *page = f.open(id);
    // The number of messages so far is kept, because the refusal has to be reported by the dialog
    // and add no bar.
    const int barsBefore = f.shown.root.messageBars()->history().size();
    const auto topDialog = [&] { return f.nav()->kindAt(f.nav()->depth() - 1) == app::RouteKind::Dialog; };

    // "Отмена": the dialog closes, permission is not asked for.
    f.run([&] { return page->saveSessionParameters(); });
    QVERIFY(test::waitUntil(topDialog));
    const auto labels = f.nav()->topContent()->findChildren<QLabel *>();
    // The dialog is recognised by its title among the labels, which shows that it is not some
    // other dialog.
    QVERIFY(std::any_of(labels.begin(), labels.end(),
                        [](QLabel *l) { return l->text() == QStringLiteral("Разрешение на уведомления"); }));
    QCOMPARE(f.shown.root.messageBars()->history().size(), barsBefore); // the dialog and nothing else
    // The refused reminder starts a sync run, as a failed write does, and the save is over
    // although the dialog is still open.
    QVERIFY(test::waitUntil([&] { return *f.syncRuns == 1; }));
    QVERIFY(!page->isSavingParameters());
    test::findButton(f.nav()->topContent(), QStringLiteral("Отмена"))->click();
    QVERIFY(test::waitUntil([&] { return !topDialog(); }));
    QCOMPARE(platform->asked, 0);

    // "Настроить" asks the platform, whatever it answers.
    f.run([&] { return page->saveSessionParameters(); });
    QVERIFY(test::waitUntil(topDialog));
    test::findButton(f.nav()->topContent(), QStringLiteral("Настроить"))->click();
    QVERIFY(test::waitUntil([&] { return platform->asked == 1; }));
    QVERIFY(test::waitUntil([&] { return !topDialog(); }));
    QCOMPARE(f.shown.root.messageBars()->history().size(), barsBefore);
    // A reminder the platform refused is not listed as scheduled after either of the two saves.
    QVERIFY(f.notifications->scheduledReminders().isEmpty());
}

void TestSessionWorkspace::countdownByTicks() {
    PageFixture f;
    const qint64 gone = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(gone);
    // The client is archived before the page opens, so the countdown is shown to work without a
    // live client.
    f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(gone));
    auto *page = f.open(id);
    QCOMPARE(test::timerDisplay(page)->text(), QStringLiteral("50:00"));
    page->startSessionTimer();
    // The ticks are called directly, so the test does not wait for real seconds. Ten of them take
    // 3000 seconds to 2990, shown as 49:50.
    for (int i = 0; i < 10; ++i)
        page->tickSessionTimer();
    QCOMPARE(test::timerDisplay(page)->text(), QStringLiteral("49:50"));
    page->stopSessionTimer();
    // A start after a stop goes on from where it was: 2990 minus one tick is 2989, not a new 50
    // minutes.
    page->startSessionTimer();
    page->tickSessionTimer();
    QCOMPARE(page->remainingSeconds(), 2989);
    // A reset does both things: it stops the countdown and puts the full length back.
    page->resetSessionTimer();
    QVERIFY(!page->isTimerRunning());
    QCOMPARE(test::timerDisplay(page)->text(), QStringLiteral("50:00"));

    // One minute: 00:00 after 60 ticks, expiry at the next.
    page->setSelectedDuration(1);
    QCOMPARE(test::timerDisplay(page)->text(), QStringLiteral("01:00"));
    page->startSessionTimer();
    // 60 ticks bring one minute to zero, but the countdown still counts as running. The expiry
    // belongs to the tick after that.
    for (int i = 0; i < 60; ++i)
        page->tickSessionTimer();
    QCOMPARE(test::timerDisplay(page)->text(), QStringLiteral("00:00"));
    QVERIFY(page->isTimerRunning());
    auto &notes = *f.notifications;
    page->tickSessionTimer();
    QVERIFY(!page->isTimerRunning());
    QVERIFY(test::waitUntil([&] { return !notes.shownNotifications().isEmpty(); }));
    QCOMPARE(notes.shownNotifications().last(), QStringLiteral("Время приема с клиентом истекло."));
    // The dialog appears some time after the expiry. The top content is tested first because the
    // lookup needs a widget to search in.
    QVERIFY(test::waitUntil([&] {
        return f.nav()->topContent() && test::findButton(f.nav()->topContent(), QStringLiteral("ОК"));
    }));
    test::findButton(f.nav()->topContent(), QStringLiteral("ОК"))->click();
    test::settle();
    // A start after the expiry runs the full length again.
    page->startSessionTimer();
    QCOMPARE(page->remainingSeconds(), 60);
}

void TestSessionWorkspace::clientReminderOnClipboard() {
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.date = "2025-03-07", .start = "09:30", .end = "10:20"});
    auto *page = f.open(id);
    // The profile is stored after the page was opened, so the text can only contain the name if it
    // is read when the reminder is made.
    f.repo.sql("INSERT OR REPLACE INTO therapist_profile (id, full_name, updated_at) VALUES (1, 'Ирина', 'x')");
    f.run([&] { return page->sendClientReminder(); });
    QCOMPARE(f.lastBar()->color, app::BarColors::info);
    // The stored date 2025-03-07 is written as 07.03.2025, and the start and the therapist's name
    // are put into the text.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Здравствуйте, Анна!\nНапоминаю о нашей встрече: 07.03.2025 в 09:30.\n\nВаш терапевт: Ирина\n"));
    // An archived client: no text.
    f.repo.sql(QStringLiteral("UPDATE clients SET is_deleted = 1 WHERE id = %1").arg(c));
    // The client is read again for each reminder, so the archiving is noticed although the page
    // was opened before it.
    f.run([&] { return page->sendClientReminder(); });
    QCOMPARE(f.lastText(), QStringLiteral("Не удалось загрузить данные клиента или профиля"));
}

void TestSessionWorkspace::reminderCopyAfterPageClosed() {
    // The page is closed (not yet deleted) while the client is read: the copy ends quietly.
    PageFixture f;
    const qint64 c = f.repo.client(QStringLiteral("Анна"));
    const qint64 id = f.repo.session(c, {.date = "2025-03-07", .start = "09:30", .end = "10:20"});
    f.repo.sql("INSERT OR REPLACE INTO therapist_profile (id, full_name, updated_at) VALUES (1, 'Ирина', 'x')");
    auto *page = f.open(id);
    // A known text is put on the clipboard first. If it is still there at the end, the reminder
    // was not copied.
    QGuiApplication::clipboard()->setText(QStringLiteral("прежний текст"));
    const auto bars = f.shown.root.messageBars()->history().size();
    auto gate = std::make_shared<QSemaphore>();
    // Should a check fail before the release below, the guard lets the database go on so that the
    // fixture can close.
    auto held = qScopeGuard([gate] { gate->release(); });
    // The job keeps the database busy, so the reading of the client cannot finish before the page
    // has been marked closed.
    f.repo.db->run([gate](db::SqlExecutor &) { gate->acquire(); });
    bool done = false;
    // The fixture's run() would wait for the end at once. Here the page has to be closed between
    // the start and the end of the task, so the wrapper is written out.
    auto copy = [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    };
    copy(page->sendClientReminder(), &done);
    // Marks the page as closed while its object still exists. The task must notice this by the
    // mark when it resumes, since its pointer to the page is still valid.
    app::markClosed(page);
    held.dismiss();
    gate->release();
    // The task has to finish, not hang, and it leaves both the clipboard and the list of messages
    // as they were.
    QVERIFY(test::waitUntil([&] { return done; }));
    test::settle();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("прежний текст"));
    QCOMPARE(f.shown.root.messageBars()->history().size(), bars);
}

QTEST_MAIN(TestSessionWorkspace)
#include "tst_sessionworkspace.moc"
