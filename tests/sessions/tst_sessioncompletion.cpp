// The completion sheet on a real database: the status writes with the sheet's cost, the cost
// dialog, the import of several files under their new names, the move through the session page
// and the layout of the status buttons.

#include "sessionsfixture.h"

#include "app/ui/moneyfield.h"
#include "core/clock.h"
#include "core/money.h"
#include "photos/photofiles.h"
#include "sessions/ui/sessioncompletiondialog.h"
#include "sessions/ui/sessionwidgets.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace tz;
using namespace tz::sessions;

namespace {

// Answers with fixed paths; counts the times it was asked.
class FakePicker : public SessionPhotoPicker {
public:
    // A test sets this before clicking the photo row. Left empty, it stands for a picker closed
    // without a choice.
    QStringList answer;
    int asked = 0;
    QCoro::Task<QStringList> pickPhotos(QWidget *) override {
        ++asked;
        co_return QStringList(answer); // a copy: the task would move out of an lvalue
    }
};

// Stores one client and one planned session from 10:00 to 10:50 with a cost of 3000, and leaves
// the sheet closed. A test can therefore change the row, the clock or the window size before it
// calls open().
struct CompletionFixture : test::SessionsFixture {
    CompletionFixture() {
        // The factory hands out the fixture's own picker, so what a test sets in f.picker->answer
        // is what the sheet receives. Members are initialised before this body runs, so the picker
        // exists by now.
        registry.provide<SessionPhotoPicker>([this](app::ServiceRegistry &) { return picker; });
        client = repo.client(QStringLiteral("Анна Петрова"));
        id = repo.session(client, {.status = "PLANNED", .start = "10:00", .end = "10:50"});
        setSessionCost(id, 3000);
    }
    // Reads both rows from the database at the moment of the call, so SQL run before open() shows
    // in the sheet and SQL run after it does not reach this entry. The sheet's result arrives
    // later in outcome, which is replaced at each call.
    SessionCompletionDialog *open() {
        db::SessionWithClient entry{repo.row<db::Session>(id), repo.row<db::Client>(client)};
        outcome = test::collect(showCompletionSheet(nav(), services(), entry));
        test::settle();
        sheet = top<SessionCompletionDialog>();
        // The photo count is loaded asynchronously. Without this wait a test could read an empty
        // label or click the row before the sheet has settled.
        test::waitUntil([this] { return sheet && photoCountLoaded(); });
        return sheet;
    }
    bool photoCountLoaded() {
        // A count of zero also has a text, so an empty label can only mean that the count has not
        // arrived yet.
        return !photoText()->text().isEmpty();
    }
    QAbstractButton *button(const QString &text) { return test::findButton(sheet, text); }
    QPushButton *costChip() const { return tz::test::child<QPushButton>(sheet, QStringLiteral("costChip")); }
    QWidget *photoRow() const { return tz::test::child<QWidget>(sheet, QStringLiteral("photoRow")); }
    QLabel *photoText() const { return tz::test::child<QLabel>(sheet, QStringLiteral("photoText")); }
    // Types into the cost dialog and presses the button.
    void editCost(const QString &text, const QString &press) {
        // The chip opens the dialog as a new top route, and settling lets it be pushed before the
        // field is looked up. The search starts at the top content because the field belongs to
        // the dialog and not to the sheet.
        QTest::mouseClick(costChip(), Qt::LeftButton);
        test::settle();
        auto *field = nav()->topContent()->findChild<QLineEdit *>(QStringLiteral("costField"));
        // QVERIFY leaves the function with a plain return, so a helper that uses it has to return
        // void.
        QVERIFY(field);
        field->setText(text);
        QTest::mouseClick(test::findButton(nav()->topContent(), press), Qt::LeftButton);
        test::settle();
    }
    // A file to pick: a real picture unless other bytes are given.
    QString picture(const QString &name, const std::optional<QByteArray> &bytes = {}) {
        // The picked files lie in a folder of their own, apart from the media folder, so a test
        // can tell the source from the copy.
        const QString path = home.path() + QStringLiteral("/pick/") + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The default picture is written only when no bytes were passed. An empty byte array
        // counts as given and makes an empty file.
        f.write(bytes.value_or(test::pictureBytes()));
        // The file object closes when the function returns, so the bytes are flushed before the
        // caller uses the path.
        return path;
    }

