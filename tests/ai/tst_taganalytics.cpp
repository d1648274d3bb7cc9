/*
 * Checks how buildTagAnalytics folds the tag lists of photographs into counts per session, totals
 * per category and a ranking of object names. Test input is written as short text that photos()
 * turns into items, and describe() prints a result as one line, so a table row can state the whole
 * outcome. The chart scale, the tooltip texts and the logging of unreadable lists are checked on
 * the same results. The last test goes through a real database and waits for a watcher to deliver
 * the recomputed analytics after an edit.
 */
#include "ai/taganalytics.h"
#include "ai/taglist.h"

#include "database/sessionrepository.h"
#include "repofixture.h"

#include <QRegularExpression>
#include <QtTest>

using namespace tz;
using namespace tz::ai;
using tz::db::ClientPhotoItem;

namespace {

// "3|[...]" is a photograph of session 3 with that tag list; "3|" an empty text, "3" NULL.
QList<ClientPhotoItem> photos(const QStringList &entries) {
    QList<ClientPhotoItem> out;
    qint64 id = 0;
    for (const QString &entry : entries) {
        ClientPhotoItem item;
        item.photo.id = ++id;
        // Only the first bar separates, so the JSON may contain others. Without one, indexOf gives
        // -1, left(-1) returns the whole entry as the number, and aiTags stays unset.
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        item.sessionNumber = entry.left(bar).toLongLong();
        if (bar >= 0)
            item.photo.aiTags = entry.mid(bar + 1);
        out << item;
    }
    return out;
}

// QMap iterates in key order, which makes the text stable. Comparison is by code unit, so
// "Животные" and "Прочее" come before the lower-case "животные".
QString counts(const QMap<QString, qint64> &map) {
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QLatin1Char(':') + QString::number(it.value());
    return parts.join(QLatin1Char(','));
}

// "#1{Люди:2} #2{} | Люди:2 | Король:2,Меч:1"
QString describe(const ClientTagAnalytics &a) {
    QStringList sessions;
    for (const SessionTagStats &s : a.sessionStats)
        sessions << QStringLiteral("#%1{%2}").arg(s.sessionNumber).arg(counts(s.categoryCounts));
    // The ranking is printed in the order it is stored, since that order is part of what the tests
    // check.
    QStringList top;
    for (const auto &[name, n] : a.topObjects)
        top << name + QLatin1Char(':') + QString::number(n);
    return sessions.join(QLatin1Char(' ')) + QStringLiteral(" | ") + counts(a.categoryTotals) + QStringLiteral(" | ") +
           top.join(QLatin1Char(','));
}

} // namespace

class TagAnalyticsTest : public QObject {
    Q_OBJECT

private slots:
    void fold_data();
    void fold();
    void topObjectsKeepFifteenInFirstCountedOrder();
    void unreadableListsAreLoggedAndLeftOut();
    void chartScaleAndTooltip();
    void followsTagEdits();
};

void TagAnalyticsTest::fold_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("maxY");

    // NULL and empty text leave no session entry at all, unlike "[]" in the next row, which gives
    // session 4 an entry with no counts. The last column is the largest session total plus one, so
    // here 0 + 1.
    QTest::newRow("no tag lists") << QStringList{"1", "1|", "2"} << " |  | " << qint64(1);
    QTest::newRow("only an empty list") << QStringList{"4|[]"} << "#4{} |  | " << qint64(1);
    // Texts without a category raise no session count, so the scale stays at 1 although three
    // objects were counted.
    QTest::newRow("bare texts count as objects only")
        << QStringList{R"(1|["Король","Меч","Король"])"} << "#1{} |  | Король:2,Меч:1" << qint64(1);
    // An element without "cat" falls under "Прочее", while "животные" is not merged with
    // "Животные". The session total is 1 + 2 + 1 = 4, hence a scale of 5.
    QTest::newRow("other and unknown categories count but by their own name")
        << QStringList{R"(1|[{"tag":"Камень"},{"tag":"Ключ","cat":"Прочее"},{"tag":"Кот","cat":"животные"},{"tag":"Кот","cat":"Животные"}])"}
        << "#1{Животные:1,Прочее:2,животные:1} | Животные:1,Прочее:2,животные:1 | Кот:2,Камень:1,Ключ:1"
        << qint64(5);
    // A null tag falls back to "object", but an empty tag does not: "Лодка" is never used.
    // Elements left without a name count neither as object nor in their category, so only the two
    // buildings remain.
    QTest::newRow("object key, null tag, missing and empty names")
        << QStringList{R"(2|[{"object":"Дом","cat":"Строения"},{"tag":null,"object":"Мост","cat":"Строения"},{"cat":"Люди"},{"tag":"","object":"Лодка","cat":"Транспорт"},null])"}
        << "#2{Строения:2} | Строения:2 | Дом:1,Мост:1" << qint64(3);
    QTest::newRow("a bare text and a tag of the same name are one name")
        << QStringList{R"(1|["Король"])", R"(1|[{"tag":"Король","cat":"Люди"}])"} << "#1{Люди:1} | Люди:1 | Король:2"
        << qint64(2);
    // Session 3 comes first in the input but second in the result. Its two photographs add up to 1
    // + 2 = 3 weapons.
    QTest::newRow("sessions by number, photos of one session summed")
        << QStringList{R"(3|[{"tag":"Меч","cat":"Оружие"}])", R"(1|[{"tag":"Дом","cat":"Строения"}])",
                       R"(3|[{"tag":"Щит","cat":"Оружие"},{"tag":"Меч","cat":"Оружие"}])"}
        << "#1{Строения:1} #3{Оружие:3} | Оружие:3,Строения:1 | Меч:2,Дом:1,Щит:1" << qint64(4);
    // Numbers become names as text: the bare 7 has no category, the tag 5 has one. Unknown keys
    // are ignored.
    QTest::newRow("numbers and further keys")
        << QStringList{R"(1|[7,{"tag":5,"cat":"Люди","confidence":0.9}])"} << "#1{Люди:1} | Люди:1 | 7:1,5:1"
        << qint64(2);
}

