/*
 * Drives the photo detail page through its widgets and checks the outcome in the stored image row,
 * on the page and in the notification bar. Each test builds its own ViewFixture, inserts a client,
 * a session and an image, and pushes a page made from the row as it stands at that moment. Writes
 * and analysis finish later than the click that starts them, so the tests poll with waitUntil
 * before they compare. The analysis tests put a local HTTP server behind the AI service, and two
 * of them can hold its reply back to fix whether a hand edit or the closing of the page comes
 * first.
 */
#include "recordingdelay.h"
#include "taskwait.h"
#include "ui/viewfixture.h"

#include "ai/aiservice.h"
#include "app/ui/async.h"
#include "app/ui/widgets.h"
#include "core/delay.h"
#include "core/preferences.h"
#include "fakehttpserver.h"
#include "photos/ui/photoadding.h"
#include "photos/ui/photodetailscreen.h"
#include "photos/ui/tageditor.h"
#include "photos/ui/zoomview.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tz;
using namespace tz::photos;
using tz::test::waitUntil;

namespace {

// Keeps the order of the page's chips, so a comparison with a list checks their order as well as
// their names.
QStringList chipNames(const PhotoDetailScreen *page) {
    QStringList out;
    for (const TagChip *chip : page->tagChips())
        out << chip->name();
    return out;
}

// The dialog on top of the navigator, once it is there.
template <class T = QWidget>
T *dialogOnTop(tz::test::ViewFixture &f) {
    // The top route has index depth() - 1. On a timeout the result is null, and a dialog whose
    // content is not a T gives null too, so callers check the pointer before using it.
    if (!waitUntil([&] { return f.nav()->kindAt(f.nav()->depth() - 1) == app::RouteKind::Dialog; }))
        return nullptr;
    return qobject_cast<T *>(f.nav()->topContent());
}

const QString kKey = QStringLiteral("AIzaDetailKey-0123456789");
// This is the stored form of the tag, compact and with "cat" before "tag". The tests compare whole
// JSON texts, so spacing and key order count.
const QString kDragon = QStringLiteral(R"({"cat":"Мистика","tag":"Дракон"})");

// A generate-content reply naming one dragon.
test::FakeHttpResponse dragonReply() {
    // The tags travel as JSON text inside a string of the JSON reply. Here "tag" comes before
    // "cat" and there are blanks, unlike kDragon, so a match with kDragon shows that the list was
    // parsed and written anew, not copied.
    const QJsonObject part{{"text", R"([{"tag": "Дракон", "cat": "Мистика"}])"}};
    const QJsonObject candidate{{"content", QJsonObject{{"role", "model"}, {"parts", QJsonArray{part}}}},
                                {"finishReason", "STOP"}};
    return test::FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson());
}

// The AI service pointed at the tests' own server, with a key in the store.
struct AiServer {
    // The server has to listen before its base URL is read, because the URL is that of the running
    // server. If it can't listen, qFatal ends the test program instead of letting a test go on
    // without a server.
    explicit AiServer(test::ViewFixture &f) {
        if (!server.listen())
            qFatal("no port for the fake AI server");
        userPreferences()->setValue(ai::AiService::kBaseUrlKey, server.baseUrl().toString());
        f.store->put(ai::AiApiKeyStore::kStoreKey, kKey);
    }
    // Removes the preference so that later code in the same process is not pointed at a server
    // that no longer runs. The destructor body runs before the member is destroyed, so the setting
    // goes first.
    ~AiServer() { userPreferences()->remove(ai::AiService::kBaseUrlKey); }
    test::FakeHttpServer server;
};

// Adds a tag by hand through the editor ("Люди", the editor's first category).
bool addTagByHand(test::ViewFixture &f, PhotoDetailScreen *page, const QString &name) {
    // Returns true once the dialog has been confirmed, not once the tag is stored, so callers wait
    // for the chip or the row themselves. False means that no tag editor came up.
    tz::test::child<QToolButton>(page, "addTagButton")->click();
    auto *editor = dialogOnTop<TagEditorDialog>(f);
    if (!editor)
        return false;
    editor->nameField()->setText(name);
    test::findButton(editor, QStringLiteral("ГОТОВО"))->click();
    return true;
}