    std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
    qint64 client = 0, id = 0;
    // Set by open() and not owned here. It points at the sheet opened last.
    SessionCompletionDialog *sheet = nullptr;
    std::shared_ptr<test::Outcome> outcome;
};

} // namespace

class TestSessionCompletion : public QObject {
    Q_OBJECT
private slots:
    void header();
    void statusWrites_data();
    void statusWrites();
    void costDialog();
    void failedWriteKeepsTheSheet();
    void importsSeveralFiles();
    void importStoppedPartWay();
    void importRefusesWhatIsNoPicture();
    void pickerOffersPicturesOnly();
    void moveThenHeldKeepsTheNewCost();
    void heldOnADeletedSession();
    void moveLeavesTheSheetOpen();
    void buttonWidths_data();
    void buttonWidths();
};

void TestSessionCompletion::header() {
    CompletionFixture f;
    f.open();
    QCOMPARE(f.labelText(f.sheet, "sessionWhen"), QStringLiteral("15.05.2024\n10:00"));
    QCOMPARE(f.costChip()->text(), QStringLiteral("₽3000"));
    QCOMPARE(f.photoText()->text(), QStringLiteral("В сессии нет фотографий"));
    // An unreadable date is shown as stored.
    f.repo.sql(QStringLiteral("UPDATE sessions SET session_date = 'когда-то' WHERE id = %1").arg(f.id));
    // The open sheet holds the entry it was given, so it is closed and opened again to have the
    // changed row read.
    f.nav()->closeAllAboveFirst();
    f.open();
    QCOMPARE(f.labelText(f.sheet, "sessionWhen"), QStringLiteral("когда-то\n10:00"));
}

// An empty cost means that the cost dialog is not used. An empty bar marks the row in which the
// sheet closes without writing anything.
void TestSessionCompletion::statusWrites_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("cost");
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("storedCost");
    QTest::addColumn<QString>("bar");
    QTest::newRow("held, cost edited") << "ПРОВЕДЕН" << "4500" << "COMPLETED" << qint64(4500) << kSessionFinishedText;
    QTest::newRow("missed") << "НЕ ПРИШЕЛ" << "" << "CANCELED" << qint64(3000) << kStatusUpdatedText;
    // The cost set elsewhere (another page, a sync) while the sheet is open, not changed in it.
    QTest::newRow("held, cost set elsewhere") << "ПРОВЕДЕН" << "" << "COMPLETED" << qint64(3500) << kSessionFinishedText;
    // The 4500 typed into the sheet is dropped: the row keeps its 3000 and stays planned.
    QTest::newRow("later") << "Отложить" << "4500" << "PLANNED" << qint64(3000) << "";
}

