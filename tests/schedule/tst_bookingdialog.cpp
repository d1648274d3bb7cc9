// The booking form on a real database: its fields by type, the client picker, the pickers, the
// default slot, and saves that go through its in-window questions.

#include "repofixture.h"
#include "ui/fakepickers.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/formfields.h"
#include "shell/ui/mainshell.h"
#include "app/ui/messagebar.h"
#include "app/ui/moneyfield.h"
#include "app/ui/shellhooks.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsparts.h"
#include "core/money.h"
#include "schedule/ui/bookingdialog.h"
#include "schedule/ui/scheduleparts.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using schedule::BookingDialog;
using app::MessageBarHost;
using app::MessageBarRecord;

namespace {

// The form's controls.
QComboBox *typeBox(QWidget *d) { return child<QComboBox>(d, "eventType"); }
QComboBox *durationBox(QWidget *d) { return child<QComboBox>(d, "duration"); }
QLineEdit *titleEdit(QWidget *d) { return child<QLineEdit>(d, "eventTitle"); }
app::MoneyField *costInput(QWidget *d) { return child<app::MoneyField>(d, "cost"); }
QLineEdit *searchEdit(QWidget *d) { return child<QLineEdit>(d, "clientSearch"); }
QListWidget *candidateList(QWidget *d) { return child<QListWidget>(d, "candidates"); }
QToolButton *createClientButton(QWidget *d) { return child<QToolButton>(d, "createClient"); }
QToolButton *clearClientButton(QWidget *d) { return child<QToolButton>(d, "clearClient"); }
QPushButton *dateButton(QWidget *d) { return child<QPushButton>(d, "bookingDate"); }
QPushButton *timeButton(QWidget *d) { return child<QPushButton>(d, "bookingTime"); }
QPushButton *mainButton(QWidget *d) { return child<QPushButton>(d, "saveBooking"); }
QLabel *titleLabel(QWidget *d) { return child<QLabel>(d, "bookingTitle"); }
QLabel *clientCaption(QWidget *d) { return child<QLabel>(d, "clientCaption"); }
QLabel *costCaption(QWidget *d) { return child<QLabel>(d, "costCaption"); }
QLabel *errorBox(QWidget *d) { return child<QLabel>(d, "bookingError"); }
QWidget *clientTile(QWidget *d) { return child<QWidget>(d, "clientTile"); }
QLabel *clientTileName(QWidget *d) { return child<QLabel>(d, "clientTileName"); }
// The cost is a composite field. Tests read and type its text through the inner line edit, while
// the error text is asked of the MoneyField itself.
QLineEdit *costEdit(QWidget *d) { return costInput(d)->lineEdit(); }

// One booking form on a real repository fixture, with a registry, a shown window and pickers that
// a test can answer in advance. A test calls open() first, since the helpers below work on the
// dialog and outcome it stores.
struct BookingFixture {
    // The time picker is the fake unless a real one is given.
    explicit BookingFixture(std::shared_ptr<app::TimePicker> timePicker = nullptr) {
        // The factories capture this copy of the handle by value, so they hold no reference to the
        // fixture itself.
        auto handle = repo.db;
        registry.provide<db::ClientRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ClientRepository>(handle); });
        registry.provide<db::ScheduleRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ScheduleRepository>(handle); });
        registry.provide<db::SessionRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::SessionRepository>(handle); });
        // The default member initialisers of times and dates have already run when this body
        // starts, although they are declared further down. With a real picker given, times still
        // exists but the form never asks it.
        pickers.time = timePicker ? timePicker : times;
        pickers.date = dates;
    }
    app::Repositories repos() { return app::Repositories::fromRegistry(registry); }
    // Built anew on each call from the same registry and the fixture's clock, so a test can create
    // further dialogs beside the one from open(), and they agree with it on what "now" is.
    schedule::BookingServices services() {
        return {repos(), pickers, app::Hooks<app::ShellHooks>::fromRegistry(registry), repo.clock()};
    }
    // The default slot is the day after the fixture's "now", so an ordinary save does not raise
    // the question about past bookings. The form reads clients and working hours after it is
    // shown; a test that depends on them has to wait with waitUntil after this returns.
    BookingDialog *open(const QString &type = "CLIENT", std::optional<qint64> preset = std::nullopt,
                        const QString &date = "2024-05-16", const QString &time = "12:00") {
        dialog = new BookingDialog(services(), date, time, preset, type);
        outcome = collect(shown.nav()->showDialog(dialog));
        settle();
        return dialog;
    }
    // Selects by the stored type value rather than the visible text. QComboBox emits activated
    // only for a user's choice, not for setCurrentIndex, so the signal is sent by hand to make
    // this count as one.
    void chooseType(const QString &value) {
        const int i = typeBox(dialog)->findData(value);
        typeBox(dialog)->setCurrentIndex(i);
        emit typeBox(dialog)->activated(i);
        settle();
    }
    QStringList durationLabels() const {
        QStringList out;
        for (int i = 0; i < durationBox(dialog)->count(); ++i)
            out << durationBox(dialog)->itemText(i);
        return out;
    }
    // The content of the route above the booking form (its question), or nullptr.
    QWidget *question() const {
        auto *nav = shown.nav();
        // The first page is depth 1 and the booking form depth 2, so only something deeper is a
        // question. This holds for forms opened above the first page, as open() does.
        return nav->depth() > 2 ? nav->topContent() : nullptr;
    }
    // A failed QVERIFY here leaves only this helper: the failure is recorded, but the calling test
    // goes on with its next line.
    void press(const QString &text) {
        QWidget *q = question();
        QVERIFY(q);
        QAbstractButton *b = findButton(q, text);
        QVERIFY2(b, qPrintable(text));
        b->click();
        settle();
    }
    // Returning from here does not mean the booking is stored. Tests that expect success wait for
    // outcome->done, and those that expect a question wait for question().
    void save() {
        mainButton(dialog)->click();
        settle();
    }
    std::optional<MessageBarRecord> lastBar() const { return MessageBarHost::of(&shown.root)->last(); }

    // The order of the members matters. They are destroyed from the bottom up, so the window and
    // its widgets go while the registry and the database are still there, and the temporary home
    // goes last.
    TempHome home;
    RepoFixture repo; // now: Wednesday 2024-05-15 10:00
    app::ServiceRegistry registry;
    ShownRoot shown;
    std::shared_ptr<FakeTimePicker> times = std::make_shared<FakeTimePicker>();
    std::shared_ptr<FakeDatePicker> dates = std::make_shared<FakeDatePicker>();
    app::Pickers pickers;
    // Turns null once the dialog is deleted, so after a successful save the tests look at the
    // outcome and the database, not at the form.
    QPointer<BookingDialog> dialog;
    // Belongs to the latest open(). It is shared, so it can be read after the route has closed;
    // done stays false as long as the form is open.
    std::shared_ptr<Outcome> outcome;
};

} // namespace

