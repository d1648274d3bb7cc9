/*
 * Drives the client editor dialog through its fields, keyboard and save button, and checks what
 * reaches the clients table. The fixture registers a repository over a test database, shows the
 * dialog in a real window and collects its outcome, which is done once the dialog closes and then
 * carries the client's id. Tests address the fields by position: 0 name, 1 phone, 2 birth date, 4
 * first contact, 5 request, 6 notes. After a save they read the row back from the database and
 * don't trust the form. A second repository on the same database plays the part of a change made
 * elsewhere.
 */
#include "repofixture.h"
#include "ui/fakepickers.h"
#include "taskwait.h"
#include "ui/uitest.h"

#include "app/serviceregistry.h"
#include "app/ui/formfields.h"
#include "app/ui/messagebar.h"
#include "clients/clientfields.h"
#include "app/ui/shellhooks.h"
#include "clients/ui/clienteditordialog.h"
#include "clients/ui/clientsparts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace tz;
using namespace tz::test;

namespace {

// Members are destroyed in reverse order, so the shown window goes before the registry and the
// database under it. Keep that order when adding one.
struct EditorFixture {
    EditorFixture() {
        auto handle = repo.db;
        registry.provide<db::ClientRepository>(
            [handle](app::ServiceRegistry &) { return std::make_shared<db::ClientRepository>(handle); });
        picker = std::make_shared<FakeDatePicker>();
    }
    // Without a row the dialog makes a new client, with one it edits that client. A second call in
    // the same test replaces both dialog and outcome, so later checks speak of the newest dialog.
    clients::ClientEditorDialog *open(std::optional<db::Client> row = std::nullopt) {
        dialog = new clients::ClientEditorDialog(app::Repositories::fromRegistry(registry), repo.clock(),
                                                 std::move(row), {.date = picker});
        outcome = collect(shown.nav()->showDialog(dialog));
        settle();
        return dialog;
    }
    void type(int field, const QString &text) { dialog->fields().at(field)->setText(text); }
    // A refused or failed save leaves the dialog open, so waiting for the outcome alone would run
    // into the timeout. The outcome is tested first because the dialog may already be gone after a
    // successful save.
    void save() {
        dialog->saveButton()->click();
        waitUntil([this] { return outcome->done || !dialog->isSaving(); });
        settle();
    }
    void tap(int field) {
        QWidget *editor = dialog->fields().at(field)->editor();
        QTest::mouseClick(editor, Qt::LeftButton);
        settle();
    }

    TempHome home;
    RepoFixture repo;
    app::ServiceRegistry registry;
    ShownRoot shown;
    std::shared_ptr<FakeDatePicker> picker;
    // Guarded, because a closed dialog may be deleted while the fixture lives on. After a
    // successful save the tests look at the outcome and the row, not at this.
    QPointer<clients::ClientEditorDialog> dialog;
    std::shared_ptr<Outcome> outcome;
};

} // namespace

class ClientEditorTest : public QObject {
    Q_OBJECT
private slots:
    // The texts are matched to columns by position. Outer blanks go and inner ones stay, so "
    // Анна  Ли " keeps its double space; a text with nothing left, be it "", "   " or a line
    // break, becomes a missing value and not an empty string.
    void fieldsFromTexts() {
        const auto f = clients::clientFieldsFromTexts(
            {"  Анна  Ли ", "", " 05.03.1988 ", "   ", "", " запрос ", "\n"});
        QCOMPARE(f.fullName, QStringLiteral("Анна  Ли"));
        QCOMPARE(f.phone, std::nullopt);
        QCOMPARE(f.dateOfBirth, std::optional<QString>("05.03.1988"));
        QCOMPARE(f.email, std::nullopt);
        QCOMPARE(f.firstContactDate, std::nullopt);
        QCOMPARE(f.primaryRequest, std::optional<QString>("запрос"));
        QCOMPARE(f.notes, std::nullopt);
    }

