// The weekly plan on a real database: each change writes its own columns at once and the cards
// follow the table.

#include "repofixture.h"
#include "ui/fakepickers.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "schedule/ui/workinghoursdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using schedule::WorkingDayCard;
using schedule::WorkingHoursDialog;

namespace {

// The cards and their controls, found by their object names.
WorkingDayCard *dayCard(QWidget *dialog, qint64 day) {
    // Returns null when the day has no card, which daysInOrderWithTheirState relies on for a
    // deleted row. Day 3 is looked up as "workingDay3".
    return dialog->findChild<WorkingDayCard *>(QStringLiteral("workingDay%1").arg(day));
}
QList<WorkingDayCard *> dayCards(QWidget *dialog) { return dialog->findChildren<WorkingDayCard *>(); }
QLabel *nameLabel(QWidget *card) { return child<QLabel>(card, "dayName"); }
QLabel *statusLabel(QWidget *card) { return child<QLabel>(card, "dayStatus"); }
QAbstractButton *workingSwitch(QWidget *card) { return child<QAbstractButton>(card, "workingSwitch"); }
QWidget *details(QWidget *card) { return child<QWidget>(card, "dayDetails"); }
QPushButton *startButton(QWidget *card) { return child<QPushButton>(card, "dayStart"); }
QPushButton *endButton(QWidget *card) { return child<QPushButton>(card, "dayEnd"); }
QWidget *breakFields(QWidget *card) { return child<QWidget>(card, "breakFields"); }
QPushButton *breakStartButton(QWidget *card) { return child<QPushButton>(card, "breakStart"); }
QPushButton *breakEndButton(QWidget *card) { return child<QPushButton>(card, "breakEnd"); }
QToolButton *deleteBreakIcon(QWidget *card) { return child<QToolButton>(card, "deleteBreakIcon"); }
QPushButton *deleteBreakButton(QWidget *card) { return child<QPushButton>(card, "deleteBreak"); }
QPushButton *addBreakChip(QWidget *card) { return child<QPushButton>(card, "addBreak"); }
QLabel *breakWarning(QWidget *card) { return child<QLabel>(card, "breakWarning"); }
QSlider *slotSlider(QWidget *card) { return child<QSlider>(card, "slotSlider"); }
QSlider *pauseSlider(QWidget *card) { return child<QSlider>(card, "pauseSlider"); }
QLabel *slotLabel(QWidget *card) { return child<QLabel>(card, "slotLabel"); }
QLabel *pauseLabel(QWidget *card) { return child<QLabel>(card, "pauseLabel"); }

// Puts the dialog on a real database with a time picker the test can steer. A test changes rows
// through repo first, then calls open(), acts on the cards, and calls follow() before it checks
// them.
struct HoursFixture {
    explicit HoursFixture(std::shared_ptr<app::TimePicker> timePicker = nullptr) {
        auto handle = repo.db;
        // The factory holds its own copy of the handle, so the dialog's repository works on the
        // same database that the tests read and change through repo.
        registry.provide<db::ScheduleRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ScheduleRepository>(handle); });
        // Without an argument the dialog asks the fake, whose reply a test sets in times->answer.
        // With one, times stays unused.
        pickers.time = timePicker ? timePicker : times;
        repo.exec([](db::SqlExecutor &) {}); // creates the seeded rows
    }
    // Dialogs are closed here because the members are destroyed only after this body has run, so
    // the database and the registry still exist while the dialog goes away.
    ~HoursFixture() {
        shown.nav()->closeAllAboveFirst();
        settle();
    }
    // Rows a test wants on the first load must be changed before this call. It returns only after
    // the loading has ended, so the cards can be looked up at once.
    WorkingHoursDialog *open() {
        dialog = new WorkingHoursDialog(app::Repositories::fromRegistry(registry), pickers);
        outcome = collect(shown.nav()->showDialog(dialog));
        waitUntil([this] { return !dialog->isLoading(); });
        settle();
        return dialog;
    }
    // Reads the table itself and not what a card shows. The result is dereferenced without a
    // check, so the day must have a row.
    db::WorkingHour row(qint64 day) {
        return repo.exec([day](db::SqlExecutor &ex) {
            return *ex.selectSingle<db::WorkingHour>(
                db::Select::from<db::WorkingHour>().where(db::col(&db::WorkingHour::dayOfWeek) == db::SqlValue(day)));
        });
    }
    // Waits until the card shows what the table holds after the writes.
    void follow(qint64 day) {
        // Read once, before the wait: the card is compared with this snapshot, not with whatever
        // the table holds later. Needs open() first, as the card is looked up in dialog.
        const db::WorkingHour stored = row(day);
        waitUntil([&] { return dayCard(dialog, day)->row() == stored; });
        settle();
    }
    // The hours dialog is the second level, so a depth of 3 means something lies on top of it: the
    // delete question or the time dialog. Null when nothing does.
    QWidget *question() const { return shown.nav()->depth() > 2 ? shown.nav()->topContent() : nullptr; }

    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the database fixture and outlives it.
    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    std::shared_ptr<FakeTimePicker> times = std::make_shared<FakeTimePicker>();
    app::Pickers pickers;
    // Becomes null by itself when the dialog is deleted, so it cannot dangle after a test has
    // closed it.
    QPointer<WorkingHoursDialog> dialog;
    // Shared, so the result can still be read after the dialog has closed; doneCloses does that.
    std::shared_ptr<Outcome> outcome;
};

} // namespace

