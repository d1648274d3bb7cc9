// The weekly plan on a real database: each change writes its own columns at once and the cards
// follow the table.

#include "repofixture.h"
#include "ui/fakepickers.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "schedule/ui/workinghoursdialog.h"
#include "sessions/ui/sessionworkspacescreen.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using schedule::WorkingDayCard;
using schedule::WorkingHoursDialog;

namespace {

struct HoursFixture {
    HoursFixture() {
        auto handle = repo.db;
        registry.provide<db::ScheduleRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ScheduleRepository>(handle); });
        registry.provide<app::TimePicker>([p = times](app::ServiceRegistry &) { return p; });
        repo.exec([](db::SqlExecutor &) {}); // creates the seeded rows
    }
    ~HoursFixture() {
        shown.nav()->closeAllAboveFirst();
        settle();
    }
    WorkingHoursDialog *open() {
        dialog = new WorkingHoursDialog(app::Repositories::fromRegistry(registry));
        outcome = collect(shown.nav()->showDialog(dialog));
        waitUntil([this] { return !dialog->isLoading(); });
        settle();
        return dialog;
    }
    db::WorkingHour row(qint64 day) {
        return repo.exec([day](db::SqlExecutor &ex) {
            return *ex.selectSingle<db::WorkingHour>(
                db::Select::from<db::WorkingHour>().where(db::col(&db::WorkingHour::dayOfWeek) == db::SqlValue(day)));
        });
    }
    // Waits until the card shows what the table holds after the writes.
    void follow(qint64 day) {
        const db::WorkingHour stored = row(day);
        waitUntil([&] { return dialog->card(day)->row() == stored; });
        settle();
    }
    QWidget *question() const { return shown.nav()->depth() > 2 ? shown.nav()->topContent() : nullptr; }

    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    std::shared_ptr<FakeTimePicker> times = std::make_shared<FakeTimePicker>();
    QPointer<WorkingHoursDialog> dialog;
    std::shared_ptr<Outcome> outcome;
};

} // namespace

class WorkingHoursTest : public QObject {
    Q_OBJECT
private slots:
    void daysInOrderWithTheirState() {
        HoursFixture f;
        f.repo.sql("DELETE FROM working_hours WHERE day_of_week = 3");
        f.open();
        QCOMPARE(f.dialog->cards().size(), 6);
        QVERIFY(!f.dialog->card(3));
        QCOMPARE(f.dialog->card(1)->nameLabel()->text(), QString("Понедельник"));
        QCOMPARE(f.dialog->card(7)->nameLabel()->text(), QString("Воскресенье"));
        WorkingDayCard *monday = f.dialog->card(1);
        QCOMPARE(monday->statusLabel()->text(), QString("Рабочий день"));
        QVERIFY(monday->details()->isVisible());
        QCOMPARE(monday->startButton()->text(), QString("10:00"));
        QCOMPARE(monday->slotLabel()->text(), QString("Слот: 50 мин"));
        QCOMPARE(monday->pauseLabel()->text(), QString("Пауза: 10 мин"));
        WorkingDayCard *saturday = f.dialog->card(6);
        QCOMPARE(saturday->statusLabel()->text(), QString("Выходной"));
        QVERIFY(!saturday->details()->isVisible());
        QVERIFY(findButton(f.dialog, "ГОТОВО"));
    }

    // Turning Saturday on brings back the hours it had; only is_day_off changes.
    void switchWritesTheDayOffFlagOnly() {
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET start_time = '11:00', break_start_time = NULL WHERE day_of_week = 6");
        const db::WorkingHour before = f.row(6);
        f.open();
        f.repo.setNow("2024-05-15T11:00:00.000");
        f.dialog->card(6)->workingSwitch()->click();
        f.follow(6);
        db::WorkingHour after = f.row(6);
        QCOMPARE(after.isDayOff, 0);
        QCOMPARE(after.updatedAt, QString("2024-05-15T11:00:00.000"));
        after.isDayOff = before.isDayOff;
        after.updatedAt = before.updatedAt;
        QCOMPARE(after, before);
        WorkingDayCard *saturday = f.dialog->card(6);
        QCOMPARE(saturday->statusLabel()->text(), QString("Рабочий день"));
        QVERIFY(saturday->details()->isVisible());
        QCOMPARE(saturday->startButton()->text(), QString("11:00"));
        QCOMPARE(saturday->breakStartButton()->text(), QString("13:00")); // only the end is stored
        QCOMPARE(saturday->breakEndButton()->text(), QString("14:00"));
    }

