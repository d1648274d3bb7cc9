/*
 * Checks both ways a tag list is read, along with the category tables and the encoder.
 * AiService::extractTagList and tryExtractTagList dig a JSON array out of a free-form model reply
 * and are lenient about what surrounds it. readTagList interprets text already stored with a
 * photograph; it is strict about the outer array but keeps odd elements. encodeTagList writes that
 * stored form, and the round trip ties it to readTagList. The first two tests take their cases
 * from tables, with the reader's outcome given as a state and a list of "name|category" texts.
 */
#include "ai/aiservice.h"
#include "ai/taglist.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace tz;
using namespace tz::ai;

namespace {

// QJsonObject keeps its keys sorted, so "cat" comes before "tag" in expected texts whatever the
// order in the reply.
QString compact(const QJsonArray &array) {
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// "name|category", with "-" for an element without a category.
QStringList describe(const TagListContent &content) {
    QStringList out;
    for (const TagElement &e : content.elements)
        out << e.name + QLatin1Char('|') + e.category.value_or(QStringLiteral("-"));
    return out;
}

} // namespace

class TagListTest : public QObject {
    Q_OBJECT

private slots:
    void extractTagList_data();
    void extractTagList();
    void readTagList_data();
    void readTagList();
    void readKeepsUnknownKeys();
    void categoryTables();
    void encodeRoundTrip();
};

// Failure and a genuine empty list have the same expected text "[]". The decodable column tells
// them apart, as only tryExtractTagList reports the difference.
void TagListTest::extractTagList_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");   // compact JSON of the result
    QTest::addColumn<bool>("decodable");      // tryExtractTagList gives a list
    QTest::addColumn<bool>("parseErrorLogged");

    QTest::newRow("json fence") << "```json\n[{\"tag\": \"Король\", \"cat\": \"Люди\"}]\n```"
                                << R"([{"cat":"Люди","tag":"Король"}])" << true << false;
    QTest::newRow("words around the array")
        << "Вот что я вижу: [{\"tag\": \"Меч\", \"cat\": \"Оружие\"}, {\"tag\": \"Дом\", \"cat\": \"Строения\"}] Готово."
        << R"([{"cat":"Оружие","tag":"Меч"},{"cat":"Строения","tag":"Дом"}])" << true << false;
    // An object with no array inside is wrapped into a list of one.
    QTest::newRow("one object") << "{\"tag\": \"Дракон\", \"cat\": \"Мистика\"}"
                                << R"([{"cat":"Мистика","tag":"Дракон"}])" << true << false;
    QTest::newRow("empty array") << "[]" << "[]" << true << false;
    QTest::newRow("white space around") << "  \n\t[1, 2]\n  " << "[1,2]" << true << false;
    QTest::newRow("array of texts") << R"(["Король", "Меч"])" << R"(["Король","Меч"])" << true << false;
    // The fence has to be honoured before brackets are searched: a cut from the first "[" to the
    // last "]" of the whole reply would take in both blocks and not parse.
    QTest::newRow("first of two fences") << "```json\n[1]\n```\nи ещё\n```json\n[2]\n```" << "[1]" << true << false;
    QTest::newRow("fence without line breaks") << "```json[3]```" << "[3]" << true << false;
    // The upper-case marker is not recognised, yet the array is still found by its brackets.
    QTest::newRow("fence in upper case is no fence") << "```JSON\n[4]\n```" << "[4]" << true << false;
    // The reply is valid JSON as a whole, but the inner array is preferred to wrapping the object.
    QTest::newRow("object holding an array is cut to the array") << R"({"items": [5, 6]})" << "[5,6]" << true << false;
    QTest::newRow("plain words") << "На фото ничего нет" << "[]" << false << true;
    QTest::newRow("empty reply") << "" << "[]" << false << true;
    QTest::newRow("truncated array") << R"([{"tag": "Король", )" << "[]" << false << true;
    // Brackets alone are not enough: the cut-out text is not JSON, so this ends as a parse error.
    QTest::newRow("brackets around words") << "Объекты [не удалось определить] увы" << "[]" << false << true;
    // Valid JSON that is neither array nor object: no list results, but no parse error is logged
    // either. The same holds for null.
    QTest::newRow("number") << "42" << "[]" << false << false;
    QTest::newRow("null") << "null" << "[]" << false << false;
}