void TestSessionCompletion::statusWrites() {
    QFETCH(QString, button);
    QFETCH(QString, cost);
    QFETCH(QString, status);
    QFETCH(qint64, storedCost);
    QFETCH(QString, bar);
    CompletionFixture f;
    // Notes are stored beforehand to show that the status write leaves columns it does not own
    // alone.
    f.repo.sql(QStringLiteral("UPDATE sessions SET therapy_notes = 'заметки' WHERE id = %1").arg(f.id));
    f.open();
    if (!cost.isEmpty())
        f.editCost(cost, "Сохранить");
    // The expected 3500 also selects this step. It has to come after open(), so that the sheet
    // still holds 3000 while the row says 3500.
    if (storedCost == 3500)
        f.setSessionCost(f.id, 3500);
    // The clock moves after the sheet is open, so the time found in lastInteractedAt below can
    // only come from the button's write.
    f.repo.setNow(QStringLiteral("2024-05-15T11:05:00.000"));
    QTest::mouseClick(f.button(button), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.outcome->done; }));
    test::settle();
    const auto row = f.repo.row<db::Session>(f.id);
    QCOMPARE(row.status, status);
    QCOMPARE(row.sessionCost, storedCost);
    QCOMPARE(row.therapyNotes, std::optional<QString>("заметки"));
    QCOMPARE(row.startTime, std::optional<QString>("10:00"));
    // Closing with "Отложить" gives no value, so this branch must return before the lines below
    // dereference the outcome and the last bar.
    if (bar.isEmpty()) {
        QCOMPARE(f.outcome->value, std::nullopt);
        QVERIFY(!f.lastBar());
        return;
    }
    QCOMPARE(f.outcome->value->toBool(), true);
    QCOMPARE(row.lastInteractedAt, std::optional<QString>("2024-05-15T11:05:00.000"));
    QCOMPARE(f.lastText(), bar);
    QCOMPARE(f.lastBar()->color, status == "COMPLETED" ? app::BarColors::success : app::BarColors::neutral);
    QCOMPARE(f.lastBar()->durationMs, 4000);
}

void TestSessionCompletion::costDialog() {
    CompletionFixture f;
    f.open();
    // Text that is not whole roubles is refused under the field; the dialog stays and the cost too.
    f.editCost("abc", "Сохранить");
    // The refused text left the dialog on top, which is why its input can still be found here. The
    // pointer serves for the cancel button as well.
    auto *dialog = f.nav()->topContent();
    auto *input = dialog->findChild<app::MoneyField *>(QStringLiteral("costInput"));
    QVERIFY(input);
    QCOMPARE(input->errorText(), moneyInputError());
    QVERIFY(tz::test::child<QLabel>(input, "moneyError")->isVisible());
    QCOMPARE(f.sheet->cost(), qint64(3000));
    QTest::mouseClick(test::findButton(dialog, "Отмена"), Qt::LeftButton);
    test::settle();
    QCOMPARE(f.sheet->cost(), qint64(3000));
    // An empty field is accepted as zero roubles and not refused like letters.
    f.editCost("", "Сохранить");
    QCOMPARE(f.sheet->cost(), qint64(0));
    // The space between thousands is accepted, giving 2500. The 999 typed next is cancelled, so
    // sheet and chip stay at 2500.
    f.editCost("2 500", "Сохранить");
    f.editCost("999", "Отмена");
    QCOMPARE(f.sheet->cost(), qint64(2500));
    QCOMPARE(f.costChip()->text(), QStringLiteral("₽2500"));
    // The dialog changes the sheet alone. The stored 3000 stays until a status button writes.
    QCOMPARE(f.repo.row<db::Session>(f.id).sessionCost, qint64(3000));
}

void TestSessionCompletion::failedWriteKeepsTheSheet() {
    CompletionFixture f;
    f.open();
    // The trigger is created after open() because the fixture's own set-up has to write the
    // session first. RAISE(ABORT) makes the update fail and undoes the statement.
    f.repo.sql(QStringLiteral("CREATE TRIGGER no_session_writes BEFORE UPDATE ON sessions BEGIN "
                              "SELECT RAISE(ABORT, 'запись запрещена'); END;"));
    QTest::mouseClick(f.button("ПРОВЕДЕН"), Qt::LeftButton);
    // The wait is for the bar, since after a failed write the sheet stays open and the outcome
    // does not complete.
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value(); }));
    QVERIFY(f.lastText().startsWith(QStringLiteral("Ошибка сохранения статуса: ")));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QVERIFY(!f.outcome->done);
    QCOMPARE(f.repo.row<db::Session>(f.id).status, QStringLiteral("PLANNED"));
}