    // Two quick changes of one day before the cards catch up: each keeps the other's value.
    void slidersWriteWholeStepsAndKeepEachOther() {
        HoursFixture f;
        f.open();
        WorkingDayCard *monday = f.dialog->card(1);
        QSlider *slot = monday->slotSlider();
        QSlider *pause = monday->pauseSlider();
        QCOMPARE(slot->minimum(), 0);
        QCOMPARE(slot->maximum(), 18);
        QCOMPARE(pause->maximum(), 6);
        slot->setSliderDown(true); // a drag passes every step: 55 .. 70
        for (int step = slot->value() + 1; step <= 8; ++step)
            slot->setSliderPosition(step);
        QCOMPARE(monday->slotLabel()->text(), QString("Слот: 70 мин"));
        QVERIFY(focusOn(pause));
        QTest::keyClick(pause, Qt::Key_Right); // 10 -> 15 from the keyboard
        slot->setSliderDown(false);
        f.follow(1);
        const db::WorkingHour stored = f.row(1);
        QCOMPARE(stored.defaultSlotDuration, 70);
        QCOMPARE(stored.defaultBufferMinutes, 15);
        QCOMPARE(stored.startTime, QString("10:00"));
        QCOMPARE(monday->slotLabel()->text(), QString("Слот: 70 мин"));
        QCOMPARE(monday->pauseLabel()->text(), QString("Пауза: 15 мин"));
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
        f.repo.sql("UPDATE working_hours SET updated_at = '2000-01-01T00:00:00.000'");
        f.shown.root.resize(800, 500);
        f.open();
        WorkingDayCard *wednesday = f.dialog->card(3);
        QSlider *s = slider == "slot" ? wednesday->slotSlider() : wednesday->pauseSlider();
        const db::WorkingHour before = f.row(3);
        const int position = s->value();
        const int scrolled = pageScroll(s);
        turnWheel(s);
        turnWheel(s);
        settle();
        QCOMPARE(s->value(), position);
        QVERIFY(pageScroll(s) != scrolled);
        QCOMPARE(f.row(3), before);

        f.repo.sql("UPDATE working_hours SET default_slot_duration = 90, default_buffer_minutes = 20 "
                   "WHERE day_of_week = 3");
        const db::WorkingHour delivered = f.row(3);
        QVERIFY(waitUntil([&] { return wednesday->row() == delivered; }));
        settle();
        QCOMPARE(wednesday->slotLabel()->text(), QString("Слот: 90 мин"));
        QCOMPARE(wednesday->pauseLabel()->text(), QString("Пауза: 20 мин"));
        QCOMPARE(f.row(3), delivered);
    }

    void timesThroughThePicker() {
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET break_start_time = NULL WHERE day_of_week = 2");
        f.open();
        WorkingDayCard *tuesday = f.dialog->card(2);
        QCOMPARE(tuesday->breakStartButton()->text(), QString("13:00"));
        f.times->answer = QTime(12, 30);
        tuesday->breakStartButton()->click();
        settle();
        QCOMPARE(f.times->asked, (QList<QTime>{QTime(13, 0)}));
        f.follow(2);
        QCOMPARE(f.row(2).breakStartTime, std::optional<QString>("12:30"));
        QCOMPARE(f.row(2).breakEndTime, std::optional<QString>("14:00"));

        f.times->answer = QTime(18, 5);
        tuesday->endButton()->click();
        settle();
        f.follow(2);
        QCOMPARE(f.row(2).endTime, QString("18:05"));
        QCOMPARE(tuesday->endButton()->text(), QString("18:05"));

        f.times->answer.reset(); // cancelled
        tuesday->startButton()->click();
        settle();
        QCOMPARE(f.row(2).startTime, QString("10:00"));

        // A field that is not HH:MM opens nothing.
        f.repo.sql("UPDATE working_hours SET start_time = '9:00' WHERE day_of_week = 2");
        QVERIFY(waitUntil([&] { return tuesday->startButton()->text() == "9:00"; }));
        const auto asked = f.times->asked.size();
        tuesday->startButton()->click();
        settle();
        QCOMPARE(f.times->asked.size(), asked);
    }