void TagAnalyticsTest::fold() {
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QFETCH(qint64, maxY);
    const ClientTagAnalytics a = buildTagAnalytics(photos(entries));
    QCOMPARE(describe(a), expected);
    QCOMPARE(sessionChartMaxY(a), maxY);
    QCOMPARE(a.isEmpty(), a.sessionStats.isEmpty() && a.categoryTotals.isEmpty());
}

void TagAnalyticsTest::topObjectsKeepFifteenInFirstCountedOrder() {
    // 20 names: "n1".."n20" once each, then n20 and n18 twice more, n5 once more.
    QJsonArray tags;
    // The order of appending matters, because equal counts are ranked by first appearance.
    for (int i = 1; i <= 20; ++i)
        tags.append(QStringLiteral("n%1").arg(i));
    for (const char *extra : {"n20", "n18", "n20", "n5", "n18"})
        tags.append(QString::fromLatin1(extra));
    const ClientTagAnalytics a = buildTagAnalytics(photos({QStringLiteral("1|") + encodeTagList(tags)}));
    QStringList names;
    for (const auto &[name, n] : a.topObjects)
        names << name + QLatin1Char(':') + QString::number(n);
    // n18 precedes n20 at 3 each because it was counted first. After n5, twelve single names fill
    // the fifteen places, which cuts off n14 to n17 and n19. Sorting ties by text would have put
    // n10 before n2.
    QCOMPARE(names, (QStringList{"n18:3", "n20:3", "n5:2", "n1:1", "n2:1", "n3:1", "n4:1", "n6:1", "n7:1", "n8:1",
                                 "n9:1", "n10:1", "n11:1", "n12:1", "n13:1"}));
}

void TagAnalyticsTest::unreadableListsAreLoggedAndLeftOut() {
    tz::test::LogCapture log;
    const ClientTagAnalytics a = buildTagAnalytics(photos({R"(1|{"tag":"Король","cat":"Люди"})", "2|[{\"tag\":",
                                                           "3|42", R"(4|[{"tag":"Дом","cat":"Строения"}])"}));
    // A list that cannot be read gives its session no entry, not even an empty one, and does not
    // stop the photographs after it.
    QCOMPARE(describe(a), QStringLiteral("#4{Строения:1} | Строения:1 | Дом:1"));
    const QStringList errors = log.lines().filter(QRegularExpression(QStringLiteral("^Analytics Parse Error: .+")));
    QCOMPARE(errors.size(), 3);
}

void TagAnalyticsTest::chartScaleAndTooltip() {
    const ClientTagAnalytics a = buildTagAnalytics(photos(
        {R"(2|[{"tag":"Кот","cat":"Животные"},{"tag":"Король","cat":"Люди"},{"tag":"Ключ"},{"tag":"Пёс","cat":"Животные"}])"}));
    QCOMPARE(sessionChartMaxY(a), 5); // the "Прочее" object raises the bar, and one above it
    const SessionTagStats &s = a.sessionStats.first();
    // The total includes the object under "Прочее", so it exceeds the sum of the tooltip lines, 1
    // + 2 = 3.
    QCOMPARE(s.total(), 4);
    QCOMPARE(sessionTooltipTitle(s), QStringLiteral("СЕССИЯ #2"));
    // Display order, display categories only.
    QCOMPARE(sessionTooltipLines(s), (QStringList{"Люди: 1", "Животные: 2"}));
}

void TagAnalyticsTest::followsTagEdits() {
    tz::test::RepoFixture f;
    db::SessionRepository repo(f.db);
    const qint64 client = f.client(QStringLiteral("Анна"));
    f.session(client, {.date = QStringLiteral("2024-05-01"), .status = QStringLiteral("CANCELED")});
    const qint64 second = f.session(client, {.date = QStringLiteral("2024-05-02")});
    const qint64 photo = f.image(second);
    // Declared after the fixture and the repository, so it is destroyed before them.
    QObject owner;
    auto *w = watchClientTagAnalytics(repo, client, &owner);
    QVERIFY(tz::test::nextValue(w).isEmpty());
    // Taken before the edit, so that the wait below is for a delivery after this one and not for
    // the empty value already seen.
    const int seen = w->deliveries();
    tz::test::await(repo.updateImageTags(photo, QStringLiteral(R"([{"tag":"Король","cat":"Люди"}])")));
    // The canceled first session takes no number.
    QCOMPARE(describe(tz::test::nextValue(w, seen)), QStringLiteral("#1{Люди:1} | Люди:1 | Король:1"));
}

QTEST_GUILESS_MAIN(TagAnalyticsTest)
#include "tst_taganalytics.moc"