void TestSessionCompletion::importsSeveralFiles() {
    test::useUsualUmask(); // the copies are private all the same
    CompletionFixture f;
    // The clock is fixed because the new file names are built from its milliseconds and the file's
    // place in the list.
    f.repo.setNow(QStringLiteral("2024-05-15T11:00:00.000"));
    const qint64 ms = f.repo.now().toMSecsSinceEpoch();
    f.open();
    // Nothing picked: no change, no ring.
    QTest::mouseClick(f.photoRow(), Qt::LeftButton);
    test::settle();
    // The picker was asked once and gave an empty list. The sheet is not left in its importing
    // state.
    QCOMPARE(f.picker->asked, 1);
    QVERIFY(!f.sheet->isImporting());
    // A file of that name is there already: it is kept and the next millisecond taken.
    QFile taken(f.media() + QStringLiteral("/import_%1_0.jpg").arg(ms));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("older");
    taken.close();
    // The first file has an extension and the second has none, so both forms of the new name are
    // covered.
    f.picker->answer = {f.picture("a.jpg"), f.picture("noext")};
    QTest::mouseClick(f.photoRow(), Qt::LeftButton);
    // Both conditions are needed: the count tells that the rows are there, the flag that the
    // import has finished.
    QVERIFY(test::waitUntil([&] { return f.sheet->photoCount() == 2 && !f.sheet->isImporting(); }));
    QCOMPARE(f.photoText()->text(), QStringLiteral("Снимков в сессии: 2"));
    const auto rows = test::await(f.sessions().getSessionImages(f.id));
    QCOMPARE(rows.size(), 2);
    // The search for a free name is made for each file by itself. The first finds
    // import_<ms>_0.jpg taken and moves to ms + 1, while the second finds import_<ms>_1 free and
    // keeps ms.
    const QString first = QStringLiteral("import_%1_0.jpg").arg(ms + 1);
    const QString second = QStringLiteral("import_%1_1").arg(ms);
    QCOMPARE(rows[0].filePath, QStringLiteral("media/") + first);
    // The new name is stored as the original file name too, so "a.jpg" does not appear in the row.
    // The path is relative and starts with "media/".
    QCOMPARE(rows[0].originalFilename, first);
    QCOMPARE(rows[1].filePath, QStringLiteral("media/") + second);
    QCOMPARE(rows[0].categoryId, std::nullopt);
    QFile older(taken.fileName());
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("older"));
    QVERIFY(QFile::exists(f.media() + "/" + second));
    QCOMPARE(test::permissionBits(f.media() + "/" + first), QStringLiteral("0600"));
    QCOMPARE(test::permissionBits(f.media() + "/" + second), QStringLiteral("0600"));
    QVERIFY(QFile::exists(f.picker->answer[0])); // the picked file stays where it was
}

void TestSessionCompletion::importStoppedPartWay() {
    CompletionFixture f;
    f.open();
    // The second row cannot be written.
    f.repo.sql(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON images WHEN (SELECT COUNT(*) FROM images) > 0 "
                              "BEGIN SELECT RAISE(ABORT, 'диск полон'); END;"));
    f.picker->answer = {f.picture("a.png"), f.picture("b.png"), f.picture("c.png")};
    QTest::mouseClick(f.photoRow(), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value() && !f.sheet->isImporting(); }));
    QVERIFY2(f.lastText().startsWith(QStringLiteral("Ошибка импорта снимков (добавлено 1 из 3): ")),
             qPrintable(f.lastText()));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    // What was added before the failure stays, and the third file is not tried. The sheet shows
    // the same count as the table.
    QCOMPARE(test::await(f.sessions().getSessionImages(f.id)).size(), 1);
    QCOMPARE(f.sheet->photoCount(), 1);
}