// Turns the end of a task into a flag that can be polled. The flag is shared, so the coroutine can
// still set it after a test that gave up early has returned. If the task throws, the flag stays
// false.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
}

} // namespace

// QtTest runs the private slots in the order they are declared. The slot ending in _data is not a
// test of its own; it supplies the rows for the test whose name it extends.
class PhotoDetailTest : public QObject {
    Q_OBJECT

private slots:
    void showsThePhotoTurnedAndRotatesByQuarterTurns();
    void savingTheCommentWritesEmptyMarkersAndCloses();
    void addsEditsAndDeletesTags();
    void panelHoldsEveryChipAsTheyAreAdded();
    void failedTagWriteShowsTheStoredListAgain();
    void unreadableTagListIsNeverOverwritten();
    void analysisWithoutKey();
    void analysisReplacesTheTags();
    void closedPageStillTagsOnlyItsOwnRow();
    void handEditAndAnalysisBothSurvive_data();
    void handEditAndAnalysisBothSurvive();
    void deletionAsksFirst();
    void followsTheStoredRow();
};

void PhotoDetailTest::showsThePhotoTurnedAndRotatesByQuarterTurns() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    // Set before f.image(id) is read, so the page starts with three quarter turns from the row it
    // is given.
    f.repo.sql(QStringLiteral("UPDATE images SET quarter_turns = 3 WHERE id = %1").arg(id));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    QCOMPARE(page->titleText(), QStringLiteral("Детали снимка"));
    // The fitted rectangle below depends on the loaded picture, so the view has to reach Shown
    // first.
    QVERIFY(waitUntil([&] { return page->findChild<ZoomableImageView *>()->state() == ZoomableImageView::State::Shown; }));
    QCOMPARE(page->findChild<ZoomableImageView *>()->quarterTurns(), 3);
    // Turned by three quarters the wide photograph stands upright.
    const QRectF fitted = page->findChild<ZoomableImageView *>()->fittedRect();
    QVERIFY(fitted.height() > fitted.width());

    // The page starts at 3, so the first click must wrap round: 3 + 1 is a full circle and gives
    // 0. Three more clicks lead through 1 and 2 back to 3. Waiting for the row each time keeps a
    // click from overtaking the write before it.
    for (qint64 expected : {0, 1, 2, 3}) {
        tz::test::child<QToolButton>(page, "rotateButton")->click();
        QVERIFY(waitUntil([&] { return f.image(id).quarterTurns == expected; }));
        QCOMPARE(page->findChild<ZoomableImageView *>()->quarterTurns(), int(expected));
    }

    // A tap hides and shows the panels.
    QTest::mouseClick(page->findChild<ZoomableImageView *>(), Qt::LeftButton, {}, QPoint(10, 200));
    QVERIFY(!page->showPanels());
    page->togglePanels();
    QVERIFY(page->showPanels());

    // The next click turns the page from 3 to 0 while the write fails. The page reports the error
    // and stays at 0 instead of springing back to 3.
    f.failImageWrites();
    tz::test::child<QToolButton>(page, "rotateButton")->click();
    QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
    QVERIFY(f.lastBar()->text.startsWith(QStringLiteral("Ошибка сохранения поворота: ")));
    QCOMPARE(page->turns(), 0); // the rotation shown stays
}