    // The row count shows that the refusal comes before the insert, not after it.
    void blankNameIsRefused() {
        EditorFixture f;
        f.open();
        f.type(0, QStringLiteral("   "));
        f.save();
        QCOMPARE(f.dialog->fields().at(0)->errorText(), QStringLiteral("Введите имя клиента"));
        QVERIFY(!f.outcome->done);
        QCOMPARE(f.repo.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
    }

    // "Сохранить" at the end of a scrolled form brings the name's message into view.
    void refusedNameIsScrolledIntoView() {
        EditorFixture f;
        // The window is made low so that the form is taller than its view. The check for a scroll
        // value above zero proves that; without it the name could be in view all along and the
        // test would pass for nothing.
        f.shown.root.resize(800, 480);
        f.open();
        auto *scroll = f.dialog->findChild<QScrollArea *>();
        QVERIFY(scroll);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        // The name was never filled in, so this save is refused.
        f.save();
        settle();
        auto *name = f.dialog->fields().at(0);
        QCOMPARE(name->errorText(), QStringLiteral("Введите имя клиента"));
        QVERIFY(shownInScrollArea(name));
        QVERIFY(name->lineEdit()->hasFocus());
    }

    // The date fields are reached with Tab; Enter or Space opens the picker, typing does nothing.
    void dateFieldsFromTheKeyboard() {
        EditorFixture f;
        f.open();
        auto *phone = f.dialog->fields().at(1);
        auto *birth = f.dialog->fields().at(2);
        QVERIFY(focusOn(phone->lineEdit()));
        QTest::keyClick(phone->lineEdit(), Qt::Key_Tab);
        QVERIFY(birth->lineEdit()->hasFocus());
        // The text must stay empty and the picker unasked: digits neither enter the field nor open
        // anything.
        QTest::keyClicks(birth->lineEdit(), "12");
        QCOMPARE(birth->text(), QString());
        QVERIFY(f.picker->asked.isEmpty());
        f.picker->answer = QDate(2011, 9, 15);
        QTest::keyClick(birth->lineEdit(), Qt::Key_Return);
        settle();
        QCOMPARE(birth->text(), QStringLiteral("15.09.2011"));
        // A day later than the first answer, so that the result of Space can't be mistaken for the
        // one Enter left behind.
        f.picker->answer = QDate(2011, 9, 16);
        QTest::keyClick(birth->lineEdit(), Qt::Key_Space);
        settle();
        QCOMPARE(birth->text(), QStringLiteral("16.09.2011"));
    }

    // The outcome's value is the new row's id, used here to read the row back. The phone loses its
    // outer blanks but keeps the inner one, the untouched email is stored as missing, and the
    // therapy status starts as IN_PROGRESS.
    void newClientClosesWithItsId() {
        EditorFixture f;
        f.open();
        f.type(0, QStringLiteral("  Вера Павлова "));
        f.type(1, QStringLiteral(" +7 900 "));
        f.save();
        QVERIFY(f.outcome->done && f.outcome->value);
        const auto row = f.repo.row<db::Client>(f.outcome->value->toLongLong());
        QCOMPARE(row.fullName, QStringLiteral("Вера Павлова"));
        QCOMPARE(row.phone, std::optional<QString>("+7 900"));
        QCOMPARE(row.email, std::nullopt);
        QCOMPARE(row.therapyStatus, QStringLiteral("IN_PROGRESS"));
    }

    // Typed right after "Новый клиент" opens: the name field has the keyboard, Tab goes on to the
    // phone, and Enter on "Сохранить" saves; nothing of it needs the mouse.
    void createdByTypingAtOnce() {
        EditorFixture f;
        // The editor is opened through the installed hook instead of open(), so the fixture's
        // dialog and outcome stay empty here and its type() and save() can't be used.
        clients::installClientsParts(f.registry, f.repo.clock());
        // Qt reports a focus widget for the active window, so without this the focus checks below
        // would have nothing to look at.
        QApplication::setActiveWindow(&f.shown.root);
        f.registry.entries<app::ShellHooks>().openNewClient(f.shown.nav()->firstPage());
        settle();
        auto *editor = qobject_cast<clients::ClientEditorDialog *>(f.shown.nav()->topContent());
        QVERIFY(editor);
        QCOMPARE(QApplication::focusWidget(), editor->fields().at(0)->editor());
        typeText(QApplication::focusWidget(), QStringLiteral("Вера Павлова"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), editor->fields().at(1)->editor());
        QTest::keyClicks(QApplication::focusWidget(), "+79001234567");
        // The number of stops between the phone and the button is left open. The limit of 12 ends
        // the loop when Tab never gets there, and the compare after it then fails.
        for (int i = 0; i < 12 && QApplication::focusWidget() != editor->saveButton(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), editor->saveButton());
        // The dialog closes on success and is deleted; the guarded pointer notices that, while the
        // plain editor pointer must not be used from then on.
        QPointer<QWidget> shown = editor;
        QTest::keyClick(editor->saveButton(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !shown; }));
        // Exactly one row with both values: Enter saved once, and what was typed went into the
        // right fields.
        QCOMPARE(
            f.repo.count("SELECT COUNT(*) FROM clients WHERE full_name = 'Вера Павлова' AND phone = '+79001234567'"),
            1);
    }