void TestSessionCompletion::importRefusesWhatIsNoPicture() {
    // Only files that decode as pictures are taken; one message names every other one.
    CompletionFixture f;
    f.open();
    QStringList refused;
    // The real picture comes first, so its index is 0 and its new name ends in "_0.jpg", as
    // checked below.
    f.picker->answer = {f.picture("tray.jpg")};
    for (const auto &[name, bytes] : test::nonPictures()) {
        f.picker->answer << f.picture(name, bytes);
        // The names are collected in the order of picking, which is the order the message has to
        // keep.
        refused << QStringLiteral("«") + name + QStringLiteral("»");
    }
    QTest::mouseClick(f.photoRow(), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value() && !f.sheet->isImporting(); }));
    QCOMPARE(f.lastText(), QStringLiteral("Не добавлено: файлы ") + refused.join(QStringLiteral(", ")) +
                               QStringLiteral(" не читаются как изображения"));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    const auto rows = test::await(f.sessions().getSessionImages(f.id));
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows[0].originalFilename.endsWith(QStringLiteral("_0.jpg")));
    // The refused files must leave no copy in the media folder either, so the files are counted as
    // well as the rows.
    QCOMPARE(QDir(f.media()).entryList({QStringLiteral("import_*")}, QDir::Files).size(), 1);
    QCOMPARE(f.sheet->photoCount(), 1);
}

void TestSessionCompletion::pickerOffersPicturesOnly() {
    const QString filter = photos::pictureFileFilter();
    QVERIFY2(filter.startsWith(QStringLiteral("Изображения (")) && filter.contains(QStringLiteral("*.jpg")) &&
                 filter.contains(QStringLiteral("*.png")),
             qPrintable(filter));
    // Qt separates several filters with ";;". Its absence shows that there is one filter, and the
    // missing "(*)" that it does not let every file through.
    QVERIFY(!filter.contains(QStringLiteral("(*)")) && !filter.contains(QStringLiteral(";;")));
}

void TestSessionCompletion::moveThenHeldKeepsTheNewCost() {
    // "ПЕРЕНОС", a new cost stored on the session page, back: "ПРОВЕДЕН" writes what is stored
    // now, not the cost the sheet was opened with; the photo count follows the page too.
    CompletionFixture f;
    f.open();
    // A cost typed into the sheet stays when the page left the stored one alone.
    f.editCost("4500", "Сохранить");
    QTest::mouseClick(f.button("ПЕРЕНОС"), Qt::LeftButton);
    QVERIFY(f.waitForTop<SessionWorkspaceScreen>());
    // The page is popped without a value, so the sheet below it becomes the top again and does not
    // close.
    f.nav()->pop();
    test::settle();
    QCOMPARE(f.top<SessionCompletionDialog>(), f.sheet);
    QCOMPARE(f.sheet->cost(), qint64(4500));

    QTest::mouseClick(f.button("ПЕРЕНОС"), Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    test::costField(page)->setText(QStringLiteral("5000"));
    QTest::mouseClick(test::saveParametersButton(page), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastText() == QStringLiteral("Параметры сеанса успешно обновлены"); }));
    // The image row is added while the page covers the sheet, so the sheet can learn of it only on
    // the way back.
    f.repo.image(f.id);
    f.nav()->pop();
    // The stored cost went from 3000 to 5000 on the page, so this time the typed 4500 gives way to
    // it. The cost and the count are read asynchronously, hence the wait.
    QVERIFY(test::waitUntil([&] { return f.sheet->cost() == 5000 && f.sheet->photoCount() == 1; }));
    QCOMPARE(f.costChip()->text(), QStringLiteral("₽5000"));
    QCOMPARE(f.photoText()->text(), QStringLiteral("Снимков в сессии: 1"));
    QTest::mouseClick(f.button("ПРОВЕДЕН"), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.outcome->done; }));
    const db::Session row = f.repo.row<db::Session>(f.id);
    QCOMPARE(row.status, QStringLiteral("COMPLETED"));
    QCOMPARE(row.sessionCost, qint64(5000));
}