void PhotoDetailTest::savingTheCommentWritesEmptyMarkersAndCloses() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    // The third argument replaces the default title "Детали снимка".
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id), QStringLiteral("Сессия #1 > Снимок 1")));
    QCOMPARE(page->titleText(), QStringLiteral("Сессия #1 > Снимок 1"));
    // The blanks at both ends are there on purpose: the comment must be stored exactly as typed,
    // untrimmed.
    tz::test::child<QPlainTextEdit>(page, "commentField")->setPlainText(QStringLiteral("  Граница между мирами  "));
    page->saveButton()->click();
    // The navigator has depth 2 with the page open, its root and the page, so depth 1 means that
    // the page has closed itself. The row is read only then, when the save is done.
    QVERIFY(waitUntil([&] { return f.nav()->depth() == 1; }));
    const db::ImageItem row = f.image(id);
    // Compared as an optional, because the column must hold the text [] and not null.
    QCOMPARE(row.interactiveMarkers, std::optional<QString>(QStringLiteral("[]")));
    QCOMPARE(row.analystComment, std::optional<QString>(QStringLiteral("  Граница между мирами  ")));
    QCOMPARE(f.lastBar()->text, QStringLiteral("Комментарий сохранен"));
}

void PhotoDetailTest::addsEditsAndDeletesTags() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    QVERIFY(page->tagChips().isEmpty());

    tz::test::child<QToolButton>(page, "addTagButton")->click();
    auto *editor = dialogOnTop<TagEditorDialog>(f);
    QVERIFY(editor);
    editor->nameField()->setText(QStringLiteral("Король"));
    test::findButton(editor, QStringLiteral("ГОТОВО"))->click();
    // Only the name was typed, so the category is the one the editor starts with.
    QVERIFY(waitUntil([&] { return f.image(id).aiTags == std::optional<QString>(R"([{"cat":"Люди","tag":"Король"}])"); }));
    // There is no wait here: the page must show its new chip by the time the row holds it.
    QCOMPARE(chipNames(page), QStringList{QStringLiteral("Король")});
    QCOMPARE(page->tagChips().first()->color(), QColor(0x4D, 0x96, 0xFF));

    // A plain text of the older form becomes an object in "Прочее" when edited.
    f.repo.sql(QStringLiteral(R"(UPDATE images SET ai_tags = '["Меч","Дом"]' WHERE id = %1)").arg(id));
    // A second page on the same row, made after the UPDATE. Its chips are checked straight after
    // the push, so they have to come from the row handed to the constructor. Both plain texts get
    // the grey of a tag without a category.
    auto *older = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    QCOMPARE(chipNames(older), (QStringList{"Меч", "Дом"}));
    QCOMPARE(older->tagChips().first()->color(), QColor(0x45, 0x45, 0x45));
    // Opens the second tag, "Дом". Confirming it unchanged still turns it into an object, while
    // "Меч" beside it stays a plain text, so the stored list may mix both forms.
    QTest::mouseClick(older->tagChips().at(1), Qt::LeftButton);
    editor = dialogOnTop<TagEditorDialog>(f);
    QVERIFY(editor);
    QCOMPARE(editor->nameField()->text(), QStringLiteral("Дом"));
    test::findButton(editor, QStringLiteral("ГОТОВО"))->click();
    QVERIFY(waitUntil([&] { return f.image(id).aiTags == std::optional<QString>(R"(["Меч",{"cat":"Прочее","tag":"Дом"}])"); }));

    // Deleting at position 0 must remove "Меч" alone and leave the object written a moment ago as
    // it is.
    QTest::mouseClick(older->tagChips().at(0), Qt::LeftButton);
    editor = dialogOnTop<TagEditorDialog>(f);
    QVERIFY(editor);
    test::findButton(editor, QStringLiteral("УДАЛИТЬ"))->click();
    QVERIFY(waitUntil([&] { return f.image(id).aiTags == std::optional<QString>(R"([{"cat":"Прочее","tag":"Дом"}])"); }));
    QCOMPARE(chipNames(older), QStringList{QStringLiteral("Дом")});
}