    // The edit writes the card columns only: status, creation stamp and an archiving done
    // elsewhere while the dialog was open stay.
    void editWritesOnlyTheCardColumns() {
        EditorFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"), QStringLiteral("COMPLETED"));
        f.repo.sql(QStringLiteral("UPDATE clients SET phone = '123' WHERE id = %1").arg(id));
        f.open(f.repo.row<db::Client>(id));
        QCOMPARE(f.dialog->fields().at(1)->text(), QStringLiteral("123"));
        // The clock moves on after the row was made, so a new update stamp can be told from the
        // creation stamp, which has to stay.
        f.repo.setNow(QStringLiteral("2024-06-01T12:00:00.000"));
        // Emptying a field is a change too: the stored '123' must become NULL, not survive as
        // untouched.
        f.type(1, QString());
        f.type(0, QStringLiteral("Анна Петрова"));
        f.save();
        QVERIFY(f.outcome->done);
        QCOMPARE(f.outcome->value->toLongLong(), id);
        const auto row = f.repo.row<db::Client>(id);
        QCOMPARE(row.fullName, QStringLiteral("Анна Петрова"));
        QCOMPARE(row.phone, std::nullopt);
        QCOMPARE(row.therapyStatus, QStringLiteral("COMPLETED"));
        QCOMPARE(row.createdAt, f.repo.stamp);
        QCOMPARE(row.updatedAt, QStringLiteral("2024-06-01T12:00:00.000"));
        QVERIFY(!row.isDeleted);
    }

    void editKeepsWhatChangedElsewhere() {
        // The phone and the notes change elsewhere (a merge) while the form is open: the untouched
        // fields show them. The user changes the name and the request only: those two are
        // written, the rest stays.
        EditorFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.repo.sql(QStringLiteral("UPDATE clients SET phone = '123', notes = 'старое' WHERE id = %1").arg(id));
        f.open(f.repo.row<db::Client>(id));
        db::ClientRepository elsewhere(f.repo.db);
        // Typed before the outside write, which makes the request a touched field. The write below
        // also sets it, to "сон", so the two collide.
        f.type(5, QStringLiteral("тревога"));
        await(elsewhere.updateClientColumns(id, {.phone = std::optional<QString>("+7 900"),
                                                 .notes = std::optional<QString>("новое"),
                                                 .primaryRequest = std::optional<QString>("сон")}));
        // The wait is on the phone alone; notes and request come with the same write and can be
        // checked right after it. The request keeps the typed "тревога".
        QVERIFY(waitUntil([&] { return f.dialog->fields().at(1)->text() == QStringLiteral("+7 900"); }));
        QCOMPARE(f.dialog->fields().at(6)->text(), QStringLiteral("новое"));
        QCOMPARE(f.dialog->fields().at(5)->text(), QStringLiteral("тревога"));
        f.type(0, QStringLiteral("Анна Петрова"));
        // Differs from the stored notes by outer blanks only, so the row must still end up with
        // "новое".
        f.type(6, QStringLiteral(" новое "));
        f.save();
        QVERIFY(f.outcome->done);
        const auto row = f.repo.row<db::Client>(id);
        QCOMPARE(row.fullName, QStringLiteral("Анна Петрова"));
        QCOMPARE(row.primaryRequest, std::optional<QString>("тревога"));
        QCOMPARE(row.phone, std::optional<QString>("+7 900"));
        QCOMPARE(row.notes, std::optional<QString>("новое"));

        // Saved without a change: nothing is written.
        const QString stamp = row.updatedAt;
        // With the clock moved, any write would show as a new update stamp. The old stamp proves
        // that saving an unchanged form leaves the row alone.
        f.repo.setNow(QStringLiteral("2024-06-01T12:00:00.000"));
        f.open(row);
        f.save();
        QVERIFY(f.outcome->done);
        QCOMPARE(f.repo.row<db::Client>(id).updatedAt, stamp);
    }