void TagListTest::extractTagList() {
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    QFETCH(bool, decodable);
    QFETCH(bool, parseErrorLogged);

    // An expected message is used up by one match and fails the test if it never comes, so it is
    // announced anew before each of the two calls.
    if (parseErrorLogged)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^AiService Parse Error: .+")));
    // This variant gives a list for every reply, an empty one on failure.
    QCOMPARE(compact(AiService::extractTagList(reply)), expected);

    if (parseErrorLogged)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^AiService Parse Error: ")));
    QString error;
    // Without a list the error text must be filled in, even for "42" and "null", where nothing is
    // logged.
    const std::optional<QJsonArray> tried = AiService::tryExtractTagList(reply, &error);
    QCOMPARE(tried.has_value(), decodable);
    if (tried)
        QCOMPARE(compact(*tried), expected);
    else
        QVERIFY(!error.isEmpty());
}

void TagListTest::readTagList_data() {
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("elements");

    using S = TagListContent::State;
    // The text column is ignored when isNull is set. Empty text is read as the same Absent state,
    // whereas "[]" is a list that happens to be empty.
    QTest::newRow("NULL") << true << QString() << int(S::Absent) << QStringList();
    QTest::newRow("empty text") << false << "" << int(S::Absent) << QStringList();
    QTest::newRow("empty list") << false << "[]" << int(S::List) << QStringList();
    // Duplicates are kept, each as an element of its own.
    QTest::newRow("tag and cat") << false << R"([{"tag":"Король","cat":"Люди"},{"tag":"Король","cat":"Люди"}])"
                                 << int(S::List) << QStringList{"Король|Люди", "Король|Люди"};
    // An object without "cat" gets "Прочее", unlike a plain text, which has no category at all.
    QTest::newRow("older object key") << false << R"([{"object":"Дом"}])" << int(S::List) << QStringList{"Дом|Прочее"};
    QTest::newRow("tag wins over object") << false << R"([{"tag":"Мост","object":"Дом","cat":"Строения"}])"
                                          << int(S::List) << QStringList{"Мост|Строения"};
    // JSON null is treated like a missing key, so the name comes from "object" and the category
    // falls back.
    QTest::newRow("null tag and cat") << false << R"([{"tag":null,"object":"Лодка","cat":null}])" << int(S::List)
                                      << QStringList{"Лодка|Прочее"};
    QTest::newRow("plain texts") << false << R"(["Меч","Кот"])" << int(S::List) << QStringList{"Меч|-", "Кот|-"};
    // A nameless element stays in the list with an empty name; buildTagAnalytics is what drops it
    // from the counts.
    QTest::newRow("no name") << false << R"([{"cat":"Люди"}])" << int(S::List) << QStringList{"|Люди"};
    QTest::newRow("numbers as text") << false << R"([5,{"tag":7,"cat":"Мистика"}])" << int(S::List)
                                     << QStringList{"5|-", "7|Мистика"};
    QTest::newRow("invented category kept") << false << R"([{"tag":"Замок","cat":"Сказки"}])" << int(S::List)
                                            << QStringList{"Замок|Сказки"};
    // A lone object is not wrapped here, unlike in a model reply.
    QTest::newRow("object instead of list") << false << R"({"tag":"Король","cat":"Люди"})" << int(S::NotDecodable)
                                            << QStringList();
    QTest::newRow("number instead of list") << false << "42" << int(S::NotDecodable) << QStringList();
    QTest::newRow("not JSON") << false << "Король, Меч" << int(S::NotDecodable) << QStringList();
    // Only truly empty text is Absent. Blanks are not trimmed away and fail as JSON.
    QTest::newRow("white space only") << false << "  " << int(S::NotDecodable) << QStringList();
}