// Every test builds its own HoursFixture, so a test can change or delete rows without the next one
// seeing it.
class WorkingHoursTest : public QObject {
    Q_OBJECT
private slots:
    void daysInOrderWithTheirState() {
        HoursFixture f;
        f.repo.sql("DELETE FROM working_hours WHERE day_of_week = 3");
        f.open();
        // Seven days less the deleted Wednesday. A day without a row gets no card, and the others
        // keep their own numbers: 1 is still Monday and 7 Sunday.
        QCOMPARE(dayCards(f.dialog).size(), 6);
        QVERIFY(!dayCard(f.dialog, 3));
        QCOMPARE(nameLabel(dayCard(f.dialog, 1))->text(), QString("Понедельник"));
        QCOMPARE(nameLabel(dayCard(f.dialog, 7))->text(), QString("Воскресенье"));
        WorkingDayCard *monday = dayCard(f.dialog, 1);
        QCOMPARE(statusLabel(monday)->text(), QString("Рабочий день"));
        QVERIFY(details(monday)->isVisible());
        QCOMPARE(startButton(monday)->text(), QString("10:00"));
        QCOMPARE(slotLabel(monday)->text(), QString("Слот: 50 мин"));
        QCOMPARE(pauseLabel(monday)->text(), QString("Пауза: 10 мин"));
        WorkingDayCard *saturday = dayCard(f.dialog, 6);
        QCOMPARE(statusLabel(saturday)->text(), QString("Выходной"));
        // A day off hides its hours but keeps them in the table; the next test brings them back.
        QVERIFY(!details(saturday)->isVisible());
        QVERIFY(findButton(f.dialog, "ГОТОВО"));
    }

    // Turning Saturday on brings back the hours it had; only is_day_off changes.
    void switchWritesTheDayOffFlagOnly() {
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET start_time = '11:00', break_start_time = NULL WHERE day_of_week = 6");
        // Taken before the click, with start_time already 11:00 and the break start NULL, to be
        // compared with the whole row afterwards.
        const db::WorkingHour before = f.row(6);
        f.open();
        // Moves the clock after the dialog has loaded, so the new updated_at can only come from
        // the click.
        f.repo.setNow("2024-05-15T11:00:00.000");
        workingSwitch(dayCard(f.dialog, 6))->click();
        f.follow(6);
        db::WorkingHour after = f.row(6);
        QCOMPARE(after.isDayOff, 0);
        QCOMPARE(after.updatedAt, QString("2024-05-15T11:00:00.000"));
        // The two columns that may change are set back, so comparing whole rows catches a write to
        // any other column.
        after.isDayOff = before.isDayOff;
        after.updatedAt = before.updatedAt;
        QCOMPARE(after, before);
        WorkingDayCard *saturday = dayCard(f.dialog, 6);
        QCOMPARE(statusLabel(saturday)->text(), QString("Рабочий день"));
        QVERIFY(details(saturday)->isVisible());
        QCOMPARE(startButton(saturday)->text(), QString("11:00"));
        // The 13:00 is only displayed: the comparison above has already shown that
        // break_start_time is still NULL.
        QCOMPARE(breakStartButton(saturday)->text(), QString("13:00")); // only the end is stored
        QCOMPARE(breakEndButton(saturday)->text(), QString("14:00"));
    }

