/*
 * Checks the gallery's display rules as plain function calls, with no widget shown: stored view
 * mode names, grouping by session date, date and caption texts, the actions a selection allows,
 * and the cells of a fixed-aspect grid. The table-driven checks come in pairs, where the _data
 * slot fills the rows and the slot of the same name runs once per row. The slots share no state;
 * the one that saves a preference first makes a temporary home for it.
 */
#include "photos/ui/gallerymodel.h"
#include "photos/ui/photolayouts.h"

#include "testsupport.h"

#include <QtTest>

using namespace tz::photos;
using tz::db::ClientPhotoItem;

namespace {

// Sets only what grouping and captions are checked on; the other fields keep their defaults.
ClientPhotoItem item(qint64 photoId, const QString &sessionDate, qint64 sessionNumber, qint64 photoNumber) {
    ClientPhotoItem i;
    i.photo.id = photoId;
    i.session.sessionDate = sessionDate;
    i.sessionNumber = sessionNumber;
    i.photoNumber = photoNumber;
    return i;
}

tz::db::ImageItem photo(qint64 id) {
    tz::db::ImageItem p;
    p.id = id;
    return p;
}

} // namespace

class GalleryModelTest : public QObject {
    Q_OBJECT

private slots:
    void viewModeNames_data();
    void viewModeNames();
    void storedViewMode();
    void groupsBySessionDate();
    void textsOfDatesCaptionsAndBadges_data();
    void textsOfDatesCaptionsAndBadges();
    void actionsFollowTheSelection_data();
    void actionsFollowTheSelection();
    void selectionKeepsOrderAndComparesById();
    void gridCells();
};

void GalleryModelTest::viewModeNames_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("mode");
    QTest::newRow("large") << "large" << "GalleryViewMode.large";
    QTest::newRow("small") << "small" << "GalleryViewMode.small";
    QTest::newRow("list") << "list" << "GalleryViewMode.list";
    // From here on the names match no stored form, and each falls back to medium instead of
    // failing. The match is exact: neither the text form nor a capital letter is accepted.
    QTest::newRow("grid is no mode") << "grid" << "GalleryViewMode.medium";
    QTest::newRow("text form is not a stored form") << "GalleryViewMode.large" << "GalleryViewMode.medium";
    QTest::newRow("letter case counts") << "Large" << "GalleryViewMode.medium";
}

void GalleryModelTest::viewModeNames() {
    QFETCH(QString, stored);
    QFETCH(QString, mode);
    // Chains both conversions, stored name to mode and mode to text, so one comparison covers the
    // two.
    QCOMPARE(galleryViewModeText(galleryViewModeFromName(stored)), mode);
}

void GalleryModelTest::storedViewMode() {
    tz::test::TempHome home;
    // In a fresh home nothing is saved, and the answer is nullopt rather than a default mode.
    QCOMPARE(loadGalleryViewMode(), std::nullopt);
    saveGalleryViewMode(QStringLiteral("small"));
    QCOMPARE(loadGalleryViewMode(), std::optional(GalleryViewMode::Small));
    saveGalleryViewMode(QStringLiteral("grid"));
    // The saved name is unknown, but something was saved, so the answer is medium and not nullopt.
    QCOMPARE(loadGalleryViewMode(), std::optional(GalleryViewMode::Medium));
}

void GalleryModelTest::groupsBySessionDate() {
    // Two sessions held on one date share a group; an unreadable date keys its own group.
    const QList<PhotoGroup> groups = groupPhotosByDate({
        item(1, "2024-05-01", 1, 1),
        item(2, "2024-05-15", 2, 1),
        item(3, "2024-05-15", 3, 1),
        item(4, "2024-05-15", 2, 2),
        item(5, "когда-то", 4, 1),
    });
    // Ids 2, 3 and 4 share 15 May although they come from sessions 2, 3 and 2, so five items give
    // three groups.
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0].key, QStringLiteral("1 мая 2024"));
    QCOMPARE(groups[1].key, QStringLiteral("15 мая 2024"));
    QCOMPARE(groups[1].items.size(), 3);
    QCOMPARE(photoCaption(groups[1].items[0], true), QStringLiteral("Сессия #2 > Снимок 1"));
    QCOMPARE(photoCaption(groups[1].items[1], true), QStringLiteral("Сессия #3 > Снимок 1"));
    // With false the session part is left out. Session 2 coming back after session 3 also shows
    // that items keep their input order within a group.
    QCOMPARE(photoCaption(groups[1].items[2], false), QStringLiteral("Снимок 2"));
    QCOMPARE(groups[2].key, QStringLiteral("когда-то"));
}