// The bottom panel is measured with the chips just added: every chip stays inside it and inside
// the window, row after row, without a resize.
void PhotoDetailTest::panelHoldsEveryChipAsTheyAreAdded() {
    test::ViewFixture f;
    // Sized before the page is pushed, so the page is laid out at this width from the start and no
    // later resize can put the panel right.
    f.shown.root.resize(1100, 760);
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    auto *panel = tz::test::child<QWidget>(page, "bottomPanel");
    QVERIFY(panel);
    // Together these names are too wide for one row at this window size; the last check of the
    // test relies on that.
    const QStringList names{
        "Большой камень у реки", "Мальчик с собакой", "Дом на холме", "Мост через ручей", "Корабль пиратов",
        "Старая мельница",       "Королева",          "Дракон",       "Забор из камней",  "Лодка",
        "Маяк на скале"};
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(addTagByHand(f, page, names.at(i)));
        // After name number i there must be i + 1 chips. Waiting for them keeps the next dialog
        // from opening while the last tag is still being added.
        QVERIFY(waitUntil([&] { return page->tagChips().size() == i + 1; }));
        // Lets the pending layout run before positions are read.
        tz::test::settle();
        for (const TagChip *chip : page->tagChips()) {
            // A chip's own pos() is relative to its direct parent. mapTo gives its corner in page
            // coordinates, the ones that page->rect() uses.
            const QRect r(chip->mapTo(page, QPoint(0, 0)), chip->size());
            QVERIFY2(chip->isVisible(), qPrintable(chip->name()));
            QVERIFY2(panel->geometry().contains(r), qPrintable(chip->name()));
            QVERIFY2(page->rect().contains(r), qPrintable(chip->name()));
        }
    }
    const QList<TagChip *> chips = page->tagChips();
    // If the last chip were level with the first, all of them would fit in one row and the checks
    // above would say nothing about a panel that has to grow.
    QVERIFY(chips.first()->mapTo(page, QPoint(0, 0)).y() < chips.last()->mapTo(page, QPoint(0, 0)).y()); // rows
}

void PhotoDetailTest::failedTagWriteShowsTheStoredListAgain() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    f.repo.sql(QStringLiteral(R"(UPDATE images SET ai_tags = '["Меч"]' WHERE id = %1)").arg(id));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    // Comes after the UPDATE above, which still has to succeed to give the row its tag.
    f.failImageWrites();
    // Started detached because the dialog it opens is answered further down in this same function;
    // waiting for the task here would leave nobody to press the button.
    tz::startDetached(tz::lcPhotos, page->editTag(), QStringLiteral("test: "));
    auto *editor = dialogOnTop<TagEditorDialog>(f);
    QVERIFY(editor);
    editor->nameField()->setText(QStringLiteral("Щит"));
    test::findButton(editor, QStringLiteral("ГОТОВО"))->click();
    QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
    QVERIFY2(f.lastBar()->text.startsWith(QStringLiteral("Ошибка сохранения: ")), qPrintable(f.lastBar()->text));
    QCOMPARE(f.lastBar()->color, app::BarColors::error);
    // The new tag "Щит" must be gone again by the time the error shows. Both the chips and the
    // JSON the page keeps are back at what the row holds.
    QCOMPARE(chipNames(page), QStringList{QStringLiteral("Меч")});
    QCOMPARE(page->tagsJson(), QStringLiteral(R"(["Меч"])"));
}

void PhotoDetailTest::unreadableTagListIsNeverOverwritten() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    // Valid JSON, but a single object where the page expects an array, so it yields no chips.
    const QString broken = QStringLiteral(R"({"tag":"Король","cat":"Люди"})");
    // The chained arg() calls work because the inserted text has no percent sign for the second
    // call to replace, and it has no single quote that would end the SQL string early.
    f.repo.sql(QStringLiteral("UPDATE images SET ai_tags = '%1' WHERE id = %2").arg(broken).arg(id));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    QVERIFY(page->tagChips().isEmpty());
    tz::test::child<QToolButton>(page, "addTagButton")->click();
    auto *editor = dialogOnTop<TagEditorDialog>(f);
    QVERIFY(editor);
    editor->nameField()->setText(QStringLiteral("Дом"));
    test::findButton(editor, QStringLiteral("ГОТОВО"))->click();
    QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
    QVERIFY(f.lastBar()->text.startsWith(QStringLiteral("Ошибка сохранения: ")));
    // Gives a late write the chance to land, so that the comparison would catch it.
    test::settle();
    QCOMPARE(f.image(id).aiTags, std::optional(broken));
}