    // Two quick changes of one day before the cards catch up: each keeps the other's value.
    void slidersWriteWholeStepsAndKeepEachOther() {
        HoursFixture f;
        f.open();
        WorkingDayCard *monday = dayCard(f.dialog, 1);
        QSlider *slot = slotSlider(monday);
        QSlider *pause = pauseSlider(monday);
        // Positions are step numbers, not minutes. With steps of 5 minutes, 50 min is position 4,
        // and the drag below goes through 5, 6 and 7 to 8, which is 70 min.
        QCOMPARE(slot->minimum(), 0);
        QCOMPARE(slot->maximum(), 18);
        QCOMPARE(pause->maximum(), 6);
        slot->setSliderDown(true); // a drag passes every step: 55 .. 70
        // The start position is read once, before the first move, so it does not matter whether
        // value() follows the drag.
        for (int step = slot->value() + 1; step <= 8; ++step)
            slot->setSliderPosition(step);
        // The label follows the drag while the slider is still held down, before the release.
        QCOMPARE(slotLabel(monday)->text(), QString("Слот: 70 мин"));
        // The pause changes while the slot slider is still held, and the release comes after it.
        // If either change wrote the whole row from what the card last loaded, it would put back
        // the other's old value, 50 or 10.
        QVERIFY(focusOn(pause));
        QTest::keyClick(pause, Qt::Key_Right); // 10 -> 15 from the keyboard
        slot->setSliderDown(false);
        f.follow(1);
        const db::WorkingHour stored = f.row(1);
        QCOMPARE(stored.defaultSlotDuration, 70);
        QCOMPARE(stored.defaultBufferMinutes, 15);
        QCOMPARE(stored.startTime, QString("10:00"));
        QCOMPARE(slotLabel(monday)->text(), QString("Слот: 70 мин"));
        QCOMPARE(pauseLabel(monday)->text(), QString("Пауза: 15 мин"));
        // Tuesday keeps its 50 min, so the write is limited to the day whose card was used.
        QCOMPARE(f.row(2).defaultSlotDuration, 50);
    }

    // A turn of the wheel over a slider without the keyboard scrolls the list; a row arriving
    // from the table moves the sliders; neither writes anything.
    void slidersWriteOnlyWhatTheUserMoves_data() {
        QTest::addColumn<QString>("slider");
        QTest::newRow("Слот") << "slot";
        QTest::newRow("Пауза") << "pause";
    }
    void slidersWriteOnlyWhatTheUserMoves() {
        QFETCH(QString, slider);
        HoursFixture f;
        // An old stamp makes a stray write visible: even one that stored the same minutes would
        // move updated_at, and the row would no longer equal the earlier copy.
        f.repo.sql("UPDATE working_hours SET updated_at = '2000-01-01T00:00:00.000'");
        // A low window leaves the list something to scroll, which the check of pageScroll needs.
        // It is set before the cards are laid out.
        f.shown.root.resize(800, 500);
        f.open();
        WorkingDayCard *wednesday = dayCard(f.dialog, 3);
        QSlider *s = slider == "slot" ? slotSlider(wednesday) : pauseSlider(wednesday);
        const db::WorkingHour before = f.row(3);
        const int position = s->value();
        const int scrolled = pageScroll(s);
        turnWheel(s);
        turnWheel(s);
        settle();
        QCOMPARE(s->value(), position);
        // Both halves matter: the slider stays where it was, and the wheel turn is not swallowed
        // but moves the page.
        QVERIFY(pageScroll(s) != scrolled);
        QCOMPARE(f.row(3), before);

        // Leaves updated_at in 2000. If the card took its own moving of the sliders for a user's
        // move, the write would stamp the row and the last comparison would fail.
        f.repo.sql("UPDATE working_hours SET default_slot_duration = 90, default_buffer_minutes = 20 "
                   "WHERE day_of_week = 3");
        const db::WorkingHour delivered = f.row(3);
        QVERIFY(waitUntil([&] { return wednesday->row() == delivered; }));
        settle();
        QCOMPARE(slotLabel(wednesday)->text(), QString("Слот: 90 мин"));
        QCOMPARE(pauseLabel(wednesday)->text(), QString("Пауза: 20 мин"));
        QCOMPARE(f.row(3), delivered);
    }