void TagListTest::readTagList() {
    QFETCH(bool, isNull);
    QFETCH(QString, text);
    QFETCH(int, state);
    QFETCH(QStringList, elements);

    const std::optional<QString> stored = isNull ? std::nullopt : std::optional<QString>(text);
    // The ai:: qualifier is required: inside this class the plain name finds the test slot of the
    // same name.
    const TagListContent content = ai::readTagList(stored);
    QCOMPARE(int(content.state), state);
    QCOMPARE(describe(content), elements);
    QCOMPARE(content.decodable(), state != int(TagListContent::State::NotDecodable));
    // The error text is set exactly when the state is NotDecodable; Absent counts as decodable and
    // has none.
    QCOMPARE(content.error.isEmpty(), content.decodable());
}

void TagListTest::readKeepsUnknownKeys() {
    const TagListContent content = ai::readTagList(QStringLiteral(R"([{"tag":"Кот","cat":"Животные","conf":0.9},"Меч"])"));
    QCOMPARE(content.elements.size(), 2);
    QVERIFY(content.elements[0].isObject());
    // An element keeps its original JSON value, so keys the reader does not know are still there.
    QCOMPARE(content.elements[0].value.toObject().value("conf").toDouble(), 0.9);
    QVERIFY(!content.elements[1].isObject());
    QCOMPARE(content.elements[1].categoryOrOther(), QStringLiteral("Прочее"));
}

void TagListTest::categoryTables() {
    const QList<QPair<QString, QString>> expected = {
        {"Люди", "#4d96ff"},     {"Животные", "#06d6a0"},       {"Строения", "#118ab2"},
        {"Оружие", "#ef476f"},   {"Транспорт", "#ffd166"},      {"Растения", "#073b4c"},
        {"Мистика", "#9b51e0"},  {"Предметы быта", "#8d99ae"}, {"Прочее", "#454545"},
    };
    // Compared first, because the loop indexes both lists by the same position. The order of the
    // colour table is checked as well as its content.
    QCOMPARE(tagCategoryColors().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(tagCategoryColors()[i].category, expected[i].first);
        QCOMPARE(tagCategoryColors()[i].color.name(), expected[i].second);
        QCOMPARE(tagCategoryColor(expected[i].first)->name(), expected[i].second);
    }
    // An unknown category has no colour rather than a default, so callers must test the result
    // before using it.
    QVERIFY(!tagCategoryColor(QStringLiteral("Сказки")));

    // The display order differs from the colour table and leaves out "Прочее", giving eight names
    // against nine colours.
    QCOMPARE(tagDisplayOrder(), (QStringList{"Люди", "Животные", "Растения", "Мистика", "Оружие", "Строения",
                                             "Транспорт", "Предметы быта"}));
}

void TagListTest::encodeRoundTrip() {
    // No tags encode as "[]", which reads back as an empty list and not as Absent.
    QCOMPARE(encodeTagList(QList<QJsonObject>()), QStringLiteral("[]"));
    const QList<QJsonObject> tags = {QJsonObject{{"tag", "Дракон"}, {"cat", "Мистика"}},
                                     QJsonObject{{"tag", "Дракон"}, {"cat", "Мистика"}, {"size", 3}}};
    const TagListContent back = ai::readTagList(encodeTagList(tags));
    QCOMPARE(describe(back), (QStringList{"Дракон|Мистика", "Дракон|Мистика"}));
    // The whole object is compared, which shows that the extra "size" key survives writing and
    // reading.
    QCOMPARE(back.elements[1].value.toObject(), tags[1]);
}

QTEST_GUILESS_MAIN(TagListTest)
#include "tst_taglist.moc"
