/*
 * Tests how tag edits are merged into an image's stored JSON list, and the chips and dialog that
 * show a tag and produce an edit. A TagEdit carries an optional position, the element as it was
 * seen, and a result that is either a tag object or a delete mark. applyTagEdit() merges it into
 * the list's current text, while storedTagEdit() wraps it as a function to be called with the
 * stored text. An analysis result is merged from three lists instead: the new tags, the list the
 * analysis started from and the one stored now.
 */
#include "photos/ui/tageditor.h"

#include "testsupport.h"
#include "ui/uitest.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace tz;
using namespace tz::ai;
using namespace tz::photos;

namespace {

QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }
// QJsonDocument parses only an array or an object at the top level, so a bare value is wrapped
// first: "Меч" in quotes becomes ["Меч"], and its first element is the string.
QJsonValue val(const char *json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first(); }
// QJsonObject keeps its keys sorted, so the text does not depend on the order in which they were
// written: "cat" comes out before "tag".
QString compact(const QJsonArray &a) { return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)); }

} // namespace

class TagEditTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and each data row, so none of them depends on
    // a motion scale left by another.
    void init() { app::Motion::setScale(0); }
    void applyEdit_data();
    void applyEdit();
    void unreadableListIsNeverRewritten();
    void analysisKeepsWhatWasAddedMeanwhile_data();
    void analysisKeepsWhatWasAddedMeanwhile();
    void chipsOfStoredElements();
    void editorOpensWithTheTag();
    void editorResults();
};

void TagEditTest::applyEdit_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("position"); // -1: a new tag
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("changed");

    // The two tags are written with their keys in different orders, yet the expected lists have
    // "cat" first for both, because the comparison is made on compact() text.
    const QString king = R"({"tag":"Король","cat":"Люди"})";
    const QString sword = R"({"cat":"Оружие","tag":"Меч"})";
    // A null QString stands for a column without a list; the edit then creates a list of one
    // element.
    QTest::newRow("add to NULL") << QString() << -1 << "" << king << R"([{"cat":"Люди","tag":"Король"}])" << true;
    QTest::newRow("add to a list") << "[\"Дом\"]" << -1 << "" << king << R"(["Дом",{"cat":"Люди","tag":"Король"}])" << true;
    QTest::newRow("replace a plain text") << R"(["Дом","Меч"])" << 1 << "\"Меч\"" << sword
                                          << R"(["Дом",{"cat":"Оружие","tag":"Меч"}])" << true;
    QTest::newRow("delete") << R"(["Дом","Меч"])" << 0 << "\"Дом\"" << R"({"delete":true})" << R"(["Меч"])" << true;
    // Exactly one of the two equal elements goes. Removing by value alone would take both and
    // leave ["Дом"].
    QTest::newRow("of equal elements the edited one")
        << R"(["Меч","Меч","Дом"])" << 1 << "\"Меч\"" << R"({"delete":true})" << R"(["Меч","Дом"])" << true;
    // Position 1 now holds "Дом", which is not the original "Меч", so the edit must land on index
    // 2, where the original has moved.
    QTest::newRow("moved meanwhile: found again") << R"(["Новый","Дом","Меч"])" << 1 << "\"Меч\"" << sword
                                                  << R"(["Новый","Дом",{"cat":"Оружие","tag":"Меч"}])" << true;
    // Position 4 is past the end and the original is nowhere in the list. A replacement is
    // appended, so that the user's input is not lost.
    QTest::newRow("list shrank meanwhile: replacement kept at the end")
        << R"(["Дом"])" << 4 << "\"Меч\"" << sword << R"(["Дом",{"cat":"Оружие","tag":"Меч"}])" << true;
    // Unlike a replacement, a delete without its element has nothing left to do: the list stays as
    // it is and changed is false, which is no error.
    QTest::newRow("deleted element is gone already") << R"(["Дом"])" << 3 << "\"Меч\"" << R"({"delete":true})"
                                                     << R"(["Дом"])" << false;
    QTest::newRow("further keys of other elements are kept")
        << R"([{"tag":"Дракон","cat":"Мистика","score":0.8},"Дом"])" << 1 << "\"Дом\"" << sword
        << R"([{"cat":"Мистика","score":0.8,"tag":"Дракон"},{"cat":"Оружие","tag":"Меч"}])" << true;
}