void GalleryModelTest::textsOfDatesCaptionsAndBadges_data() {
    // The text is computed while the table is built, so the slot itself only compares two strings.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("group date") << formatGroupDate("2024-03-08") << "8 марта 2024";
    // The time is dropped without moving the day: 23:00 on 31 December stays 31 December.
    QTest::newRow("group date of a timestamp") << formatGroupDate("2024-12-31T23:00:00") << "31 декабря 2024";
    QTest::newRow("photo timestamp") << formatPhotoTimestamp("2024-06-05T14:30:00.000") << "14:30, 5 июн. 2024";
    QTest::newRow("unreadable timestamp") << formatPhotoTimestamp("вчера") << "вчера";
    // The index counts from zero and is shown plus one, so 2 gives #3; seconds are dropped.
    QTest::newRow("badge") << tileBadgeText(2, "2024-06-05T09:05:00.000") << "#3 • 09:05";
    QTest::newRow("badge of the first photo") << tileBadgeText(0, "2024-06-05T21:40:12.345") << "#1 • 21:40";
    // Without a time the separator goes too, leaving no trailing dot.
    QTest::newRow("badge without a readable time") << tileBadgeText(1, "") << "#2";
}

void GalleryModelTest::textsOfDatesCaptionsAndBadges() {
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void GalleryModelTest::actionsFollowTheSelection_data() {
    QTest::addColumn<bool>("selecting");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("client");
    QTest::addColumn<bool>("compare");
    QTest::addColumn<bool>("supervision");
    QTest::newRow("not selecting") << false << 2 << true << false << false;
    QTest::newRow("client, none") << true << 0 << true << false << false;
    QTest::newRow("client, one") << true << 1 << true << false << true;
    // Comparing needs exactly two photographs, so one and three both turn it off. Supervision
    // needs at least one, and only in the client's gallery.
    QTest::newRow("client, two") << true << 2 << true << true << true;
    QTest::newRow("client, three") << true << 3 << true << false << true;
    QTest::newRow("session, one") << true << 1 << false << false << false;
    QTest::newRow("session, two") << true << 2 << false << true << false;
}

void GalleryModelTest::actionsFollowTheSelection() {
    QFETCH(bool, selecting);
    QFETCH(int, selected);
    QFETCH(bool, client);
    QFETCH(bool, compare);
    QFETCH(bool, supervision);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(galleryActions(selecting, selected, client), (GalleryActions{compare, supervision}));
}

void GalleryModelTest::selectionKeepsOrderAndComparesById() {
    QList<tz::db::ImageItem> selection;
    toggleSelection(selection, photo(7));
    toggleSelection(selection, photo(3));
    toggleSelection(selection, photo(9));
    tz::db::ImageItem changed = photo(3);
    changed.analystComment = QStringLiteral("другая версия строки");
    toggleSelection(selection, changed); // the same photograph, by id
    QCOMPARE(selection.size(), 2);
    QCOMPARE(selection[0].id, 7);
    QCOMPARE(selection[1].id, 9);
    QVERIFY(isSelected(selection, 9));
    QVERIFY(!isSelected(selection, 3));
}

void GalleryModelTest::gridCells() {
    // Two columns, 12 apart, width : height 0.85.
    const QList<QRect> cells = AspectGridLayout::cells(3, 352, 2, 0.85, 12);
    QCOMPARE(cells.size(), 3);
    // Width is (352 - 12) / 2 = 170 and height 170 / 0.85 = 200. The second column starts at 170 +
    // 12 = 182, and the third cell wraps to 200 + 12 = 212.
    QCOMPARE(cells[0], QRect(0, 0, 170, 200));
    QCOMPARE(cells[1], QRect(182, 0, 170, 200));
    QCOMPARE(cells[2], QRect(0, 212, 170, 200));
    // 400 / 1.4 is 285.7, so the height is rounded to 286, not cut to 285.
    QCOMPARE(AspectGridLayout::cells(1, 400, 1, 1.4, 12).first().size(), QSize(400, 286));
    QVERIFY(AspectGridLayout::cells(0, 400, 3, 0.8, 12).isEmpty());
}

QTEST_GUILESS_MAIN(GalleryModelTest)
#include "tst_gallerymodel.moc"