void PhotoDetailTest::analysisWithoutKey() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    f.repo.sql(QStringLiteral(R"(UPDATE images SET ai_tags = '["Меч"]' WHERE id = %1)").arg(id));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    // No AiServer is set up in this test, so the store holds no key and the analysis ends with a
    // message. The tags stay as they were and the button comes back for another try.
    tz::test::child<QPushButton>(page, "analyzeButton")->click();
    QVERIFY(waitUntil([&] { return !page->isAnalyzing(); }));
    QCOMPARE(f.lastBar()->text, QStringLiteral("Ошибка анализа: Exception: API ключ ИИ не настроен. Перейдите в настройки профиля."));
    QCOMPARE(f.lastBar()->color, QColor(255, 82, 82));
    QCOMPARE(f.image(id).aiTags, std::optional<QString>(R"(["Меч"])"));
    QVERIFY(tz::test::child<QPushButton>(page, "analyzeButton")->isVisible());
}

void PhotoDetailTest::analysisReplacesTheTags() {
    test::ViewFixture f;
    AiServer ai(f);
    ai.server.enqueue(dragonReply());
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    f.repo.sql(QStringLiteral(R"(UPDATE images SET ai_tags = '["Меч"]' WHERE id = %1)").arg(id));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    tz::test::child<QPushButton>(page, "analyzeButton")->click();
    // This relies on click() having started the analysis before it returned. Otherwise the wait
    // would be over at once and the checks below would run too early.
    QVERIFY(waitUntil([&] { return !page->isAnalyzing(); }));
    QCOMPARE(f.lastBar()->text, QStringLiteral("Анализ ИИ завершен"));
    QCOMPARE(f.lastBar()->color, QColor(6, 214, 160));
    // "Меч" was there when the analysis began and is replaced, not joined, by the result. Tags
    // added while an analysis runs are kept, which handEditAndAnalysisBothSurvive checks.
    QCOMPARE(f.image(id).aiTags, std::optional("[" + kDragon + "]"));
    QCOMPARE(chipNames(page), QStringList{QStringLiteral("Дракон")});
}

void PhotoDetailTest::closedPageStillTagsOnlyItsOwnRow() {
    test::ViewFixture f;
    AiServer ai(f);
    ai.server.enqueue(dragonReply().heldBack());
    const qint64 session = f.repo.session(f.repo.client(QStringLiteral("Анна")));
    const qint64 id = f.repo.image(session);
    const qint64 other = f.repo.image(session);
    // Without a WHERE both images get the same tag, so a result written to the wrong row would
    // show.
    f.repo.sql(QStringLiteral(R"(UPDATE images SET ai_tags = '["Меч"]')"));
    const db::ImageItem otherBefore = f.image(other);
    // The clock moves after both rows are written, so this time in updatedAt marks a row that the
    // analysis wrote.
    f.repo.setNow(QStringLiteral("2024-05-16T09:00:00.000"));

    QPointer<PhotoDetailScreen> page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    tz::test::child<QPushButton>(page, "analyzeButton")->click();
    // The page is closed only once the request has reached the server, so the analysis is surely
    // under way by then.
    QVERIFY(waitUntil([&] { return ai.server.requestCount() == 1; }));
    f.nav()->pop();
    // The QPointer turns null when the page is destroyed. Calling settle() in each round lets
    // pending events run, the page's deletion among them.
    QVERIFY(waitUntil([&] {
        test::settle();
        return page.isNull();
    }));

    // The reply arrives after the page is gone.
    ai.server.releaseHeld();
    QVERIFY(waitUntil([&] { return f.image(id).aiTags == std::optional("[" + kDragon + "]"); }));
    QCOMPARE(f.image(id).updatedAt, QStringLiteral("2024-05-16T09:00:00.000"));
    const db::ImageItem otherAfter = f.image(other);
    QCOMPARE(otherAfter.aiTags, otherBefore.aiTags);
    QCOMPARE(otherAfter.updatedAt, otherBefore.updatedAt);
    // With the page closed the result is stored silently, without a message over whatever is on
    // top now.
    QVERIFY(!f.lastBar());
}