// Each test, and each row of a data-driven test, builds its own BookingFixture, so no bookings or
// open routes carry over. Visible texts are compared literally, and a change of wording in the
// form has to be made here too.
class BookingDialogTest : public QObject {
    Q_OBJECT
private slots:
    // The form by type: the client of a client session and the linked client of a supervision
    // are kept apart; the other types show a title and no picker.
    void fieldsFollowTheType() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        f.open("CLIENT", anna);
        // The preset is only an id; the client's name is read from the database after the form
        // opens, hence the wait.
        QVERIFY(waitUntil([&] { return clientTile(f.dialog)->isVisible(); }));
        QCOMPARE(clientTileName(f.dialog)->text(), QString("Анна"));
        QVERIFY(!searchEdit(f.dialog)->isVisible());
        QCOMPARE(titleLabel(f.dialog)->text(), QString("Новая запись"));
        QCOMPARE(mainButton(f.dialog)->text(), QString("Запланировать"));
        QCOMPARE(costCaption(f.dialog)->text(), QString("СТОИМОСТЬ (₽)"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));
        QCOMPARE(clientCaption(f.dialog)->text(), QString("КЛИЕНТ"));
        QVERIFY(!titleEdit(f.dialog)->isVisible());
        QCOMPARE(typeBox(f.dialog)->count(), 5);
        QCOMPARE(typeBox(f.dialog)->itemText(1), QString("🤝 Супервизия / Интервизия"));

