// What the supervision dialog picks and what the slide show makes of it, without widgets.

#include "reports/presentationslides.h"
#include "reports/supervisionselection.h"
#include "reports/ui/reportfiles.h"

#include <QTest>

using namespace tz;
using namespace tz::reports;

namespace {

// Runs the selection and slide show rules on hand-built records, with no database, window or image
// file behind them. The helpers make photos and sessions and flatten an album into a list of ids,
// so that a test can state grouping and order as one literal. Where a test has a partner ending in
// _data, Qt Test calls the partner first and then runs the test once per row it added. The tests
// share no state: what one of them needs it builds itself, so they can run alone or in any order.
db::ImageItem photo(qint64 id) {
    db::ImageItem p;
    p.id = id;
    p.filePath = QStringLiteral("media/%1.jpg").arg(id);
    return p;
}

// The deleted flag is a number, as in the record, and 0 means the session is present. The defaults
// let a test spell out just the status or flag it is about.
db::Session session(qint64 id, const QString &date, const QString &status = "COMPLETED", qint64 deleted = 0) {
    db::Session s;
    s.id = id;
    s.sessionDate = date;
    s.status = status;
    s.isDeleted = deleted;
    return s;
}

// Session 1 with photos 11 and 12, session 2 without photos, session 3 with photo 31.
QList<SessionWithPhotos> listed() {
    // The empty session sits between the two with photos, so a rule that stopped at it or ticked
    // it would show in the results. The photo total is 2 + 0 + 1 = 3.
    return {{session(1, "2024-03-01"), {photo(11), photo(12)}},
            {session(2, "2024-03-08"), {}},
            {session(3, "2024-03-15"), {photo(31)}}};
}

// Writes a session as its negated id, followed by the ids of its photos: {-1, 11, 12, -3, 31}
// reads as session 1 with two photos, then session 3 with one. This holds as long as the ids in
// use are positive.
QList<qint64> ids(const AlbumSelection &album) {
    QList<qint64> out;
    for (const auto &[s, photos] : album) {
        out << -s.id;
        for (const db::ImageItem &p : photos)
            out << p.id;
    }
    return out;
}

} // namespace