    void editOfAClientArchivedMeanwhile() {
        // The archived row is not written: the form stays, says so and saves nothing, until the
        // client is restored.
        EditorFixture f;
        const qint64 id = f.repo.client(QStringLiteral("Анна"));
        f.open(f.repo.row<db::Client>(id));
        db::ClientRepository elsewhere(f.repo.db);
        await(elsewhere.archiveClient(id, QStringLiteral("Анна"), {}));
        // The label is there from the start and merely hidden, so one lookup serves both waits,
        // for the archiving and for the restoring.
        auto *gone = tz::test::child<QLabel>(f.dialog, "clientGone");
        QVERIFY(waitUntil([&] { return gone->isVisible(); }));
        QCOMPARE(gone->text(), QStringLiteral("Клиент перенесен в архив. Изменения в этой форме не сохранятся."));
        QVERIFY(!f.dialog->saveButton()->isEnabled());
        // The whole row is kept for comparison, so the refused save below can't have altered any
        // column unnoticed.
        const db::Client archived = f.repo.row<db::Client>(id);
        f.type(0, QStringLiteral("Анна Петрова"));
        // Called directly because the button is disabled and a click would do nothing. It shows
        // that saveClient() refuses by itself and tells the user with a bar.
        runTask(f.dialog->saveClient());
        QVERIFY(!f.outcome->done);
        const auto bar = f.shown.root.messageBars()->last();
        QVERIFY(bar);
        QCOMPARE(bar->text, gone->text());
        QCOMPARE(bar->color, app::BarColors::error);
        QCOMPARE(f.repo.row<db::Client>(id), archived);

        // A write that reaches an archived row before the form heard of it is refused as well.
        QCOMPARE(tz::test::thrownText([&] { await(elsewhere.updateClientColumns(id, {.fullName = QStringLiteral("Б")})); }),
                 QStringLiteral("Клиент не найден"));
        // Restoring lifts the block without reopening the form. The name typed while the client
        // was archived is still there and is what this save writes.
        await(elsewhere.restoreClient(id));
        QVERIFY(waitUntil([&] { return !gone->isVisible(); }));
        f.save();
        QVERIFY(f.outcome->done);
        QCOMPARE(f.repo.row<db::Client>(id).fullName, QStringLiteral("Анна Петрова"));
    }

    void failedSaveKeepsTheForm() {
        EditorFixture f;
        // The trigger makes the database itself reject the insert, so the error arrives from the
        // write, after the form's own checks have passed.
        f.repo.sql(QStringLiteral("CREATE TRIGGER no_clients BEFORE INSERT ON clients BEGIN "
                                  "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
        f.open();
        f.type(0, QStringLiteral("Вера"));
        f.save();
        QVERIFY(!f.outcome->done);
        QVERIFY(!f.dialog->isSaving());
        QVERIFY(f.dialog->saveButton()->isEnabled());
        const auto bar = f.shown.root.messageBars()->last();
        QVERIFY(bar);
        // Just the beginning is compared, as the rest is the text of the error.
        QVERIFY(bar->text.startsWith(QStringLiteral("Ошибка при сохранении: ")));
        QCOMPARE(f.dialog->fields().at(0)->text(), QStringLiteral("Вера"));
    }

    void datePicker() {
        EditorFixture f;
        f.open();
        auto *birth = f.dialog->fields().at(2);
        QVERIFY(birth->lineEdit()->isReadOnly());
        // Empty: 10,950 days back (clock 2024-05-15); cancelled: unchanged.
        f.tap(2);
        // The picker is asked with a start date, a lower and an upper bound. 10,950 is 30 times
        // 365, and eight leap days lie in between, so the start is 23 May 1994 and not the 15th.
        // The upper bound is a year after the clock's date.
        QCOMPARE(f.picker->asked, (QList<QDate>{QDate(2024, 5, 15).addDays(-10950), QDate(1900, 1, 1), QDate(2025, 5, 15)}));
        QCOMPARE(birth->text(), QString());
        f.picker->answer = QDate(1990, 5, 9);
        f.tap(2);
        QCOMPARE(birth->text(), QStringLiteral("09.05.1990"));
        // No answer stands for a cancelled picker. The date asked with is now the field's own, 9
        // May 1990, no longer the default.
        f.picker->answer.reset();
        f.tap(2);
        QCOMPARE(f.picker->asked.first(), QDate(1990, 5, 9));
        // The first contact starts today; a text in another form leaves the default.
        f.type(4, QStringLiteral("весной"));
        f.tap(4);
        QCOMPARE(f.picker->asked.first(), QDate(2024, 5, 15));
        QCOMPARE(f.dialog->fields().at(4)->text(), QStringLiteral("весной"));
        // The picture is saved only when the environment names a directory; an ordinary run writes
        // none.
        const QString dir = qEnvironmentVariable("TZ_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            f.shown.root.grab().save(dir + QStringLiteral("/client-editor.png"));
    }
};

QTEST_MAIN(ClientEditorTest)
#include "tst_clienteditor.moc"