    void timesThroughThePicker() {
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET break_start_time = NULL WHERE day_of_week = 2");
        f.open();
        WorkingDayCard *tuesday = dayCard(f.dialog, 2);
        QCOMPARE(breakStartButton(tuesday)->text(), QString("13:00"));
        f.times->answer = QTime(12, 30);
        breakStartButton(tuesday)->click();
        settle();
        // Asked exactly once, and with the displayed 13:00, although the column was NULL.
        QCOMPARE(f.times->asked, (QList<QTime>{QTime(13, 0)}));
        f.follow(2);
        QCOMPARE(f.row(2).breakStartTime, std::optional<QString>("12:30"));
        // The end keeps its stored 14:00, as picking a start writes the start alone.
        QCOMPARE(f.row(2).breakEndTime, std::optional<QString>("14:00"));

        f.times->answer = QTime(18, 5);
        endButton(tuesday)->click();
        settle();
        f.follow(2);
        QCOMPARE(f.row(2).endTime, QString("18:05"));
        QCOMPARE(endButton(tuesday)->text(), QString("18:05"));

        // An empty answer stands for a closed picker. There is no new row to follow, so the table
        // is read directly.
        f.times->answer.reset(); // cancelled
        startButton(tuesday)->click();
        settle();
        QCOMPARE(f.row(2).startTime, QString("10:00"));

        // A field that is not HH:MM opens nothing.
        f.repo.sql("UPDATE working_hours SET start_time = '9:00' WHERE day_of_week = 2");
        // The card shows the odd text as it is. Without this wait the click could still act on the
        // old 10:00, which does open the picker.
        QVERIFY(waitUntil([&] { return startButton(tuesday)->text() == "9:00"; }));
        // Earlier clicks have already been counted, so the number is compared with itself and not
        // with zero.
        const auto asked = f.times->asked.size();
        startButton(tuesday)->click();
        settle();
        QCOMPARE(f.times->asked.size(), asked);
    }

