// The in-window date and time pickers as the user meets them: Russian texts, weeks from Monday,
// the day taken as shown, the keyboard.

#include "ui/uitest.h"

#include "app/ui/pickers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using app::DatePickerPanel;
using app::TimePickerPanel;

namespace {

// The fixed clock handed to the calendar, so the test that opens on "today" expects 18 June 2025
// whatever day it runs.
const QDateTime kNow(QDate(2025, 6, 18), QTime(9, 30));

// Opens the date picker over a window of its own and keeps what it gives. The constructor starts
// the pick and finds the panel, a test drives that panel, and run() fills result and done once the
// dialog closes. An initial date outside first..last is allowed; the tests below rely on the
// picker moving it to the nearer end.
struct DateFixture {
    DateFixture(QDate initial, QDate first = QDate(1900, 1, 1), QDate last = QDate(2030, 12, 31)) {
        // Tests read hasFocus() and QApplication::focusWidget(), which mean something only while
        // this window is the active one.
        QApplication::setActiveWindow(&shown.root);
        auto task = app::CalendarDatePicker([] { return kNow; }).pickDate(shown.root.firstPage(), initial, first, last);
        // The task run() returns is dropped on purpose of the flow: a QCoro coroutine goes on
        // without its Task object. It holds this fixture through the captured this, so the fixture
        // must outlive it.
        run(std::move(task));
        settle();
        // Null when the top route holds something other than a date panel, which is why several
        // tests verify it first. The navigator owns the panel; once the pick has ended, read
        // result and leave this pointer alone.
        panel = qobject_cast<DatePickerPanel *>(shown.nav()->topContent());
    }
    // The picker's wait ends before the fixture does.
    ~DateFixture() {
        // Closing the routes lets a pick still waiting complete empty, and settle() gives run()
        // the turn of the event loop it needs to resume. Without both, it could write to result
        // and done after they are gone.
        shown.nav()->closeAllAboveFirst();
        settle();
    }
    // The value is stored before the flag is raised, so whoever waits on done finds result already
    // final.
    QCoro::Task<void> run(QCoro::Task<std::optional<QDate>> task) {
        result = co_await std::move(task);
        done = true;
    }
    // A QVERIFY that fails in here leaves only this helper, not the test. The caller then goes on
    // to compare result, which is still empty if the pick never ended.
    void choose() {
        QTest::mouseClick(panel->chooseButton(), Qt::LeftButton);
        QVERIFY(waitUntil([this] { return done; }));
    }
    ShownRoot shown;
    DatePickerPanel *panel = nullptr;
    // Kept apart from result because an empty result alone cannot tell a cancelled pick from one
    // that is still waiting.
    bool done = false;
    std::optional<QDate> result;
};

// The time counterpart of DateFixture, with the same life cycle and the same limits on using
// panel. Left out, rounding means the time is given back as entered and the dialog has no
// "storedTime" line.
struct TimeFixture {
    explicit TimeFixture(QTime initial, std::optional<app::TimeRounding> rounding = std::nullopt) {
        QApplication::setActiveWindow(&shown.root);
        run(app::DialogTimePicker().pickTime(shown.root.firstPage(), initial, std::move(rounding)));
        settle();
        panel = qobject_cast<TimePickerPanel *>(shown.nav()->topContent());
    }
    // As with the date fixture, run() must have resumed before done and result are destroyed.
    ~TimeFixture() {
        shown.nav()->closeAllAboveFirst();
        settle();
    }
    QCoro::Task<void> run(QCoro::Task<std::optional<QTime>> task) {
        result = co_await std::move(task);
        done = true;
    }
    ShownRoot shown;
    TimePickerPanel *panel = nullptr;
    bool done = false;
    std::optional<QTime> result;
};

// The texts in list order, so a comparison checks both the wording and the sequence; an empty box
// gives an empty list.
QStringList itemsOf(const QComboBox *box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

// Each test builds its own fixture and so its own window; nothing but the motion scale carries
// over from one to the next. A slot ending in _data supplies the rows for the test of the same
// name.
class PickersTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test, so the scale is in force for every fixture
    // built below.
    void initTestCase() { app::Motion::setScale(0); }

    void dateTextsAreRussianWithWeeksFromMonday() {
        DateFixture f(QDate(2011, 9, 15));
        QVERIFY(f.panel);
        QCOMPARE(itemsOf(tz::test::child<QComboBox>(f.panel, "monthBox")),
                 (QStringList{"Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь",
                              "Октябрь", "Ноябрь", "Декабрь"}));
        QCOMPARE(f.panel->weekdayCaptions(), (QStringList{"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"}));
        QCOMPARE(tz::test::child<QComboBox>(f.panel, "monthBox")->currentText(), QString("Сентябрь"));
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "yearBox")->value(), 2011);
        QCOMPARE(tz::test::child<QLabel>(f.panel, "chosenDate")->text(), QString("15 сентября 2011, четверг"));
        // 1 September 2011 was a Thursday: the first row starts on Monday 29 August.
        const QList<QDate> days = app::monthGridDays(2011, 9);
        // Six full weeks: 3 days of August, 30 of September and 9 of October make 42.
        QCOMPARE(days.size(), 42);
        QCOMPARE(days.first(), QDate(2011, 8, 29));
        QCOMPARE(days.first().dayOfWeek(), 1);
        const QRect first = f.panel->grid()->cellRect(QDate(2011, 9, 1));
        // Thursday is three columns right of Monday, so the offset is three cell widths; this
        // checks the drawn layout and not just the list of days.
        QCOMPARE(first.x(), f.panel->grid()->cellRect(QDate(2011, 8, 29)).x() + 3 * first.width());
        QVERIFY(f.panel->grid()->hasFocus());
    }

    // Without a day to start on, the calendar opens on its clock's today.
    void startsOnTodayWithoutInitial() {
        // Braces matter here: with round brackets the line would declare a function taking a
        // function, not a fixture.
        DateFixture f{QDate()};
        QVERIFY(f.panel);
        QCOMPARE(f.panel->selectedDate(), kNow.date());
        // The clock's day, 18 June 2025, lies before this range begins, so the selection moves up
        // to its first day.
        DateFixture early{QDate(), QDate(2026, 1, 1)};
        QCOMPARE(early.panel->selectedDate(), QDate(2026, 1, 1)); // kept within the range
    }

    // The day "Выбрать" takes is the one shown: moving to another month or year carries the
    // selection along, cut to the month's length; no click on a day is needed.
    void movingMonthsCarriesTheDay() {
        DateFixture f(QDate(1996, 12, 31));
        QComboBox *month = tz::test::child<QComboBox>(f.panel, "monthBox");
        QVERIFY(focusOn(tz::test::child<QSpinBox>(f.panel, "yearBox")));
        // Selecting the old year makes the typed digits replace it instead of being added to 1996.
        tz::test::child<QSpinBox>(f.panel, "yearBox")->selectAll();
        QTest::keyClicks(tz::test::child<QSpinBox>(f.panel, "yearBox"), "2011");
        QTest::keyClick(tz::test::child<QSpinBox>(f.panel, "yearBox"), Qt::Key_Tab); // the year counts once the field is left
        QCOMPARE(f.panel->selectedDate(), QDate(2011, 12, 31));
        QVERIFY(focusOn(month));
        // The steps pass November and October. September has 30 days, so the 31st the test began
        // with ends as the 30th.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(month, Qt::Key_Up); // December -> September
        QCOMPARE(month->currentText(), QString("Сентябрь"));
        QCOMPARE(f.panel->selectedDate(), QDate(2011, 9, 30));
        QCOMPARE(tz::test::child<QLabel>(f.panel, "chosenDate")->text(), QString("30 сентября 2011, пятница"));
        f.choose();
        QCOMPARE(f.result, std::optional<QDate>(QDate(2011, 9, 30)));
    }

    void arrowsAndButtonsMoveTheSelection() {
        DateFixture f(QDate(2024, 1, 31));
        app::MonthGrid *grid = f.panel->grid();
        // 2024 is a leap year, so 31 January is cut to 29 February, and one day to the right is
        // then 1 March.
        QTest::mouseClick(tz::test::child<QToolButton>(f.panel, "nextButton"), Qt::LeftButton);
        QCOMPARE(f.panel->selectedDate(), QDate(2024, 2, 29));
        QVERIFY(focusOn(grid));
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(f.panel->selectedDate(), QDate(2024, 3, 1));
        QCOMPARE(tz::test::child<QComboBox>(f.panel, "monthBox")->currentText(), QString("Март"));
        // Up goes back a week, from 1 March to 23 February; PageUp goes back a month, to 23
        // January. End then goes to the last day of the month, not of the week.
        QTest::keyClick(grid, Qt::Key_Up);
        QTest::keyClick(grid, Qt::Key_PageUp);
        QCOMPARE(f.panel->selectedDate(), QDate(2024, 1, 23));
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(f.panel->selectedDate(), QDate(2024, 1, 31));
        // A click on a day of the next month shown in the last row moves there.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(QDate(2024, 2, 4)).center());
        QCOMPARE(f.panel->selectedDate(), QDate(2024, 2, 4));
        // Return on the calendar accepts the selected day, with no need to reach the choose
        // button.
        QTest::keyClick(grid, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return f.done; }));
        QCOMPARE(f.result, std::optional<QDate>(QDate(2024, 2, 4)));
    }

    // Tab runs through the month line, the calendar and the buttons in the order they are seen.
    void dateTabOrder() {
        DateFixture f(QDate(2011, 9, 15));
        // Starting on the first control and listing it again at the end makes the loop prove that
        // Tab wraps around. The calendar is a single stop, since its days are walked with the
        // arrows.
        QVERIFY(focusOn(tz::test::child<QToolButton>(f.panel, "previousButton")));
        const QList<QWidget *> expected{tz::test::child<QComboBox>(f.panel, "monthBox"), tz::test::child<QSpinBox>(f.panel, "yearBox"), tz::test::child<QToolButton>(f.panel, "nextButton"),
                                        f.panel->grid(), f.panel->cancelButton(), f.panel->chooseButton(),
                                        tz::test::child<QToolButton>(f.panel, "previousButton")};
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void rangeHoldsTheSelection() {
        // The initial 1 May lies past the last allowed day, so the selection falls back to 1
        // January 2030. No later month is in range, hence the disabled button; a step back to
        // December makes January reachable and enables it again.
        DateFixture f(QDate(2030, 5, 1), QDate(2020, 1, 1), QDate(2030, 1, 1));
        QCOMPARE(f.panel->selectedDate(), QDate(2030, 1, 1));
        QVERIFY(!tz::test::child<QToolButton>(f.panel, "nextButton")->isEnabled());
        f.panel->stepMonth(-1);
        QCOMPARE(f.panel->selectedDate(), QDate(2029, 12, 1));
        QVERIFY(tz::test::child<QToolButton>(f.panel, "nextButton")->isEnabled());
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "yearBox")->maximum(), 2030);
        QTest::mouseClick(f.panel->cancelButton(), Qt::LeftButton);
        // Waiting for done first shows that the pick really ended, so the empty result below means
        // cancelled.
        QVERIFY(waitUntil([&] { return f.done; }));
        QVERIFY(!f.result);
    }

    // Two digits for both parts; Tab goes from the hour to the minute and on to the buttons;
    // Enter takes what was typed.
    void timeTwoDigitsAndTab() {
        TimeFixture f(QTime(9, 5));
        QVERIFY(f.panel);
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "hourBox")->text(), QString("09"));
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "minuteBox")->text(), QString("05"));
        // The keys that follow go to whichever widget has the focus, so the test waits until the
        // hour field has it.
        QVERIFY(waitUntil([&] { return tz::test::child<QSpinBox>(f.panel, "hourBox")->hasFocus(); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(tz::test::child<QSpinBox>(f.panel, "minuteBox")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.panel->cancelButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QVERIFY(tz::test::child<QSpinBox>(f.panel, "minuteBox")->hasFocus());
        tz::test::child<QSpinBox>(f.panel, "minuteBox")->selectAll();
        QTest::keyClicks(tz::test::child<QSpinBox>(f.panel, "minuteBox"), "30");
        QTest::keyClick(tz::test::child<QSpinBox>(f.panel, "minuteBox"), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return f.done; }));
        QCOMPARE(f.result, std::optional<QTime>(QTime(9, 30)));
    }

    // The chevrons above and below each field step it for the mouse, round the clock; the fields
    // show no toolkit arrows.
    void timeSteppersForTheMouse() {
        TimeFixture f(QTime(23, 0));
        QVERIFY(f.panel);
        // Looks the button up by object name and reports that name if it is missing or hidden. A
        // failure leaves only the lambda, so the later clicks still run.
        auto click = [&](const char *name) {
            auto *b = f.panel->findChild<QToolButton *>(QLatin1String(name));
            QVERIFY2(b && b->isVisible(), name);
            QTest::mouseClick(b, Qt::LeftButton);
        };
        // From 23:00 the hour wraps to 00, and two steps down take the minutes from 00 through 59
        // to 58. The hour must not be borrowed from on that wrap: the down and up that follow
        // cancel out and it still reads 00.
        click("hourUp");
        click("minuteDown");
        click("minuteDown");
        click("hourDown");
        click("hourUp");
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "hourBox")->text(), QString("00"));
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "minuteBox")->text(), QString("58"));
        for (QSpinBox *box : {tz::test::child<QSpinBox>(f.panel, "hourBox"), tz::test::child<QSpinBox>(f.panel, "minuteBox")})
            QCOMPARE(box->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QTest::mouseClick(tz::test::child<QPushButton>(f.panel, "okButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return f.done; }));
        QCOMPARE(f.result, std::optional<QTime>(QTime(0, 58)));
    }

    // A minute out of range is refused as it is typed: the field keeps what it had.
    void timeOutOfRangeRefusedInPlace() {
        TimeFixture f(QTime(9, 0));
        QSpinBox *hour = tz::test::child<QSpinBox>(f.panel, "hourBox");
        QSpinBox *minute = tz::test::child<QSpinBox>(f.panel, "minuteBox");
        QVERIFY(waitUntil([&] { return hour->hasFocus(); }));
        // No selectAll() here: the first digit has to replace the 09 the field opened with. The 2
        // is taken, then the 4 is refused because 24 is past 23.
        QTest::keyClicks(hour, "24");
        QCOMPARE(hour->text(), QString("2"));
        QTest::keyClick(hour, Qt::Key_Tab);
        // The same for minutes: 6 stands and the 5 that would make 65 is dropped, so accepting
        // gives 02:06.
        QTest::keyClicks(minute, "65");
        QCOMPARE(minute->text(), QString("6"));
        QVERIFY(!f.panel->findChild<QLabel *>("storedTime")); // no rounding: no line under the fields
        QTest::keyClick(minute, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return f.done; }));
        QCOMPARE(f.result, std::optional<QTime>(QTime(2, 6)));
    }

    // Where the time is rounded when stored, the dialog shows the rounded time while the minutes
    // are typed, and that is what it gives.
    void timeRoundedAsShown_data() {
        // The hour typed is 13 in each row. 52 and 53 sit on either side of a rounding boundary,
        // and 53 also carries into the next hour.
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QTime>("stored");
        QTest::newRow("05") << "05" << QTime(13, 0);
        QTest::newRow("08") << "08" << QTime(13, 15);
        QTest::newRow("52") << "52" << QTime(13, 45);
        QTest::newRow("53") << "53" << QTime(14, 0);
    }
    void timeRoundedAsShown() {
        QFETCH(QString, minutes);
        QFETCH(QTime, stored);
        // Rounds to the nearest quarter by adding 7 minutes and cutting down to a multiple of 15.
        // 13:08 is 788 minutes, plus 7 is 795, exactly 53 quarters, so 13:15; 13:05 gives 792,
        // which is cut to 780, so 13:00.
        const auto toQuarter = [](QTime t) {
            const int m = (t.hour() * 60 + t.minute() + 7) / 15 * 15;
            return QTime(std::min(m / 60, 23), m % 60);
        };
        TimeFixture f(QTime(9, 0), app::TimeRounding{toQuarter, QStringLiteral("Будет сохранено %1")});
        QSpinBox *hour = tz::test::child<QSpinBox>(f.panel, "hourBox");
        QVERIFY(waitUntil([&] { return hour->hasFocus(); }));
        QTest::keyClicks(hour, "13");
        QTest::keyClick(hour, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), minutes);
        // Rounding must leave the field alone while the user types; only the line below it and the
        // final result carry the rounded time.
        QCOMPARE(tz::test::child<QSpinBox>(f.panel, "minuteBox")->value(), minutes.toInt()); // as typed
        QCOMPARE(tz::test::child<QLabel>(f.panel, "storedTime")->text(),
                 QStringLiteral("Будет сохранено ") + stored.toString("HH:mm"));
        QVERIFY(tz::test::child<QLabel>(f.panel, "storedTime")->isVisible());
        QTest::mouseClick(tz::test::child<QPushButton>(f.panel, "okButton"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return f.done; }));
        QCOMPARE(f.result, std::optional<QTime>(stored));
    }

    // The headline and the grid follow a year as it is typed, before the field is left.
    void dateFollowsTheTypedYear() {
        DateFixture f(QDate(1996, 9, 24));
        QSpinBox *year = tz::test::child<QSpinBox>(f.panel, "yearBox");
        QLabel *chosen = tz::test::child<QLabel>(f.panel, "chosenDate");
        QCOMPARE(chosen->text(), QString("24 сентября 1996, вторник"));
        QVERIFY(focusOn(year));
        year->selectAll();
        // 201 is below 1900, the first year of the fixture's default range, so the selection stays
        // on the old date until the fourth digit arrives.
        QTest::keyClicks(year, "201");
        QCOMPARE(chosen->text(), QString("24 сентября 1996, вторник")); // not yet a year
        QTest::keyClicks(year, "1");
        QCOMPARE(chosen->text(), QString("24 сентября 2011, суббота"));
        QCOMPARE(f.panel->grid()->selected(), QDate(2011, 9, 24));
        QVERIFY(f.panel->grid()->cellRect(QDate(2011, 9, 24)).isValid()); // the grid shows September 2011
        QCOMPARE(year->text(), QString("2011"));
        // The year field has not been left by any key at this point; the click must take the date
        // already shown.
        f.choose();
        QCOMPARE(f.result, std::optional<QDate>(QDate(2011, 9, 24)));
    }

    void timeCancelledGivesNone() {
        TimeFixture f(QTime(14, 0));
        // Return accepts the time from the minute field, but on the focused cancel button it has
        // to press that button and give no time.
        QVERIFY(focusOn(f.panel->cancelButton()));
        QTest::keyClick(f.panel->cancelButton(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return f.done; }));
        QVERIFY(!f.result);
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PickersTest)
#include "tst_pickers.moc"