class SupervisionModelTest : public QObject {
    Q_OBJECT

private slots:
    // Steps: "t<id>" taps a thumbnail, "s<index>" ticks a session's box, "all" the list button.
    void selection_data() {
        // Names and types here must match the QFETCH lines in selection(), and a row must stream
        // its values in the order the columns are added. Qt Test finds a mismatch at run time, not
        // at compile time.
        QTest::addColumn<QList<qint64>>("preselected");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<qint64>>("picked");
        QTest::addColumn<bool>("firstSessionFull");
        QTest::addColumn<QString>("listButton");
        const QString all = PhotoSelection::kSelectAll, clear = PhotoSelection::kClearAll;
        QTest::newRow("nothing") << QList<qint64>{} << QStringList{} << QList<qint64>{} << false << all;
        QTest::newRow("tap picks") << QList<qint64>{} << QStringList{"t12"} << QList<qint64>{12} << false << all;
        QTest::newRow("second tap unpicks") << QList<qint64>{} << QStringList{"t12", "t12"} << QList<qint64>{} << false
                                            << all;
        // The selection keeps the order of the taps, so 12 stays ahead of 11 although the session
        // lists 11 first. Photo 31 is still unpicked, hence the list button still offers to select
        // all.
        QTest::newRow("both photos make the session full")
            << QList<qint64>{} << QStringList{"t12", "t11"} << QList<qint64>{12, 11} << true << all;
        // Photo 12 is already picked and keeps its place; ticking appends 11 and adds no second
        // 12.
        QTest::newRow("ticking adds the missing ones") << QList<qint64>{12} << QStringList{"s0"} << QList<qint64>{12, 11}
                                                       << true << all;
        // Session 1 is full at the start, so its box removes 11 and 12 and leaves 31 of the other
        // session alone.
        QTest::newRow("unticking a full session") << QList<qint64>{31, 11, 12} << QStringList{"s0"} << QList<qint64>{31}
                                                  << false << all;
        QTest::newRow("everything picked") << QList<qint64>{} << QStringList{"s0", "t31"} << QList<qint64>{11, 12, 31}
                                           << true << clear;
        // The result does not start with 31, the photo picked first: selecting all puts the ids in
        // the order of the list.
        QTest::newRow("select all goes session by session")
            << QList<qint64>{31} << QStringList{"all"} << QList<qint64>{11, 12, 31} << true << clear;
        QTest::newRow("clear all") << QList<qint64>{11, 12, 31} << QStringList{"all"} << QList<qint64>{} << false << all;
        QTest::newRow("preselected order kept") << QList<qint64>{31, 11} << QStringList{} << QList<qint64>{31, 11}
                                                << false << all;
        // Three ids are picked and three photos are listed, yet 31 is missing. Comparing the two
        // counts would take this for a full selection and clear it; the expected result selects
        // all and drops 99.
        QTest::newRow("an unknown id is no listed photo")
            << QList<qint64>{99, 11, 12} << QStringList{"all"} << QList<qint64>{11, 12, 31} << true << clear;
    }
    void selection() {
        QFETCH(QList<qint64>, preselected);
        QFETCH(QStringList, steps);
        QFETCH(QList<qint64>, picked);
        QFETCH(bool, firstSessionFull);
        QFETCH(QString, listButton);
        const QList<SessionWithPhotos> sessions = listed();
        PhotoSelection s(preselected);
        for (const QString &step : steps) {
            // "all" has to be recognised before the last branch, where it would lose its first
            // letter and convert to index 0. In the other two forms mid(1) drops the letter, so
            // "t12" gives id 12 and "s0" gives index 0.
            if (step == "all")
                s.toggleAll(sessions);
            else if (step.startsWith('t'))
                s.toggle(step.mid(1).toLongLong());
            else
                s.toggleSession(sessions.at(step.mid(1).toInt()));
        }
        // List equality includes the order, so this also pins down the sequence of the picked ids.
        QCOMPARE(s.ids(), picked);
        QCOMPARE(s.isFullySelected(sessions.at(0)), firstSessionFull);
        QVERIFY(!s.isFullySelected(sessions.at(1))); // a session without photos is never ticked
        QCOMPARE(s.selectAllText(sessions), listButton);
        QCOMPARE(PhotoSelection::total(sessions), 3);
    }

    void albumTakesPickedPhotosInSessionOrder() {
        PhotoSelection s({31, 12, 11});
        // The picks were made as 31, 12, 11 but come out in list order, and session 2, which has
        // no photos, gets no entry.
        QCOMPARE(ids(s.albumSelection(listed())), (QList<qint64>{-1, 11, 12, -3, 31}));
        // A session that has photos but none picked is left out as well.
        QCOMPARE(ids(PhotoSelection({31}).albumSelection(listed())), (QList<qint64>{-3, 31}));
        QVERIFY(PhotoSelection({31}).albumSelection({}).isEmpty()); // nothing loaded yet
    }

    void hiddenNameAndSessionOrder() {
        db::Client c;
        c.id = 7;
        c.fullName = "Анна Петрова";
        c.phone = "+7 900";
        QCOMPARE(albumClient(c, true).fullName, "Клиент 7");
        QCOMPARE(albumClient(c, true).phone, c.phone);
        QCOMPARE(albumClient(c, false), c);

        const QList<SessionWithPhotos> sorted = sortedByDate(
            {{session(3, "2024-05-01"), {}}, {session(1, "2024-04-01"), {}}, {session(2, "2024-04-01"), {}}});
        QCOMPARE(sorted.at(0).session.id, 1);
        QCOMPARE(sorted.at(1).session.id, 2); // equal dates keep the repository's order
        QCOMPARE(sorted.at(2).session.id, 3);
    }