    // By keyboard through the time dialog: "05" is stored as typed, the dialog does not round.
    void typedMinutesStored() {
        HoursFixture f(std::make_shared<app::DialogTimePicker>());
        // Qt gives keyboard focus only inside the active window; without this hasFocus() would
        // stay false and the keys would have no target.
        QApplication::setActiveWindow(&f.shown.root);
        f.open();
        QPushButton *end = endButton(dayCard(f.dialog, 2));
        end->setFocus();
        QTest::keyClick(end, Qt::Key_Return);
        settle();
        QVERIFY(f.question());
        // The keys below go to whichever widget has the focus, so typing must wait until the hour
        // field has it. Tab then moves on to the minutes.
        QVERIFY(waitUntil([&] { return child<QSpinBox>(f.question(), "hourBox")->hasFocus(); }));
        QTest::keyClicks(QApplication::focusWidget(), "17");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), "05");
        // Key_Enter with the keypad modifier is the Enter of the number pad, a different key from
        // the Key_Return that opened the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        settle();
        f.follow(2);
        QCOMPARE(f.row(2).endTime, QString("17:05"));
        QCOMPARE(end->text(), QString("17:05"));
    }

    void breakAddedAndDeleted() {
        HoursFixture f;
        // Both columns must be NULL for a day without a break. With only the start missing, the
        // card shows the break with 13:00 in its place.
        f.repo.sql("UPDATE working_hours SET break_start_time = NULL, break_end_time = NULL WHERE day_of_week = 4");
        f.open();
        WorkingDayCard *thursday = dayCard(f.dialog, 4);
        QVERIFY(addBreakChip(thursday)->isVisible());
        QVERIFY(!breakFields(thursday)->isVisible());
        addBreakChip(thursday)->click();
        f.follow(4);
        // The chip stores 13:00 to 14:00 at once, without asking for a time.
        QCOMPARE(f.row(4).breakStartTime, std::optional<QString>("13:00"));
        QCOMPARE(f.row(4).breakEndTime, std::optional<QString>("14:00"));
        QVERIFY(breakFields(thursday)->isVisible());

        QVERIFY(deleteBreakButton(thursday)->isVisible()); // wide window
        deleteBreakButton(thursday)->click();
        settle();
        QVERIFY(f.question());
        QAbstractButton *keep = findButton(f.question(), "ОТМЕНА");
        QVERIFY(keep);
        keep->click();
        settle();
        // Cancelling leaves the break in the table, so the second round below has something to
        // delete.
        QVERIFY(f.row(4).breakStartTime);

        deleteBreakButton(thursday)->click();
        settle();
        findButton(f.question(), "УДАЛИТЬ")->click();
        settle();
        // The chip returns only when the card has taken over the row without a break, so the table
        // can be read after this.
        QVERIFY(waitUntil([&] { return addBreakChip(thursday)->isVisible(); }));
        // Both ends go together; one left behind would still count as a break.
        QCOMPARE(f.row(4).breakStartTime, std::nullopt);
        QCOMPARE(f.row(4).breakEndTime, std::nullopt);
    }

    void invertedBreakMarkedUntilMended() {
        // A break that ends before it starts is stored as chosen but blocks nothing: the card
        // says so in red until the break is mended.
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET break_start_time = '13:00', break_end_time = '14:00' WHERE day_of_week = 3");
        f.open();
        WorkingDayCard *wednesday = dayCard(f.dialog, 3);
        QVERIFY(!breakWarning(wednesday)->isVisible());
        // Makes the break 13:00 to 12:00. The value is not refused, and the warning appears once
        // the row has come back to the card.
        f.times->answer = QTime(12, 0);
        breakEndButton(wednesday)->click();
        settle();
        f.follow(3);
        QCOMPARE(f.row(3).breakEndTime, std::optional<QString>("12:00"));
        QVERIFY(breakWarning(wednesday)->isVisible());
        // Both ends turn red, though only the end was changed: moving either one can mend the
        // break.
        QVERIFY(breakEndButton(wednesday)->styleSheet().contains(app::cssColor(app::Colors::red)));
        QVERIFY(breakStartButton(wednesday)->styleSheet().contains(app::cssColor(app::Colors::red)));

        // 11:00 to 12:00 is in order again, so mending the other end clears the marks too.
        f.times->answer = QTime(11, 0);
        breakStartButton(wednesday)->click();
        settle();
        f.follow(3);
        QVERIFY(!breakWarning(wednesday)->isVisible());
        QVERIFY(!breakEndButton(wednesday)->styleSheet().contains(app::cssColor(app::Colors::red)));
    }

    void narrowWindow() {
        HoursFixture f;
        f.open();
        WorkingDayCard *monday = dayCard(f.dialog, 1);
        QVERIFY(!monday->isNarrow());
        // The same card has to change its layout while it is open; it is not built anew for the
        // narrow window.
        f.shown.root.resize(390, 700);
        settle();
        QVERIFY(monday->isNarrow());
        QVERIFY(deleteBreakIcon(monday)->isVisible());
        QVERIFY(!deleteBreakButton(monday)->isVisible());
        // In the narrow layout the sliders stand one below the other, the slot on top.
        QVERIFY(slotSlider(monday)->parentWidget()->y() < pauseSlider(monday)->parentWidget()->y());
    }

    void doneCloses() {
        HoursFixture f;
        f.open();
        findButton(f.dialog, "ГОТОВО")->click();
        settle();
        QVERIFY(f.outcome->done);
    }
};

// Widgets need a full QApplication, which this macro creates. The moc file is included below
// because the Q_OBJECT class lives in a .cpp file.
QTEST_MAIN(WorkingHoursTest)
#include "tst_workinghours.moc"