void PhotoDetailTest::handEditAndAnalysisBothSurvive_data() {
    QTest::addColumn<bool>("onPage");    // the page's own analysis, else automatic tagging
    QTest::addColumn<bool>("meanwhile"); // the hand edit is written while the analysis waits
    QTest::newRow("automatic tagging, edit meanwhile") << false << true;
    QTest::newRow("the page's analysis, edit meanwhile") << true << true;
    QTest::newRow("automatic tagging first, edit on a page opened before") << false << false;
}

void PhotoDetailTest::handEditAndAnalysisBothSurvive() {
    QFETCH(bool, onPage);
    QFETCH(bool, meanwhile);
    test::ViewFixture f;
    AiServer ai(f);
    // Meanwhile: the reply waits until the hand edit is written.
    ai.server.enqueue(meanwhile ? dragonReply().heldBack() : dragonReply());
    const qint64 session = f.repo.session(f.repo.client(QStringLiteral("Анна")));
    const qint64 id = f.repo.image(session);
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    const QString byHand = QStringLiteral(R"({"cat":"Люди","tag":"Дом"})");

    // The session page that started the automatic tagging.
    QWidget sessionPage;
    // The services are copied, so the delay replaced below holds for this one call and the open
    // page keeps its own.
    PhotoServices services = *f.photoViews().photos.get();
    services.delay = std::make_shared<test::RecordingDelay>();
    auto done = std::make_shared<bool>(false);
    if (onPage)
        tz::test::child<QPushButton>(page, "analyzeButton")->click();
    else
        markDone(autoTagPhoto({&sessionPage, session, f.photoViews().photos}, services, id,
                              QStringLiteral("media/p.jpg"), kKey, QStringLiteral("gemini-test")),
                 done);
    const auto analysed = [&] { return onPage ? !page->isAnalyzing() : *done; };

    if (meanwhile) {
        // The request has arrived, so the analysis began while the row had no tags, and the hand
        // edit falls in between.
        QVERIFY(waitUntil([&] { return ai.server.requestCount() == 1; }));
        QVERIFY(addTagByHand(f, page, QStringLiteral("Дом")));
        QVERIFY(waitUntil([&] { return f.image(id).aiTags == std::optional("[" + byHand + "]"); }));
        // Shows that the reply is still held; without this check the edit might have come after
        // the analysis unnoticed.
        QVERIFY(!analysed());
        ai.server.releaseHeld();
    } else {
        // Here the tagging writes first. The page was opened with an empty list, and adding "Дом"
        // to that list would lose "Дракон", so the page must have taken over the stored tags
        // before the edit.
        QVERIFY(waitUntil(analysed));
        // The page follows its row, and edits the list the row holds.
        QVERIFY(waitUntil([&] { return chipNames(page) == QStringList{QStringLiteral("Дракон")}; }));
        QVERIFY(addTagByHand(f, page, QStringLiteral("Дом")));
    }
    // Both orders end in the same list, the analysed tag first and the hand-made one after it.
    // With the edit meanwhile the row goes from [Дом] to [Дракон, Дом], otherwise from [Дракон] to
    // [Дракон, Дом].
    const std::optional<QString> both("[" + kDragon + "," + byHand + "]");
    QVERIFY(waitUntil([&] { return analysed() && f.image(id).aiTags == both; }));
    QVERIFY(waitUntil([&] { return chipNames(page) == QStringList{"Дракон", "Дом"}; }));
    // The row is compared once more after things have settled, in case a late write replaces the
    // joined list.
    test::settle();
    QCOMPARE(f.image(id).aiTags, both);
}