    void breakAddedAndDeleted() {
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET break_start_time = NULL, break_end_time = NULL WHERE day_of_week = 4");
        f.open();
        WorkingDayCard *thursday = f.dialog->card(4);
        QVERIFY(thursday->addBreakChip()->isVisible());
        QVERIFY(!thursday->breakFields()->isVisible());
        thursday->addBreakChip()->click();
        f.follow(4);
        QCOMPARE(f.row(4).breakStartTime, std::optional<QString>("13:00"));
        QCOMPARE(f.row(4).breakEndTime, std::optional<QString>("14:00"));
        QVERIFY(thursday->breakFields()->isVisible());

        QVERIFY(thursday->deleteBreakButton()->isVisible()); // wide window
        thursday->deleteBreakButton()->click();
        settle();
        QVERIFY(f.question());
        QAbstractButton *keep = findButton(f.question(), "ОТМЕНА");
        QVERIFY(keep);
        keep->click();
        settle();
        QVERIFY(f.row(4).breakStartTime);

        thursday->deleteBreakButton()->click();
        settle();
        findButton(f.question(), "УДАЛИТЬ")->click();
        settle();
        QVERIFY(waitUntil([&] { return thursday->addBreakChip()->isVisible(); }));
        QCOMPARE(f.row(4).breakStartTime, std::nullopt);
        QCOMPARE(f.row(4).breakEndTime, std::nullopt);
    }

    void invertedBreakMarkedUntilMended() {
        // A break that ends before it starts is stored as chosen but blocks nothing: the card
        // says so in red until the break is mended.
        HoursFixture f;
        f.repo.sql("UPDATE working_hours SET break_start_time = '13:00', break_end_time = '14:00' WHERE day_of_week = 3");
        f.open();
        WorkingDayCard *wednesday = f.dialog->card(3);
        QVERIFY(!wednesday->breakWarning()->isVisible());
        f.times->answer = QTime(12, 0);
        wednesday->breakEndButton()->click();
        settle();
        f.follow(3);
        QCOMPARE(f.row(3).breakEndTime, std::optional<QString>("12:00"));
        QVERIFY(wednesday->breakWarning()->isVisible());
        QVERIFY(wednesday->breakEndButton()->styleSheet().contains(app::cssColor(app::Colors::red)));
        QVERIFY(wednesday->breakStartButton()->styleSheet().contains(app::cssColor(app::Colors::red)));

        f.times->answer = QTime(11, 0);
        wednesday->breakStartButton()->click();
        settle();
        f.follow(3);
        QVERIFY(!wednesday->breakWarning()->isVisible());
        QVERIFY(!wednesday->breakEndButton()->styleSheet().contains(app::cssColor(app::Colors::red)));
    }

    void narrowWindow() {
        HoursFixture f;
        f.open();
        WorkingDayCard *monday = f.dialog->card(1);
        QVERIFY(!monday->isNarrow());
        f.shown.root.resize(390, 700);
        settle();
        QVERIFY(monday->isNarrow());
        QVERIFY(monday->deleteBreakIcon()->isVisible());
        QVERIFY(!monday->deleteBreakButton()->isVisible());
        QVERIFY(monday->slotSlider()->parentWidget()->y() < monday->pauseSlider()->parentWidget()->y());
    }

    void doneCloses() {
        HoursFixture f;
        f.open();
        findButton(f.dialog, "ГОТОВО")->click();
        settle();
        QVERIFY(f.outcome->done);
    }
};

QTEST_MAIN(WorkingHoursTest)
#include "tst_workinghours.moc"