void TagEditTest::applyEdit() {
    QFETCH(QString, current);
    QFETCH(int, position);
    QFETCH(QString, original);
    QFETCH(QString, result);
    QFETCH(QString, expected);
    QFETCH(bool, changed);
    TagEdit edit;
    // With -1 the position stays unset, which is what makes applyTagEdit() add an element instead
    // of looking for one to replace.
    if (position >= 0) {
        edit.position = position;
        edit.original = val(original.toUtf8().constData());
    }
    edit.result = obj(result.toUtf8().constData());
    const TagEditOutcome outcome = applyTagEdit(current, edit);
    QVERIFY(outcome.error.isEmpty());
    QCOMPARE(compact(outcome.list), expected);
    QCOMPARE(outcome.changed, changed);
}

void TagEditTest::unreadableListIsNeverRewritten() {
    // Three ways to be no list: valid JSON that is an object, JSON cut off in the middle, and a
    // bare number. Each must give an error and leave changed false, so that a text nobody could
    // read is not overwritten by a list of one tag.
    for (const char *text : {R"({"tag":"Король"})", "[{\"tag\":", "42"}) {
        const TagEditOutcome outcome = applyTagEdit(QString::fromUtf8(text), TagEdit{std::nullopt, {}, obj(R"({"tag":"Дом","cat":"Строения"})")});
        QVERIFY2(!outcome.error.isEmpty(), text);
        QVERIFY(!outcome.changed);
        // The database refuses it too.
        const db::ImageTagsEdit stored = storedTagEdit(TagEdit{std::nullopt, {}, obj(R"({"tag":"Дом"})")});
        // storedTagEdit() only builds the function; the exception comes when it is called with the
        // text, so the call has to stand inside thrownText().
        QVERIFY(test::thrownText([&] { stored(QString::fromUtf8(text)); }).contains(QStringLiteral("не читается")));
    }
}

// The expected list starts with the analysis tags, followed by the stored elements that are
// neither in the base nor among the analysis tags. Base elements cancel stored ones one for one.
void TagEditTest::analysisKeepsWhatWasAddedMeanwhile_data() {
    QTest::addColumn<std::optional<QString>>("base"); // the list when the analysis started
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("expected");
    const QString king = R"({"cat":"Люди","tag":"Король"})";
    const auto text = [](const char *t) { return std::optional<QString>(QString::fromUtf8(t)); };
    QTest::newRow("replaces the list it started from") << text(R"(["Меч"])") << text(R"(["Меч"])") << "[" + king + "]";
    // A missing base counts as an empty list, so the stored "Дом" must have been added since.
    QTest::newRow("keeps a tag added to NULL") << std::optional<QString>() << text(R"(["Дом"])") << "[" + king + R"(,"Дом"])";
    // The corrected "Меч" is an object and the base holds plain text. The two are different
    // elements, so the correction counts as new and survives.
    QTest::newRow("keeps a correction") << text(R"(["Меч"])") << text(R"(["Дом",{"cat":"Оружие","tag":"Меч"}])")
                                        << "[" + king + R"(,"Дом",{"cat":"Оружие","tag":"Меч"}])";
    // The single "Дом" of the base cancels one of the two stored, and the other is kept.
    QTest::newRow("a second equal tag is new") << text(R"(["Дом"])") << text(R"(["Дом","Дом"])") << "[" + king + R"(,"Дом"])";
    QTest::newRow("a tag the analysis found too is not doubled") << text("[]") << text(("[" + king + "]").toUtf8().constData())
                                                                 << "[" + king + "]";
    // Here an unreadable text gives way to the new tags, whereas a single edit refuses it, as
    // unreadableListIsNeverRewritten() shows.
    QTest::newRow("an unreadable list is replaced") << text("{") << text("{") << "[" + king + "]";
}

void TagEditTest::analysisKeepsWhatWasAddedMeanwhile() {
    QFETCH(std::optional<QString>, base);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, expected);
    const QList<QJsonObject> analysis{obj(R"({"tag":"Король","cat":"Люди"})")};
    QCOMPARE(analysisTagList(analysis, base, stored), expected);
    // The function made by analysisTagEdit() takes the stored text only when it is called, and
    // must give the same list as the direct call above.
    QCOMPARE(analysisTagEdit(analysis, base)(stored), std::optional(expected));
}