void TestSessionCompletion::heldOnADeletedSession() {
    CompletionFixture f;
    f.open();
    f.repo.sql(QStringLiteral("UPDATE sessions SET is_deleted = 1 WHERE id = %1").arg(f.id));
    // The row is copied after it was marked deleted. Comparing whole rows at the end shows that
    // the button changed no column, the time stamps included.
    const db::Session hidden = f.repo.row<db::Session>(f.id);
    QTest::mouseClick(f.button("ПРОВЕДЕН"), Qt::LeftButton);
    QVERIFY(test::waitUntil([&] { return f.lastBar().has_value(); }));
    QCOMPARE(f.lastText(), QStringLiteral("Сеанс не найден"));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    QVERIFY(!f.outcome->done);
    QCOMPARE(f.repo.row<db::Session>(f.id), hidden);
}

void TestSessionCompletion::moveLeavesTheSheetOpen() {
    CompletionFixture f;
    f.open();
    QTest::mouseClick(f.button("ПЕРЕНОС"), Qt::LeftButton);
    auto *page = f.waitForTop<SessionWorkspaceScreen>();
    QVERIFY(page);
    QCOMPARE(page->session().id, f.id);
    // Back without a value: the sheet stays as it was.
    f.nav()->pop();
    test::settle();
    QCOMPARE(f.top<SessionCompletionDialog>(), f.sheet);
    QVERIFY(!f.outcome->done);
    // A page that closes with true closes the sheet with true.
    QTest::mouseClick(f.button("ПЕРЕНОС"), Qt::LeftButton);
    // The page has to be on top before the next pop, otherwise that pop would close the sheet
    // directly and prove nothing.
    page = f.waitForTop<SessionWorkspaceScreen>();
    f.nav()->pop(QVariant(true));
    QVERIFY(test::waitUntil([&] { return f.outcome->done; }));
    QCOMPARE(f.outcome->value->toBool(), true);
    // The sheet passes the page's true on without a status write of its own.
    QCOMPARE(f.repo.row<db::Session>(f.id).status, QStringLiteral("PLANNED"));
}

// The two widths around 372 pin the switch. At 372 a button in a row gets (372 - 72) / 3 = 100
// pixels, while 371 would give 99, so there the buttons are stacked.
void TestSessionCompletion::buttonWidths_data() {
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<bool>("stacked");
    QTest::newRow("371") << 371 << true;
    QTest::newRow("372") << 372 << false;
    QTest::newRow("800") << 800 << false;
}

void TestSessionCompletion::buttonWidths() {
    QFETCH(int, windowWidth);
    QFETCH(bool, stacked);
    CompletionFixture f;
    // The window gets its width before the sheet opens, so the sheet is laid out for that width
    // from the start.
    f.shown.root.resize(windowWidth, 700);
    test::settle();
    f.open();
    test::settle();
    const auto buttons = f.sheet->statusButtons();
    QCOMPARE(buttons.size(), 3);
    QStringList labels;
    for (auto *b : buttons) {
        labels << b->text();
        QCOMPARE(b->height(), 56);
        QVERIFY(b->styleSheet().contains(stacked ? QStringLiteral("font-size:14px") : QStringLiteral("font-size:10px")));
        if (!stacked)
            QCOMPARE(b->width(), (windowWidth - 72) / 3);
    }
    // The order is the same in both layouts: from top to bottom when stacked, from left to right
    // in a row.
    QCOMPARE(labels, QStringList({"НЕ ПРИШЕЛ", "ПЕРЕНОС", "ПРОВЕДЕН"}));
    if (stacked) {
        QVERIFY(buttons[0]->y() < buttons[1]->y() && buttons[1]->y() < buttons[2]->y());
        QCOMPARE(buttons[0]->width(), buttons[2]->width());
    } else {
        // In a row the buttons share one y. When stacked, y grows from button to button and the
        // widths are equal.
        QCOMPARE(buttons[0]->y(), buttons[2]->y());
    }
}

QTEST_MAIN(TestSessionCompletion)
#include "tst_sessioncompletion.moc"