    // Ids 9, 3, 5: photo 3 belongs to an earlier session, 5 and 9 (taken in that order) to a
    // later one; deleted sessions neither show nor count, cancelled ones count.
    void slidesRunInSessionAndPhotoOrder() {
        // Session 4 is dropped as deleted and the cancelled session 1 stays. By date that gives 1
        // in March, then 2 and 5, which share a day and keep their input order, then 3 in May.
        const QList<db::Session> ordered = slideSessions({session(2, "2024-04-01"), session(4, "2024-02-01", "COMPLETED", 1),
                                                          session(1, "2024-03-01", "CANCELED"), session(5, "2024-04-01"),
                                                          session(3, "2024-05-01")});
        QList<qint64> order;
        for (const db::Session &s : ordered)
            order << s.id;
        QCOMPARE(order, (QList<qint64>{1, 2, 5, 3}));
        const QHash<qint64, int> numbers = sessionNumbers(ordered);
        // Numbers are positions in the ordered list counted from 1, not ids: session 3 comes
        // fourth and gets 4.
        QCOMPARE(numbers.value(1), 1);
        QCOMPARE(numbers.value(3), 4);
        // Asked with contains(), because value() would return 0 for a missing session and hide the
        // difference.
        QVERIFY(!numbers.contains(4));

        // Photo 42 belongs to no session and photo 6 below is not picked, so neither may appear. A
        // set has no order of its own; the order of the slides has to come from the sessions and
        // their photo lists.
        const QSet<qint64> picked{9, 3, 5, 42};
        const QHash<qint64, QList<db::ImageItem>> photos{{1, {photo(3)}}, {2, {photo(5), photo(9), photo(6)}}};
        QList<qint64> shown;
        QStringList paths;
        for (const db::Session &s : ordered)
            for (const PresentationSlide &slide :
                 slidesOf(s, photos.value(s.id), picked, [](const QString &p) { return "/data/" + p; })) {
                shown << slide.image.id;
                paths << slide.absPath;
                QCOMPARE(slide.session.id, s.id);
            }
        QCOMPARE(shown, (QList<qint64>{3, 5, 9}));
        QCOMPARE(paths.first(), "/data/media/3.jpg");
    }

    // The report-ready text names how many picked photographs the album left out, in Russian
    // plural forms.
    void reportTextNamesWhatWasLeftOut_data() {
        QTest::addColumn<int>("leftOut");
        QTest::addColumn<QString>("note");
        // The ending depends on the count being exactly 1, while the noun follows the last digits.
        // That is why 21 takes the singular noun with the plural ending.
        const QString one = ": файл не найден или не читается.", many = ": файлы не найдены или не читаются.";
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("1") << 1 << "1 снимок" + one;
        QTest::newRow("2") << 2 << "2 снимка" + many;
        QTest::newRow("4") << 4 << "4 снимка" + many;
        QTest::newRow("5") << 5 << "5 снимков" + many;
        // Counts ending in 11 to 14 take the same form as 5, whatever their last digit; 111 and
        // 112 below check that this goes by the last two digits. 123 ends in 23 and so follows its
        // 3.
        QTest::newRow("11") << 11 << "11 снимков" + many;
        QTest::newRow("14") << 14 << "14 снимков" + many;
        QTest::newRow("21") << 21 << "21 снимок" + many;
        QTest::newRow("22") << 22 << "22 снимка" + many;
        QTest::newRow("100") << 100 << "100 снимков" + many;
        QTest::newRow("111") << 111 << "111 снимков" + many;
        QTest::newRow("112") << 112 << "112 снимков" + many;
        QTest::newRow("123") << 123 << "123 снимка" + many;
    }
    void reportTextNamesWhatWasLeftOut() {
        QFETCH(int, leftOut);
        QFETCH(QString, note);
        const QString saved = "/home/x/Documents/TiderestZizoz/Tiderest_Album_Client_7_1.pdf";
        const QString text = reportSavedText(saved, leftOut);
        const QString head = reportSavedText(saved);
        QVERIFY(head.endsWith("под именем: Tiderest_Album_Client_7_1.pdf"));
        // A count of 0 must give the same text as leaving the count out, with no blank lines
        // trailing after it.
        QCOMPARE(text, note.isEmpty() ? head : head + "\n\nНе удалось добавить в альбом " + note);
    }

    void titles() {
        // The time is cut from the timestamp and the day remains. The number is printed as passed,
        // even 0.
        QCOMPARE(slideTitle(3, "2024-05-01T10:00:00.000", false), "Сеанс #3 (2024-05-01)");
        QCOMPARE(slideTitle(3, "2024-05-01", true), "Сеанс #3");
        QCOMPARE(slideTitle(0, "2024-05-01", false), "Сеанс #0 (2024-05-01)");
    }