void PhotoDetailTest::deletionAsksFirst() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    tz::test::child<QToolButton>(page, "deleteButton")->click();
    // The question is taken as a plain QWidget, since only its buttons matter here.
    QWidget *question = dialogOnTop(f);
    QVERIFY(question);
    test::findButton(question, QStringLiteral("ОТМЕНА"))->click();
    // The dialog was the third route. Depth 2 means that it has closed and the page is still open.
    QVERIFY(waitUntil([&] { return f.nav()->depth() == 2; }));
    QCOMPARE(f.image(id).isDeleted, 0);

    tz::test::child<QToolButton>(page, "deleteButton")->click();
    question = dialogOnTop(f);
    QVERIFY(question);
    test::findButton(question, QStringLiteral("УДАЛИТЬ"))->click();
    QVERIFY(waitUntil([&] { return f.nav()->depth() == 1; }));
    // The row can still be read after the deletion: it is marked as deleted and not removed.
    QCOMPARE(f.image(id).isDeleted, 1);
}

// Markers and a comment written elsewhere while the page is open: the untouched comment shows the
// stored one, a save writes the typed comment and never the markers the page opened with; once
// the photograph is deleted elsewhere the page says so and writes nothing.
void PhotoDetailTest::followsTheStoredRow() {
    test::ViewFixture f;
    const qint64 id = f.repo.image(f.repo.session(f.repo.client(QStringLiteral("Анна"))));
    auto *page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    auto *comment = tz::test::child<QPlainTextEdit>(page, "commentField");
    f.repo.sql(QStringLiteral("UPDATE images SET interactive_markers = '[1]', analyst_comment = 'Мост' WHERE id = %1")
                   .arg(id));
    QVERIFY(waitUntil([&] { return comment->toPlainText() == QStringLiteral("Мост"); }));
    // From here on the field differs from the stored comment, so later changes of the row must not
    // replace its text.
    comment->setPlainText(QStringLiteral("Мост через реку"));
    f.repo.sql(QStringLiteral("UPDATE images SET analyst_comment = 'Чужой' WHERE id = %1").arg(id));
    // Waits on the page's row and not on the field, because the field is expected not to change.
    // Only once the page knows the new row does an unchanged field prove anything.
    QVERIFY(waitUntil([&] { return page->image().analystComment == std::optional<QString>("Чужой"); }));
    QCOMPARE(comment->toPlainText(), QStringLiteral("Мост через реку"));
    page->saveButton()->click();
    QVERIFY(waitUntil([&] { return f.nav()->depth() == 1; }));
    // These markers were written after the page opened. A save that wrote back the page's first
    // copy would have lost them.
    QCOMPARE(f.image(id).interactiveMarkers, std::optional<QString>("[1]"));
    QCOMPARE(f.image(id).analystComment, std::optional<QString>("Мост через реку"));

    // The earlier page is closed and the comment pointer belonged to it, so the field is looked up
    // again below.
    page = f.push(new PhotoDetailScreen(f.photoViews(), f.image(id)));
    f.repo.sql(QStringLiteral("UPDATE images SET is_deleted = 1 WHERE id = %1").arg(id));
    auto *gone = tz::test::child<QLabel>(page, "photoGone");
    QVERIFY(waitUntil([&] { return gone->isVisible(); }));
    QVERIFY(!page->saveButton()->isEnabled());
    const db::ImageItem deleted = f.image(id);
    tz::test::child<QPlainTextEdit>(page, "commentField")->setPlainText(QStringLiteral("поздно"));
    // Called directly, because a disabled button ignores clicks and the refusal has to come from
    // saveComment() itself.
    test::runTask(page->saveComment());
    QCOMPARE(f.lastBar()->text, QStringLiteral("Снимок удален. Изменения на странице больше не сохраняются."));
    // The whole row is compared, so a write to any of the compared fields would be noticed.
    QCOMPARE(f.image(id), deleted);
    QCOMPARE(f.nav()->depth(), 2);
}

// The class with Q_OBJECT is declared in a .cpp file, so its generated .moc has to be included
// after it.
QTEST_MAIN(PhotoDetailTest)
#include "tst_photodetail.moc"