void TagEditTest::chipsOfStoredElements() {
    const TagListContent content = readTagList(QStringLiteral(R"(["Дом",{"object":"Кот"},{"tag":"Эльф","cat":"Эльфы"},7])"));
    QCOMPARE(chipName(content.elements[0]), QStringLiteral("Дом"));
    // A plain text has no category of its own; for editing it becomes a tag object with "Прочее".
    QCOMPARE(editableTag(content.elements[0]), obj(R"({"tag":"Дом","cat":"Прочее"})"));
    QCOMPARE(chipName(content.elements[1]), QStringLiteral("Кот"));
    QCOMPARE(editableTag(content.elements[1]), obj(R"({"object":"Кот"})")); // an object is passed whole
    QCOMPARE(tagCategoryColor(content.elements[2].categoryOrOther()), std::nullopt); // drawn white
    QCOMPARE(chipName(content.elements[3]), QString()); // neither object nor text

    TagChip plain(chipName(content.elements[0]), tagCategoryColor(content.elements[0].categoryOrOther()));
    // "Прочее" has a colour, this grey, while the unknown category of the third element has none
    // and falls back to white.
    QCOMPARE(plain.color(), QColor(0x45, 0x45, 0x45));
    TagChip invented(chipName(content.elements[2]), tagCategoryColor(content.elements[2].categoryOrOther()));
    QCOMPARE(invented.color(), QColor(Qt::white));
}

void TagEditTest::editorOpensWithTheTag() {
    TagEditorDialog fresh(std::nullopt, tagDisplayOrder(), tagCategoryColors());
    QCOMPARE(fresh.nameField()->text(), QString());
    QCOMPARE(fresh.selectedCategory(), QStringLiteral("Люди"));
    QCOMPARE(fresh.categoryChips().size(), 8);
    QCOMPARE(fresh.categoryChips().at(2)->text(), QStringLiteral("Растения"));
    // A new tag has nothing to delete, so the button is missing.
    QVERIFY(!test::findButton(&fresh, QStringLiteral("УДАЛИТЬ")));

    TagEditorDialog older(obj(R"({"object":"Дом"})"), tagDisplayOrder(), tagCategoryColors());
    QCOMPARE(older.nameField()->text(), QStringLiteral("Дом"));
    QCOMPARE(older.selectedCategory(), QStringLiteral("Люди")); // no "cat": the first choice

    TagEditorDialog other(obj(R"({"tag":"Камень","cat":"Прочее"})"), tagDisplayOrder(), tagCategoryColors());
    QCOMPARE(other.selectedCategory(), QStringLiteral("Прочее")); // kept, though no chip is marked
    QCOMPARE(*other.doneResult(), obj(R"({"tag":"Камень","cat":"Прочее"})"));
}

void TagEditTest::editorResults() {
    test::ShownRoot root;
    // "ГОТОВО" with a blank name keeps the dialog open; with a name it closes with the tag.
    auto *dialog = new TagEditorDialog(obj(R"({"tag":"Меч","cat":"Оружие"})"), tagDisplayOrder(), tagCategoryColors());
    auto done = test::collect(app::showDialog(root.nav(), dialog));
    test::settle();
    // Spaces alone must count as a blank name, so the check has to look at the trimmed text.
    dialog->nameField()->setText(QStringLiteral("   "));
    test::findButton(dialog, QStringLiteral("ГОТОВО"))->click();
    test::settle();
    // settle() has run by now, so a dialog that was going to close would have set the flag.
    QVERIFY(!done->done);
    dialog->nameField()->setText(QStringLiteral("  Щит "));
    dialog->categoryChips().at(5)->click(); // "Строения"
    test::findButton(dialog, QStringLiteral("ГОТОВО"))->click();
    QVERIFY(test::waitUntil([&] { return done->done; }));
    // The spaces around the name are gone, and the category is that of the chip clicked last, not
    // the one the dialog opened with.
    QCOMPARE(done->value->value<QJsonObject>(), obj(R"({"tag":"Щит","cat":"Строения"})"));

    auto *again = new TagEditorDialog(obj(R"({"tag":"Меч","cat":"Оружие"})"), tagDisplayOrder(), tagCategoryColors());
    auto removed = test::collect(app::showDialog(root.nav(), again));
    test::settle();
    test::findButton(again, QStringLiteral("УДАЛИТЬ"))->click();
    QVERIFY(test::waitUntil([&] { return removed->done; }));
    QVERIFY(isDeleteResult(removed->value->value<QJsonObject>()));

    auto *cancelled = new TagEditorDialog(std::nullopt, tagDisplayOrder(), tagCategoryColors());
    auto none = test::collect(app::showDialog(root.nav(), cancelled));
    test::settle();
    test::findButton(cancelled, QStringLiteral("ОТМЕНА"))->click();
    QVERIFY(test::waitUntil([&] { return none->done; }));
    // Cancelling finishes without a value, while deleting finishes with one that isDeleteResult()
    // recognises; a caller can tell the two apart by this.
    QVERIFY(!none->value);
}

// The moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TagEditTest)
#include "tst_tagedit.moc"