        // Anna stays with the client session and is not carried over as the linked client, so the
        // supervision starts with an empty search field. Its client is optional and cannot be
        // created from here.
        f.chooseType("SUPERVISION");
        QCOMPARE(clientCaption(f.dialog)->text(), QString("СВЯЗАННЫЙ КЛИЕНТ (ОПЦИОНАЛЬНО)"));
        QVERIFY(!clientTile(f.dialog)->isVisible());
        QVERIFY(searchEdit(f.dialog)->isVisible());
        QVERIFY(!createClientButton(f.dialog)->isVisible());
        QVERIFY(titleEdit(f.dialog)->isVisible());
        QCOMPARE(titleEdit(f.dialog)->placeholderText(), QString("Например: Вебинар по песочнице"));
        QCOMPARE(titleLabel(f.dialog)->text(), QString("Проф. событие"));
        QCOMPARE(mainButton(f.dialog)->text(), QString("Добавить"));
        QCOMPARE(costCaption(f.dialog)->text(), QString("РАСХОД (₽)"));
        // The amount survives the change of type; only its caption turns from a price into an
        // expense.
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));

        // A training starts at "0". That is shown in place of the 5000, which the form remembers
        // for the next type.
        f.chooseType("EDUCATION");
        QVERIFY(!searchEdit(f.dialog)->isVisible() && !clientTile(f.dialog)->isVisible());
        QCOMPARE(costEdit(f.dialog)->text(), QString("0"));
        f.chooseType("PERSONAL"); // the untouched "0" of the training gives the cost back
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));

        f.chooseType("CLIENT");
        QVERIFY(clientTile(f.dialog)->isVisible());
        // isHidden() asks whether the button itself was hidden, not whether it can be seen now. It
        // holds even if a parent is out of view while the tile is shown.
        QVERIFY(!createClientButton(f.dialog)->isHidden()); // offered again once the tile is cleared
        QCOMPARE(f.dialog->selectedClient()->id, anna);
        QVERIFY(!f.dialog->linkedClient());
    }

    // The same preset id lands in a different place depending on the opening type: here it becomes
    // the linked client, and selectedClient() stays empty.
    void presetClientOfASupervisionIsTheLinkedOne() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        f.open("SUPERVISION", anna);
        QVERIFY(waitUntil([&] { return f.dialog->linkedClient().has_value(); }));
        QCOMPARE(f.dialog->linkedClient()->id, anna);
        QVERIFY(!f.dialog->selectedClient());
        QCOMPARE(clientTileName(f.dialog)->text(), QString("Анна"));
    }

    void candidatesAndSearch() {
        BookingFixture f;
        for (const QString &n : {"Анна", "Борис", "Вера", "Жанна"})
            f.repo.client(n);
        // This fifth record must not be offered as a client: five are stored, and four candidate
        // names are expected below.
        f.repo.client("[СИСТЕМНОЕ СОБЫТИЕ]", "IN_PROGRESS", true);
        f.open();
        QVERIFY(waitUntil([&] { return f.dialog->candidateNames().size() == 4; }));
        QVERIFY(candidateList(f.dialog)->isVisible());

        // Added while the form is open, so the form has to pick up the change by itself. With an
        // empty search four clients are listed but five are not: from then on the user has to
        // type.
        f.repo.client("Галина");
        QVERIFY(waitUntil([&] { return f.dialog->candidateNames().isEmpty(); }));
        QVERIFY(!candidateList(f.dialog)->isVisible());

        // The match ignores case, in Cyrillic too, and may sit anywhere in the name: "АН" is found
        // at the start of "Анна" and inside "Жанна", but not in "Галина".
        searchEdit(f.dialog)->setText("АН");
        QCOMPARE(f.dialog->candidateNames(), (QStringList{"Анна", "Жанна"}));
        searchEdit(f.dialog)->setText("анна ");
        QVERIFY(f.dialog->candidateNames().isEmpty()); // not trimmed
        QVERIFY(!candidateList(f.dialog)->isVisible());

        // The index given to chooseCandidate counts in the filtered list. "жан" leaves one name,
        // so 0 is "Жанна" and not the first client of all.
        searchEdit(f.dialog)->setText("жан");
        f.dialog->chooseCandidate(0);
        QCOMPARE(f.dialog->selectedClient()->fullName, QString("Жанна"));
        QVERIFY(searchEdit(f.dialog)->text().isEmpty());
        QVERIFY(clientTile(f.dialog)->isVisible());
        // Clearing drops the choice and brings the search field back in place of the tile.
        clearClientButton(f.dialog)->click();
        QVERIFY(!f.dialog->selectedClient());
        QVERIFY(searchEdit(f.dialog)->isVisible());
    }

    // The candidates by keyboard: typing highlights the first match, Down and Up move the
    // highlight, Return or keypad Enter in the search field (and Return, Enter or Space in the
    // list) pick it as a click does; the keyboard goes on to the date.
    void candidatePickedByKeyboard_data() {
        // Each row types into the search field, optionally moves to the list with Tab, then
        // presses the keys one by one and names the client expected to be picked.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("inList");
        QTest::addColumn<QString>("picked");
        QTest::newRow("typed, Return") << "Смир" << QList<int>{Qt::Key_Return} << false << "Смирнова Алина";
        QTest::newRow("typed, keypad Enter") << "смир" << QList<int>{Qt::Key_Enter} << false << "Смирнова Алина";
        // The candidates are in name order: Борисова, Петрова, Смирнова. With nothing typed no row
        // is highlighted yet, so the first Down lands on Борисова.
        QTest::newRow("Down, Return") << "" << QList<int>{Qt::Key_Down, Qt::Key_Return} << false << "Борисова Вера";
        // Three Downs reach the third name, Смирнова, and Up goes back to the second, Петрова.
        QTest::newRow("Down twice, Up, Return")
            << "" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return} << false
            << "Петрова Анна";
        // "ова" occurs in all three surnames, so the list stays full and typing highlights
        // Борисова. Down moves on to Петрова, and Space picks her.
        QTest::newRow("in the list, Space")
            << "ова" << QList<int>{Qt::Key_Down, Qt::Key_Space} << true << "Петрова Анна";
        QTest::newRow("in the list, Return") << "ова" << QList<int>{Qt::Key_Return} << true << "Борисова Вера";
    }
    void candidatePickedByKeyboard() {
        QFETCH(QString, typed);
        QFETCH(QList<int>, keys);
        QFETCH(bool, inList);
        QFETCH(QString, picked);
        BookingFixture f;
        // Stored in reverse name order, so the expected picks also show that the list sorts the
        // names itself.
        for (const QString &n : {"Смирнова Алина", "Петрова Анна", "Борисова Вера"})
            f.repo.client(n);
        // QApplication::focusWidget() is null without an active window, and the focus checks and
        // key presses below go through it.
        QApplication::setActiveWindow(&f.shown.root);
        f.open();
        // The names must have arrived before typing, or there would be nothing to highlight and
        // Return would pick nobody.
        QVERIFY(waitUntil([&] { return f.dialog->candidateNames().size() == 3; }));
        QCOMPARE(QApplication::focusWidget(), searchEdit(f.dialog)); // the first field takes the keyboard
        typeText(searchEdit(f.dialog), typed);
        if (inList) {
            QTest::keyClick(searchEdit(f.dialog), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), candidateList(f.dialog));
        }
        // The focus is looked up again for each key, as a user's key goes to whatever holds the
        // keyboard at that moment. Qt marks Enter on the keypad with KeypadModifier, so the test
        // sends it that way.
        for (int key : keys) {
            QVERIFY(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
        QVERIFY(f.dialog->selectedClient());
        QCOMPARE(f.dialog->selectedClient()->fullName, picked);
        QVERIFY(clientTile(f.dialog)->isVisible());
        QCOMPARE(clientTileName(f.dialog)->text(), picked);
        QCOMPARE(QApplication::focusWidget(), dateButton(f.dialog));
        QVERIFY(!f.outcome->done); // picking does not close or save the form
    }

    // The time dialog keeps the minutes as typed: "05", "5" and "59" are stored as typed, by
    // Enter and by "ОК".
    void typedMinutesStored_data() {
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("stored");
        // A single "5" means five minutes and is stored with a leading zero, the same as "05"; it
        // must not become 50.
        QTest::newRow("05 Enter") << "05" << true << "13:05";
        QTest::newRow("05 OK") << "05" << false << "13:05";
        QTest::newRow("5 Enter") << "5" << true << "13:05";
        QTest::newRow("59 OK") << "59" << false << "13:59";
    }
    void typedMinutesStored() {
        QFETCH(QString, minutes);
        QFETCH(bool, byEnter);
        QFETCH(QString, stored);
        // The real time dialog is used here. It opens as a route above the form, so question()
        // returns it.
        BookingFixture f(std::make_shared<app::DialogTimePicker>());
        QApplication::setActiveWindow(&f.shown.root);
        f.open();
        timeButton(f.dialog)->setFocus();
        QTest::keyClick(timeButton(f.dialog), Qt::Key_Return);
        settle();
        // The hour box has to take the keyboard by itself, because the keys below go to the
        // focused widget without a click.
        QVERIFY(waitUntil([&] { return child<QSpinBox>(f.question(), "hourBox")->hasFocus(); }));
        // The form stands at 12:00, so the typed 13 has to replace the 12 rather than be added to
        // it. Tab then leads to the minutes, where the same holds for "00".
        QTest::keyClicks(QApplication::focusWidget(), "13");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), minutes);
        if (byEnter)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            child<QPushButton>(f.question(), "okButton")->click();
        settle();
        QVERIFY(!f.question());
        QCOMPARE(f.dialog->time(), stored);
        QCOMPARE(timeButton(f.dialog)->text(), stored);
    }

    // A booking from Ctrl+N to "Запланировать" without the mouse.
    void bookedByKeyboardAlone() {
        BookingFixture f;
        // Registers the schedule part's entries, through which the shell can open the booking form
        // without knowing its class.
        schedule::installScheduleParts(f.registry, f.repo.clock());
        f.repo.client("Смирнова Алина");
        f.repo.client("Петрова Анна");
        shell::MainShellServices services;
        // The day selected in the shell becomes the date of the booking; the query at the end
        // looks for this same 2024-05-16.
        services.selectedDateKey = [] { return QStringLiteral("2024-05-16"); };
        services.hooks = app::Hooks<app::ShellHooks>::fromRegistry(f.registry);
        auto *shell = new shell::MainShell(services);
        // The shell takes the place of the first page, so the quick actions come at depth 2.
        f.shown.root.setFirstPage(shell);
        QApplication::setActiveWindow(&f.shown.root);
        settle();
        shell->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        settle();
        QCOMPARE(f.shown.nav()->depth(), 2); // the quick actions, "Запланировать сеанс" first
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        // A QPointer, because the saved form is deleted and its turning null is what the test
        // waits for below.
        QPointer<BookingDialog> dialog = qobject_cast<BookingDialog *>(f.shown.nav()->topContent());
        QVERIFY(dialog);
        QVERIFY(waitUntil([&] { return dialog->candidateNames().size() == 2; }));
        QCOMPARE(QApplication::focusWidget(), searchEdit(dialog));
        typeText(QApplication::focusWidget(), "Смир");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(dialog->selectedClient());
        // Tab is pressed until the save button has the focus, twelve times at most. The limit
        // keeps a broken tab order from looping forever; the comparison after the loop then fails.
        QWidget *main = mainButton(dialog);
        for (int i = 0; i < 12 && QApplication::focusWidget() != main; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), main);
        QTest::keyClick(main, Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !dialog; }));
        // The join checks the picked client as well as the slot. No time was entered, so 09:00 is
        // the one the form was opened with.
        QCOMPARE(
            f.repo.count(
                "SELECT COUNT(*) FROM sessions s JOIN clients c ON c.id = s.client_id"
                " WHERE c.full_name = 'Смирнова Алина' AND s.session_date = '2024-05-16' AND s.start_time = '09:00'"),
            1);
    }

    // The client editor opens above the booking form, and the client it saves reaches the
    // candidates while the form stays open.
    void newClientThroughTheEditor() {
        BookingFixture f;
        clients::installClientsParts(f.registry, f.repo.clock()); // the editor comes from the clients part
        f.open();
        createClientButton(f.dialog)->click();
        settle();
        auto *editor = qobject_cast<clients::ClientEditorDialog *>(f.question());
        QVERIFY(editor);
        editor->fields().at(0)->setText("Новая Клиентка");
        editor->saveButton()->click();
        QVERIFY(waitUntil([&] { return f.dialog->candidateNames().contains("Новая Клиентка"); }));
        QVERIFY(!f.dialog->selectedClient()); // picked like any other
    }

    // The initial duration comes from the working hours of the booking date's weekday.
    void defaultSlotOfTheWeekday() {
        BookingFixture f;
        // The form opens on 2024-05-16, a Thursday, so this is the row it has to read. The changed
        // value is set before opening.
        f.repo.sql("UPDATE working_hours SET default_slot_duration = 55 WHERE day_of_week = 4"); // Thursday
        f.open();
        QVERIFY(waitUntil([&] { return f.dialog->durationMinutes() == 55; }));
        // The 55 stands in numeric order between 50 and 60 and is the selected entry.
        QCOMPARE(f.durationLabels(), (QStringList{"30 мин", "45 мин", "50 мин", "55 мин", "60 мин", "90 мин",
                                                 "100 мин", "120 мин"}));
        QCOMPARE(durationBox(f.dialog)->currentText(), QString("55 мин"));

        // A duration chosen before the read completes stays.
        auto *early = new BookingDialog(f.services(), "2024-05-16", "12:00", std::nullopt, "CLIENT");
        // Set before the dialog is even shown, so it certainly comes before the working hours are
        // read. The 55 stored for Thursday must not overwrite it.
        early->setDuration(60);
        auto out = collect(f.shown.nav()->showDialog(early));
        // A fixed pause, because the expected result is that nothing changes and there is no
        // condition to wait for. It gives the read time to finish.
        QTest::qWait(100);
        settle();
        QCOMPARE(early->durationMinutes(), 60);
        app::closeRoute(early);
        settle();
    }

    void dateAndTimePickers() {
        BookingFixture f;
        f.open();
        // The fake picker answers from this field, so it has to be set before the button is
        // clicked.
        f.dates->answer = QDate(2024, 6, 3);
        dateButton(f.dialog)->click();
        settle();
        // One request is recorded as three dates: the form's current date, then the earliest and
        // the latest that may be picked.
        QCOMPARE(f.dates->asked, (QList<QDate>{QDate(2024, 5, 16), QDate(2020, 1, 1), QDate(2030, 1, 1)}));
        QCOMPARE(f.dialog->date(), QString("2024-06-03"));
        QCOMPARE(dateButton(f.dialog)->text(), QString("2024-06-03"));
        // An empty answer stands for a cancelled picker, and the form keeps the date chosen
        // before.
        f.dates->answer.reset();
        dateButton(f.dialog)->click();
        settle();
        QCOMPARE(f.dialog->date(), QString("2024-06-03"));

        // The hour and the minutes are both padded to two digits: 9 and 5 give "09:05".
        f.times->answer = QTime(9, 5);
        timeButton(f.dialog)->click();
        settle();
        QCOMPARE(f.times->asked, (QList<QTime>{QTime(12, 0)}));
        QCOMPARE(f.dialog->time(), QString("09:05"));

        // A time that is not two parts opens nothing.
        auto *odd = new BookingDialog(f.services(), "2024-05", "0900", std::nullopt, "CLIENT");
        auto out = collect(f.shown.nav()->showDialog(odd));
        settle();
        timeButton(odd)->click();
        dateButton(odd)->click();
        settle();
        QCOMPARE(f.times->asked.size(), 1);
        QCOMPARE(f.dates->asked.size(), 3);
        QCOMPARE(odd->time(), QString("0900"));
    }

    // Scrolling the form over the type list or the duration leaves both (and the cost) as they
    // were: passing "Обучение" on the way no longer clears the cost.
    void wheelOverTheListsChangesNothing() {
        BookingFixture f;
        // The window is made low so that the form is taller than its view and the page has room to
        // scroll.
        f.shown.root.resize(800, 420);
        f.open();
        QVERIFY(!typeBox(f.dialog)->hasFocus());
        const int scrolled = pageScroll(typeBox(f.dialog));
        // If the list took these turns, it would go from "CLIENT" through "SUPERVISION" and
        // "EDUCATION" to "PERSONAL", touching the cost on the way.
        for (int i = 0; i < 3; ++i)
            turnWheel(typeBox(f.dialog));
        turnWheel(durationBox(f.dialog));
        QCOMPARE(f.dialog->eventType(), QString("CLIENT"));
        QCOMPARE(typeBox(f.dialog)->currentData().toString(), QString("CLIENT"));
        QCOMPARE(f.dialog->durationMinutes(), 50);
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));
        // The turns are not just swallowed: they have to move the page under the pointer.
        QVERIFY(pageScroll(typeBox(f.dialog)) > scrolled);
    }

    // With the keyboard on the type list, the arrow keys and the wheel walk through the types: a
    // training on the way shows "0" while it is the type, and the cost the user had (typed or the
    // default) comes back after it. A cost typed for the training stays the user's.
    void passingTheTrainingKeepsTheCost() {
        BookingFixture f;
        f.open();
        QComboBox *types = typeBox(f.dialog);
        QVERIFY(focusOn(types));
        auto walk = [&](Qt::Key key, int times) {
            for (int i = 0; i < times; ++i)
                QTest::keyClick(types, key);
            settle();
        };
        // The order is client, supervision, training, personal, so two steps down from "CLIENT"
        // end on the training.
        walk(Qt::Key_Down, 2);
        QCOMPARE(f.dialog->eventType(), QString("EDUCATION"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("0"));
        walk(Qt::Key_Down, 1);
        QCOMPARE(f.dialog->eventType(), QString("PERSONAL"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));
        // The way back passes the training again, and its "0" must not be taken for the user's
        // cost this time either.
        walk(Qt::Key_Up, 3);
        QCOMPARE(f.dialog->eventType(), QString("CLIENT"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("5000"));

        // The keys are added to the end of the "5000" already there, which makes the amount a
        // typed one.
        QTest::keyClicks(costEdit(f.dialog), "00"); // 500000, typed
        QVERIFY(focusOn(types));
        for (int i = 0; i < 3; ++i)
            turnWheel(types); // a focused list takes the wheel: down to "PERSONAL"
        QCOMPARE(f.dialog->eventType(), QString("PERSONAL"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("500000"));
        // One step the other way, from "PERSONAL" back up to the training. The typed 500000 gives
        // way to "0" for now.
        turnWheel(types, 1);
        QCOMPARE(costEdit(f.dialog)->text(), QString("0"));
        // Backspace removes the shown "0" before 1200 is typed. This is now the user's own amount,
        // so it replaces the remembered 500000 when the type changes again.
        QTest::keyClick(costEdit(f.dialog), Qt::Key_Backspace);
        QTest::keyClicks(costEdit(f.dialog), "1200");
        QVERIFY(focusOn(types));
        walk(Qt::Key_Up, 2);
        QCOMPARE(f.dialog->eventType(), QString("CLIENT"));
        QCOMPARE(costEdit(f.dialog)->text(), QString("1200"));
    }

    // A cost that is not whole roubles is said under the field and nothing is booked; "3 500"
    // is booked as 3500.
    void costAsTyped() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        f.open("CLIENT", anna);
        // The client has to be in place first, so that the cost is the only thing wrong with the
        // form.
        QVERIFY(waitUntil([&] { return f.dialog->selectedClient().has_value(); }));
        costEdit(f.dialog)->setText("3000₽");
        f.save();
        QCOMPARE(costInput(f.dialog)->errorText(), moneyInputError());
        QVERIFY(tz::test::child<QLabel>(costInput(f.dialog), "moneyError")->isVisible());
        QVERIFY(!f.outcome->done);
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions"), 0);
        // In a low window the form scrolls: the message comes into view with its field.
        f.shown.root.resize(800, 420);
        settle();
        QScrollBar *bar = f.dialog->findChild<QScrollArea *>()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Starts from the top, so that any later scroll position above 0 comes from the refused
        // save.
        bar->setValue(0);
        f.save();
        QVERIFY(bar->value() > 0);
        QVERIFY(shownInScrollArea(costInput(f.dialog)));
        QVERIFY(costEdit(f.dialog)->hasFocus());
        // The space is accepted as a separator of thousands, unlike the currency sign before it.
        // The same form can be saved once the amount is corrected.
        costEdit(f.dialog)->setText("3 500");
        f.save();
        QVERIFY(waitUntil([&] { return f.outcome->done; }));
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions WHERE session_cost = 3500"), 1);
    }

    // The missing client is reported inside the form, which stays open, and nothing reaches the
    // database.
    void clientSessionNeedsAClient() {
        BookingFixture f;
        f.open();
        f.save();
        QCOMPARE(errorBox(f.dialog)->text(), QString("Выберите клиента"));
        QVERIFY(errorBox(f.dialog)->isVisible());
        QVERIFY(!f.outcome->done);
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions"), 0);
    }

    // The conflict question in the window: the interval, the free slots as chips; a chip moves
    // the booking there and saves it without a bar.
    void conflictMovedToAFreeSlot() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        // The new booking would take 10:00 to 10:50 with the default 50 minutes, so it overlaps
        // this session from 10:30 on.
        f.repo.session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:30", .end = "11:20"});
        f.open("CLIENT", anna, "2024-05-16", "10:00");
        QVERIFY(waitUntil([&] { return f.dialog->selectedClient().has_value(); }));
        f.save();
        QVERIFY(waitUntil([&] { return f.question() != nullptr; }));
        QWidget *q = f.question();
        QVERIFY(findButton(q, "Заменить старую запись"));
        bool textShown = false;
        for (auto *l : q->findChildren<QLabel *>())
            textShown |= l->text().startsWith("На интервал 10:00 - 10:50 уже назначена встреча.");
        QVERIFY(textShown);
        QStringList chips;
        for (auto *b : q->findChildren<QPushButton *>("slotChip"))
            chips << b->text();
        // The offered starts lie on quarter hours after the old session ends at 11:20, so 11:30 is
        // the earliest.
        QCOMPARE(chips, (QStringList{"11:30", "11:45", "12:00", "14:00", "14:15"}));
        // The save is still under way while the question is open. The disabled button prevents a
        // second save from starting beside it.
        QVERIFY(f.dialog->isSaving());
        QVERIFY(!mainButton(f.dialog)->isEnabled());

        // Only the start changes; the 50 minutes are kept, so the booking ends at 15:05.
        f.press("14:15");
        QVERIFY(waitUntil([&] { return f.outcome->done; }));
        QCOMPARE(f.outcome->value, std::optional<QVariant>(true));
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions WHERE start_time = '14:15' AND end_time = '15:05'"
                              " AND status = 'PLANNED' AND session_cost = 5000"),
                 1);
        QVERIFY(!f.lastBar());
    }

    void conflictCancelledOrReplaced() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        const qint64 old = f.repo.session(anna, {.date = "2024-05-16", .status = "PLANNED", .start = "10:30", .end = "11:20"});
        // A supervision can be saved without a client and without a title, and an untouched title
        // is stored as NULL. It still conflicts with the client session.
        f.open("SUPERVISION", std::nullopt, "2024-05-16", "10:00");
        f.save();
        QVERIFY(waitUntil([&] { return f.question() != nullptr; }));
        // Cancelling ends the save but not the form: the button works again and the same values
        // can be submitted once more.
        f.press("Отмена");
        QVERIFY(!f.dialog->isSaving());
        QVERIFY(mainButton(f.dialog)->isEnabled());
        QVERIFY(!f.outcome->done);

        f.save();
        QVERIFY(waitUntil([&] { return f.question() != nullptr; }));
        f.press("Заменить старую запись");
        QVERIFY(waitUntil([&] { return f.outcome->done; }));
        // Replacing does not delete the old session. Its row stays with the status "CANCELED", and
        // the message bar tells how many were cancelled.
        QCOMPARE(f.repo.row<db::Session>(old).status, QString("CANCELED"));
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions WHERE event_type = 'SUPERVISION' AND title IS NULL"), 1);
        QVERIFY(f.lastBar());
        QCOMPARE(f.lastBar()->text, QString("Внимание: 1 запись(и) было отменено из-за наложения времени"));
        QCOMPARE(f.lastBar()->color, QColor(239, 71, 111));
        QCOMPARE(f.lastBar()->durationMs, 4000);
    }

    void pastBookingAskedInTheWindow() {
        BookingFixture f;
        const qint64 anna = f.repo.client("Анна");
        // The fixture's "now" is 10:00 on this same day, so a session at 08:00 is already over.
        f.open("CLIENT", anna, "2024-05-15", "08:00");
        QVERIFY(waitUntil([&] { return f.dialog->selectedClient().has_value(); }));
        f.save();
        QVERIFY(waitUntil([&] { return f.question() != nullptr; }));
        f.press("Отмена");
        QVERIFY(!f.outcome->done);
        QVERIFY(mainButton(f.dialog)->isEnabled());
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions"), 0);

        f.save();
        QVERIFY(waitUntil([&] { return f.question() != nullptr; }));
        // The confirmed past session is stored as "COMPLETED" at once instead of "PLANNED".
        f.press("Внести в историю");
        QVERIFY(waitUntil([&] { return f.outcome->done; }));
        QCOMPARE(f.repo.count("SELECT COUNT(*) FROM sessions WHERE status = 'COMPLETED'"), 1);
    }

    // The failing insert keeps the form open with its values and the text in the error box.
    void failedInsertKeepsTheForm() {
        BookingFixture f;
        // RAISE(ABORT) makes SQLite refuse the insert with this text, which gives a real database
        // error without a special repository.
        f.repo.sql("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'диск полон'); END;");
        // This type has a title and needs no client, so the form passes its own checks and the
        // save gets as far as the insert.
        f.open("OTHER");
        titleEdit(f.dialog)->setText("Бухгалтерия");
        f.save();
        QVERIFY(waitUntil([&] { return f.dialog->errorText().has_value(); }));
        QVERIFY(errorBox(f.dialog)->text().startsWith("Ошибка сохранения: "));
        QVERIFY(errorBox(f.dialog)->text().contains("диск полон"));
        QVERIFY(mainButton(f.dialog)->isEnabled());
        QCOMPARE(titleEdit(f.dialog)->text(), QString("Бухгалтерия"));
        QVERIFY(!f.outcome->done);
    }

    void shellEntryOpensTheForm() {
        BookingFixture f;
        schedule::installScheduleParts(f.registry, f.repo.clock());
        // Other parts reach the form through this entry of the registry, so it has to be filled
        // once the schedule part is installed.
        const auto &open = f.registry.entries<app::ShellHooks>().openBooking;
        QVERIFY(open);
        const qint64 anna = f.repo.client("Анна");
        // The form gets its values in this order: date, time, type and preset client. It appears
        // above the page passed as the first argument.
        open(f.shown.nav()->firstPage(), "2024-05-20", "09:00", "CLIENT", anna);
        settle();
        auto *dialog = qobject_cast<BookingDialog *>(f.shown.nav()->topContent());
        QVERIFY(dialog);
        QCOMPARE(dialog->date(), QString("2024-05-20"));
        QCOMPARE(dialog->time(), QString("09:00"));
        QVERIFY(waitUntil([&] { return dialog->selectedClient().has_value(); }));
        QVERIFY(f.registry.entries<app::SettingsHooks>().openWorkingHours);
        // This form was not opened through the fixture, so the test closes it itself before the
        // fixture is taken down.
        f.shown.nav()->closeAllAboveFirst();
        settle();
    }
};

QTEST_MAIN(BookingDialogTest)
#include "tst_bookingdialog.moc"