    void tagNames_data() {
        QTest::addColumn<QString>("aiTags");
        QTest::addColumn<QStringList>("names");
        // The third element has a null tag, so its name is taken from the object key instead.
        QTest::newRow("tag and object keys")
            << R"([{"tag":"Король","cat":"Люди"},{"object":"Меч"},{"tag":null,"object":"Дом"}])"
            << QStringList{"Король", "Меч", "Дом"};
        QTest::newRow("object without a name is skipped") << R"([{"cat":"Люди"},{"tag":"Лев"}])" << QStringList{"Лев"};
        QTest::newRow("plain elements") << R"(["Дракон", 3])" << QStringList{"Дракон", "3"};
        // Broken JSON and JSON of another shape both end as an empty list, the same result as
        // having no tags.
        QTest::newRow("not JSON") << "[{" << QStringList{};
        QTest::newRow("not a list") << R"({"tag":"Король"})" << QStringList{};
        QTest::newRow("empty list") << "[]" << QStringList{};
    }
    void tagNames() {
        QFETCH(QString, aiTags);
        QFETCH(QStringList, names);
        QCOMPARE(slideTagNames(aiTags), names);
        QVERIFY(slideTagNames(std::nullopt).isEmpty());
    }

    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("press");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<int>("action");
        // The actions travel as int, so that the rows and the final comparison use one plain type.
        const int none = int(SlideAction::None), next = int(SlideAction::Next), prev = int(SlideAction::Previous),
                  leave = int(SlideAction::Leave);
        // Three slides.
        QTest::newRow("right") << int(Qt::Key_Right) << true << false << 0 << true << next;
        QTest::newRow("space") << int(Qt::Key_Space) << true << false << 1 << true << next;
        // Being handled and causing an action are separate answers: at either end the key is still
        // consumed though no page turns.
        QTest::newRow("right on the last is consumed") << int(Qt::Key_Right) << true << false << 2 << true << none;
        QTest::newRow("space on the last is consumed") << int(Qt::Key_Space) << true << false << 2 << true << none;
        QTest::newRow("left") << int(Qt::Key_Left) << true << false << 2 << true << prev;
        QTest::newRow("left on the first is consumed") << int(Qt::Key_Left) << true << false << 0 << true << none;
        QTest::newRow("escape") << int(Qt::Key_Escape) << true << false << 1 << true << leave;
        QTest::newRow("other keys pass") << int(Qt::Key_A) << true << false << 1 << false << none;
        QTest::newRow("up passes") << int(Qt::Key_Up) << true << false << 1 << false << none;
        QTest::newRow("release ignored") << int(Qt::Key_Right) << false << false << 0 << false << none;
        // A key held down turns one page, as its automatic repeats are passed over.
        QTest::newRow("repeat ignored") << int(Qt::Key_Right) << true << true << 0 << false << none;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(bool, press);
        QFETCH(bool, repeat);
        QFETCH(int, current);
        QFETCH(bool, handled);
        QFETCH(int, action);
        const SlideKeyOutcome out = slideKey(key, press, repeat, current, 3);
        QCOMPARE(out.handled, handled);
        QCOMPARE(int(out.action), action);
    }

    void taps_data() {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("action");
        // With a width of 1000 the bands are x below 300 and x above 700. Both limits belong to
        // the middle, as the last two rows check. The x values need their decimal point, since the
        // column expects a qreal and not an int.
        QTest::newRow("right band") << 701.0 << 0 << int(SlideAction::Next);
        QTest::newRow("right band on the last") << 900.0 << 2 << int(SlideAction::None);
        QTest::newRow("left band") << 299.0 << 1 << int(SlideAction::Previous);
        QTest::newRow("left band on the first") << 10.0 << 0 << int(SlideAction::None);
        QTest::newRow("middle") << 500.0 << 1 << int(SlideAction::ToggleControls);
        QTest::newRow("edges of the middle") << 700.0 << 0 << int(SlideAction::ToggleControls);
        QTest::newRow("start of the middle") << 300.0 << 1 << int(SlideAction::ToggleControls);
    }
    void taps() {
        QFETCH(qreal, x);
        QFETCH(int, current);
        QFETCH(int, action);
        QCOMPARE(int(slideTap(x, 1000, current, 3)), action);
    }
};

// The class is declared in a source file, so the moc output has to be included below it for the
// meta-object code to be built.
QTEST_MAIN(SupervisionModelTest)
#include "tst_supervisionmodel.moc"
