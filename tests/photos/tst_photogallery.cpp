/*
 * Checks the photo gallery, in its client and session forms, and the page that compares two
 * photographs. All tests but the last build a ViewFixture and fill it with seed(), whose four
 * images give a client gallery of three. The gallery loads later than it is pushed, so a test
 * waits for items() before it reads tiles, then clicks them or changes rows through the repository
 * and watches what follows. The comparison tests go through its outcomes: shown, row not found,
 * read failed, and closed while work is still pending. The view mode lives in the user
 * preferences, so one gallery's choice reaches the next.
 */
#include "ui/viewfixture.h"

#include "core/preferences.h"
#include "photos/ui/photocomparisonscreen.h"
#include "photos/ui/photodetailscreen.h"
#include "photos/ui/photogallery.h"
#include "photos/ui/phototile.h"
#include "photos/ui/zoomview.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

using namespace tz;
using namespace tz::photos;
using tz::test::waitUntil;

namespace {

// The search goes through all levels below content, and the texts come in the order the labels are
// found.
QStringList texts(QWidget *content, const QString &objectName) {
    QStringList out;
    for (const QLabel *l : content->findChildren<QLabel *>(objectName))
        out << l->text();
    return out;
}

QStringList tileCaptions(const PhotoGallery *g) {
    QStringList out;
    // Caption and badge are joined into one text, so a single comparison covers both of them and
    // the order of the tiles.
    for (const PhotoTile *t : g->content()->findChildren<PhotoTile *>())
        out << t->caption() + QStringLiteral(" | ") + t->badgeText();
    return out;
}

// A client with three sessions on two dates, the first canceled; three photos in the others.
struct ClientPhotos {
    qint64 client = 0;
    qint64 canceledPhoto = 0;
    qint64 first = 0;  // session #1
    qint64 second = 0; // session #2, 09:05
    qint64 third = 0;  // session #2, 10:00
};

ClientPhotos seed(test::RepoFixture &repo) {
    ClientPhotos c;
    c.client = repo.client(QStringLiteral("Анна"));
    // The canceled session has the earliest date but takes no number: the next session is still
    // shown as #1.
    const qint64 canceled = repo.session(c.client, {.date = QStringLiteral("2024-05-01"), .status = QStringLiteral("CANCELED")});
    // Both remaining sessions fall on one date, so a single date group holds photographs of two
    // sessions.
    const qint64 s1 = repo.session(c.client, {.date = QStringLiteral("2024-05-02")});
    const qint64 s2 = repo.session(c.client, {.date = QStringLiteral("2024-05-02")});
    // This photograph must stay out of the client's gallery, which shows three tiles and not four.
    c.canceledPhoto = repo.image(canceled);
    // Later in the day than both photographs of the second session. Its place at the front
    // therefore shows that the session comes before the time of day in the order.
    c.first = repo.image(s1, QStringLiteral("2024-05-02T11:30:00.000"));
    c.second = repo.image(s2, QStringLiteral("2024-05-02T09:05:00.000"));
    c.third = repo.image(s2, QStringLiteral("2024-05-02T10:00:00.000"));
    return c;
}

} // namespace

class PhotoGalleryTest : public QObject {
    Q_OBJECT

private slots:
    void clientGalleryGroupsByDateAndNumbersBySession();
    void viewModeIsRememberedForEveryGallery();
    void selectionOffersCompareAndSupervision();
    void sessionGalleryAndEmptyState();
    void tilesAndRowsOpenTheDetailPage();
    void aTileChangedInPlaceShowsAsAFreshTile();
    void comparisonShowsBothPhotographs();
    void comparisonWithoutTheRows();
    void comparisonClosedWhileItWaits_data();
    void comparisonClosedWhileItWaits();
    void comparisonArrangementAndBadge();
};

void PhotoGalleryTest::clientGalleryGroupsByDateAndNumbersBySession() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    auto *gallery = PhotoGallery::forClient(f.photoViews(), c.client);
    f.push(gallery);
    // items() has no value until the first load is done. An empty gallery has a value too, an
    // empty list.
    QVERIFY(waitUntil([&] { return gallery->items().has_value(); }));
    QCOMPARE(texts(gallery->content(), QStringLiteral("groupTitle")), QStringList{QStringLiteral("2 мая 2024")});
    QCOMPARE(texts(gallery->content(), QStringLiteral("groupCount")), QStringList{QStringLiteral("(3)")});
    // The number in the badge counts within a session and starts again at #1 for session #2. The
    // 11:30 tile comes before the 09:05 one because its session does.
    QCOMPARE(tileCaptions(gallery), (QStringList{"Сессия #1 > Снимок 1 | #1 • 11:30", "Сессия #2 > Снимок 1 | #1 • 09:05",
                                                 "Сессия #2 > Снимок 2 | #2 • 10:00"}));

    // A change anywhere reaches the gallery through its watched query; the tiles of the
    // photographs it leaves alone stay as they are.
    const int seen = gallery->items()->size();
    QCOMPARE(seen, 3);
    // Looks the tiles up anew at each call, since the gallery may add or remove some in between.
    const auto tiles = [&] { return gallery->content()->findChildren<PhotoTile *>(); };
    const QList<PhotoTile *> before = tiles();
    test::await(f.sessions().updateImageAnnotations(c.second, QStringLiteral("[]"), QStringLiteral("Остров")));
    // The size is tested first, so that at(1) is not reached while there are fewer tiles.
    QVERIFY(waitUntil([&] { return tiles().size() == 3 && tiles().at(1)->commentText() == QStringLiteral("Остров"); }));
    // Pointers are compared, so an equal-looking tile made anew would not pass.
    QCOMPARE(tiles().at(0), before.at(0));
    QCOMPARE(tiles().at(2), before.at(2));
    test::await(f.sessions().deleteImage(c.first));
    QVERIFY(waitUntil([&] { return tiles().size() == 2; }));
    // The two tiles left are still the first objects. That includes the one whose comment changed,
    // so it was updated in place and not replaced.
    QCOMPARE(tiles(), before.mid(1));
    QCOMPARE(texts(gallery->content(), QStringLiteral("groupCount")), QStringList{QStringLiteral("(2)")});
    // Session #2 keeps its number although session #1 has no photograph left to show.
    QCOMPARE(tileCaptions(gallery), (QStringList{"Сессия #2 > Снимок 1 | #1 • 09:05", "Сессия #2 > Снимок 2 | #2 • 10:00"}));
}

void PhotoGalleryTest::viewModeIsRememberedForEveryGallery() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    auto *gallery = PhotoGallery::forClient(f.photoViews(), c.client);
    f.push(gallery);
    QCOMPARE(gallery->viewMode(), GalleryViewMode::Medium);
    // The click both switches this gallery and stores the mode, which the next gallery reads when
    // it is made.
    tz::test::child<QPushButton>(gallery, "modeChip_list")->click();
    QCOMPARE(userPreferences()->value(kGalleryViewModeKey).toString(), QStringLiteral("list"));
    QVERIFY(waitUntil([&] { return gallery->content()->findChildren<PhotoListRow *>().size() == 3; }));
    QVERIFY(gallery->content()->findChildren<PhotoTile *>().isEmpty());

    // This session has no photographs. The mode must not depend on there being any.
    auto *next = f.push(PhotoGallery::forSession(f.photoViews(), f.repo.session(c.client)));
    QCOMPARE(next->viewMode(), GalleryViewMode::List);
    userPreferences()->setValue(kGalleryViewModeKey, QStringLiteral("grid"));
    // A stored "grid" opens as Medium, the mode in which the first gallery of this test started.
    QCOMPARE(f.push(PhotoGallery::forSession(f.photoViews(), 1))->viewMode(), GalleryViewMode::Medium);
}

void PhotoGalleryTest::selectionOffersCompareAndSupervision() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    auto *gallery = PhotoGallery::forClient(f.photoViews(), c.client);
    f.push(gallery);
    QVERIFY(waitUntil([&] { return gallery->items().has_value(); }));
    QVERIFY(!tz::test::child<QPushButton>(gallery, "compareButton")->isVisible());
    QVERIFY(!tz::test::child<QPushButton>(gallery, "supervisionButton")->isVisible());
    tz::test::child<QPushButton>(gallery, "selectButton")->click();
    QCOMPARE(tz::test::child<QPushButton>(gallery, "selectButton")->text(), QStringLiteral("Отмена"));

    const auto tiles = [&] { return gallery->content()->findChildren<PhotoTile *>(); };
    // The third tile is chosen before the first, against the order on the page, so that the order
    // of selection can be told from the order of the tiles below.
    QTest::mouseClick(tiles().at(2), Qt::LeftButton);
    QVERIFY(tz::test::child<QPushButton>(gallery, "supervisionButton")->isVisible());
    // Comparing needs exactly two photographs: the button is hidden with one, shown with two,
    // hidden again with three, and back when the third is taken off. Supervision is offered from
    // one on.
    QVERIFY(!tz::test::child<QPushButton>(gallery, "compareButton")->isVisible());
    QTest::mouseClick(tiles().at(0), Qt::LeftButton);
    QVERIFY(tz::test::child<QPushButton>(gallery, "compareButton")->isVisible());
    QVERIFY(tiles().at(0)->isSelected() && tiles().at(2)->isSelected() && !tiles().at(1)->isSelected());
    QTest::mouseClick(tiles().at(1), Qt::LeftButton);
    QVERIFY(!tz::test::child<QPushButton>(gallery, "compareButton")->isVisible());
    QTest::mouseClick(tiles().at(1), Qt::LeftButton);
    QVERIFY(tz::test::child<QPushButton>(gallery, "compareButton")->isVisible());
    QCOMPARE(f.nav()->depth(), 2); // taps select, they open nothing

    // In the order of selection.
    tz::test::child<QPushButton>(gallery, "compareButton")->click();
    QVERIFY(waitUntil([&] { return qobject_cast<PhotoComparisonScreen *>(f.nav()->topContent()); }));
    auto *comparison = qobject_cast<PhotoComparisonScreen *>(f.nav()->topContent());
    QVERIFY(waitUntil([&] { return !comparison->isLoading(); }));
    // The photograph selected first is on the first side, although it comes last in the gallery.
    QCOMPARE(comparison->firstPhoto()->id, c.third);
    QCOMPARE(comparison->secondPhoto()->id, c.first);
    // Going back must leave the selection in place, because the supervision checks below use the
    // same two photographs.
    f.nav()->pop();

    // Without the supervision dialog the gallery says so; with it, it hands over the selection.
    tz::test::child<QPushButton>(gallery, "supervisionButton")->click();
    // No hook is set yet, so the click can only lead to a message.
    QVERIFY(waitUntil([&] { return f.lastBar().has_value(); }));
    QCOMPARE(f.lastBar()->text, QStringLiteral("Экспорт для супервизии пока недоступен"));
    // Zero stands for "not called", and the wait below depends on it.
    qint64 openedFor = 0;
    QSet<qint64> handed;
    // Set while the gallery is already open. The next click must find it, so the gallery may not
    // settle at its creation whether the dialog exists.
    f.registry.entries<PhotoViewHooks>().openSupervision = [&](QWidget *, const db::Client &client, const QSet<qint64> &ids) {
        openedFor = client.id;
        handed = ids;
    };
    tz::test::child<QPushButton>(gallery, "supervisionButton")->click();
    QVERIFY(waitUntil([&] { return openedFor != 0; }));
    QCOMPARE(openedFor, c.client);
    // The hook gets a set, so the order of selection plays no part here.
    QCOMPARE(handed, (QSet<qint64>{c.third, c.first}));

    // Switching the selection off and on starts empty.
    tz::test::child<QPushButton>(gallery, "selectButton")->click();
    // The first click leaves the selection mode and the second enters it again; the two
    // photographs chosen before must not come back.
    tz::test::child<QPushButton>(gallery, "selectButton")->click();
    QVERIFY(gallery->selectedPhotos().isEmpty());
    QVERIFY(!tz::test::child<QPushButton>(gallery, "supervisionButton")->isVisible());
}

void PhotoGalleryTest::sessionGalleryAndEmptyState() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    // The seed keeps only the ids of the photographs, so the session's id is read from one of its
    // rows.
    const qint64 second = f.image(c.second).sessionId;
    auto *gallery = PhotoGallery::forSession(f.photoViews(), second);
    f.push(gallery);
    QVERIFY(waitUntil([&] { return gallery->items().has_value(); }));
    // Within one session the captions drop the session's number, and there are no date headings.
    QCOMPARE(tileCaptions(gallery), (QStringList{"Снимок 1 | #1 • 09:05", "Снимок 2 | #2 • 10:00"}));
    QVERIFY(texts(gallery->content(), QStringLiteral("groupTitle")).isEmpty());
    tz::test::child<QPushButton>(gallery, "selectButton")->click();
    QTest::mouseClick(gallery->content()->findChildren<PhotoTile *>().at(0), Qt::LeftButton);
    // Supervision belongs to the client's gallery. In a session's gallery the button stays hidden
    // even with a photograph selected.
    QVERIFY(!tz::test::child<QPushButton>(gallery, "supervisionButton")->isVisible());

    auto *empty = PhotoGallery::forClient(f.photoViews(), f.repo.client(QStringLiteral("Борис")));
    f.push(empty);
    // A client without sessions still ends its loading with a value, and only then is the
    // placeholder for an empty gallery expected.
    QVERIFY(waitUntil([&] { return empty->items().has_value(); }));
    QVERIFY(empty->content()->findChild<QWidget *>(QStringLiteral("galleryEmpty")));
}

void PhotoGalleryTest::tilesAndRowsOpenTheDetailPage() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    // A turned photograph, so that the thumbnail has to load with a rotation as well.
    f.repo.sql(QStringLiteral("UPDATE images SET quarter_turns = 1 WHERE id = %1").arg(c.first));
    auto *gallery = PhotoGallery::forClient(f.photoViews(), c.client);
    f.push(gallery);
    QVERIFY(waitUntil([&] { return gallery->items().has_value(); }));
    PhotoTile *tile = gallery->content()->findChildren<PhotoTile *>().at(0);
    QVERIFY(waitUntil([&] { return tile->thumbnailState() == PhotoThumbnailWidget::State::Shown; }));
    QCOMPARE(tile->objectName(), QStringLiteral("image_%1").arg(c.first));
    QTest::mouseClick(tile, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return qobject_cast<PhotoDetailScreen *>(f.nav()->topContent()); }));
    // A page opened from a tile takes the tile's caption as its title.
    QCOMPARE(qobject_cast<PhotoDetailScreen *>(f.nav()->topContent())->titleText(), QStringLiteral("Сессия #1 > Снимок 1"));
    f.nav()->pop();
    // Lets the closing of the detail page finish before the gallery is rebuilt.
    test::settle();

    gallery->chooseViewMode(GalleryViewMode::List);
    // The rows are taken right after the change of mode, without a wait, so the gallery must
    // rebuild itself from the items it already has.
    PhotoListRow *row = gallery->content()->findChildren<PhotoListRow *>().at(0);
    QCOMPARE(row->subtitle(), QStringLiteral("11:30, 2 мая 2024"));
    QTest::mouseClick(row, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return qobject_cast<PhotoDetailScreen *>(f.nav()->topContent()); }));
    // Opened from a list row, the page shows its default title and not a caption.
    QCOMPARE(qobject_cast<PhotoDetailScreen *>(f.nav()->topContent())->titleText(), QStringLiteral("Детали снимка"));
}

// A tile takes a changed row in place: it shows what a tile made for the row shows, and a change
// of what no tile shows (the tags) leaves its picture as it was but its row current.
void PhotoGalleryTest::aTileChangedInPlaceShowsAsAFreshTile() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    auto *gallery = PhotoGallery::forClient(f.photoViews(), c.client);
    f.push(gallery);
    QVERIFY(waitUntil([&] { return gallery->items().has_value(); }));
    // The QPointer would turn null if the gallery replaced the tile. The waits below test it
    // first, so a replaced tile fails the test instead of being read after its deletion.
    const QPointer<PhotoTile> tile = gallery->content()->findChildren<PhotoTile *>().at(0);
    QCOMPARE(tile->photo().id, c.first);
    QVERIFY(waitUntil([&] { return tile->thumbnailState() == PhotoThumbnailWidget::State::Shown; }));
    // Pending events run first, so the grab shows the tile after its repaint.
    const auto shows = [&](PhotoTile *t) {
        test::settle();
        return t->grab().toImage();
    };
    // Makes a tile from the same values, with the same parent and size, because a difference in
    // any of these could change the picture. The unique_ptr deletes it at the end of the comparing
    // statement, which also takes it out of the gallery's children.
    const auto freshTile = [&] {
        auto *made = new PhotoTile(f.photoViews(), tile->photo(), tile->index(), tile->caption(), tile->isSelected(),
                                   {}, tile->parentWidget());
        made->resize(tile->size());
        made->move(tile->pos() + QPoint(0, tile->height()));
        made->show();
        waitUntil([&] { return made->thumbnailState() == PhotoThumbnailWidget::State::Shown; });
        return std::unique_ptr<PhotoTile>(made);
    };
    QCOMPARE(shows(tile), shows(freshTile().get()));

    const QImage before = shows(tile);
    test::await(f.sessions().updateImageComment(c.first, QStringLiteral("Мост через реку, рядом замок и лиса")));
    QVERIFY(waitUntil([&] { return tile && tile->photo().analystComment.has_value(); }));
    QCOMPARE(shows(tile), shows(freshTile().get()));
    // Without this check the comparison above could pass on a comment that is not drawn at all.
    QVERIFY(shows(tile) != before);
    test::await(f.sessions().setImageQuarterTurns(c.first, 1));
    QVERIFY(waitUntil([&] { return tile && tile->photo().quarterTurns == 1; }));
    QCOMPARE(shows(tile), shows(freshTile().get()));

    // The reference for the tags is taken after the comment and the turn, so only the new tags lie
    // between the two pictures.
    const QImage turned = shows(tile);
    const QString tags = QStringLiteral(R"([{"tag":"Замок","cat":"Постройки"}])");
    test::await(f.sessions().updateImageTags(c.first, tags));
    // The tile must carry the new row even though it looks the same, since what it opens next is
    // made from photo().
    QVERIFY(waitUntil([&] { return tile && tile->photo().aiTags == tags; }));
    QCOMPARE(shows(tile), turned);
}

void PhotoGalleryTest::comparisonShowsBothPhotographs() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    f.repo.sql(QStringLiteral("UPDATE images SET quarter_turns = 3 WHERE id = %1").arg(c.second));
    // The same photograph twice, and a deleted one, are shown.
    test::await(f.sessions().deleteImage(c.second));
    // The rows are fetched by id. Unlike the gallery, the comparison also takes one marked as
    // deleted, and the same id on both sides.
    auto *page = f.push(new PhotoComparisonScreen(f.photoViews(), c.second, c.second));
    QVERIFY(waitUntil([&] { return page->state() == PhotoComparisonScreen::State::Shown; }));
    // The page is Shown once it has its rows, but each panel loads its picture on its own and is
    // waited for separately.
    QVERIFY(waitUntil([&] { return tz::test::child<ZoomableImageView>(page, "secondPanel")->state() == ZoomableImageView::State::Shown; }));
    QCOMPARE(tz::test::child<ZoomableImageView>(page, "firstPanel")->quarterTurns(), 3);
    QCOMPARE(page->arrangement(), ComparisonArrangement::SideBySide); // 800 x 600

    // Each panel zooms on its own, within 0.5 and 5.
    tz::test::child<ZoomableImageView>(page, "firstPanel")->zoomBy(100, QPointF(10, 10));
    QCOMPARE(tz::test::child<ZoomableImageView>(page, "firstPanel")->scale(), 5.0);
    QCOMPARE(tz::test::child<ZoomableImageView>(page, "secondPanel")->scale(), 1.0);
    tz::test::child<ZoomableImageView>(page, "secondPanel")->zoomBy(0.01, QPointF(10, 10));
    QCOMPARE(tz::test::child<ZoomableImageView>(page, "secondPanel")->scale(), 0.5);

    // Now narrower than it is high, so the open page must change its arrangement by itself.
    f.shown.root.resize(400, 700);
    QVERIFY(waitUntil([&] { return page->arrangement() == ComparisonArrangement::Stacked; }));
}

void PhotoGalleryTest::comparisonWithoutTheRows() {
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    // The seed makes only four images, so 999 has no row. One absent photograph is enough for the
    // message, even though the other exists.
    auto *missing = f.push(new PhotoComparisonScreen(f.photoViews(), c.first, 999));
    QVERIFY(waitUntil([&] { return !missing->isLoading(); }));
    QCOMPARE(missing->state(), PhotoComparisonScreen::State::NotFound);
    QCOMPARE(missing->messageText(), QStringLiteral("Ошибка загрузки снимков"));

    // A read that fails says so and leaves a way back, instead of loading for ever.
    f.repo.sql(QStringLiteral("ALTER TABLE images RENAME TO images_away"));
    // The table has just been renamed, so the query itself fails. This is told apart from an
    // absent row by the state Failed and by a reason after the colon.
    auto *failed = f.push(new PhotoComparisonScreen(f.photoViews(), c.first, c.second));
    QVERIFY(waitUntil([&] { return !failed->isLoading(); }));
    QCOMPARE(failed->state(), PhotoComparisonScreen::State::Failed);
    QVERIFY(failed->messageText().startsWith(QStringLiteral("Ошибка загрузки снимков: ")));
    QWidget *back = nullptr;
    // The button is found by its tooltip, and only a visible one counts, since that is what the
    // user could press.
    for (QWidget *w : failed->findChildren<QWidget *>())
        if (w->toolTip() == QStringLiteral("Назад") && w->isVisible())
            back = w;
    QVERIFY(back);
    QTest::mouseClick(back, Qt::LeftButton);
    // The page without its row is still open below, so going back from the failed one leads from
    // depth 3 to 2.
    QVERIFY(waitUntil([&] { return f.nav()->depth() == 2; }));
}

void PhotoGalleryTest::comparisonClosedWhileItWaits_data() {
    QTest::addColumn<bool>("duringReads"); // else while the pictures are decoded
    QTest::newRow("reads") << true;
    QTest::newRow("loads") << false;
}

void PhotoGalleryTest::comparisonClosedWhileItWaits() {
    QFETCH(bool, duringReads);
    test::ViewFixture f;
    const ClientPhotos c = seed(f.repo);
    // The database worker is held until the page is closed (or, for the loads, until the page
    // has been told to close as soon as its rows are read).
    auto gate = std::make_shared<QSemaphore>();
    // If a check fails and the test returns early, the worker would otherwise stay blocked on the
    // semaphore and the teardown could wait for it without end.
    auto held = qScopeGuard([gate] { gate->release(); }); // on every way out
    // Dismisses the guard first, so that the semaphore is released once and not a second time at
    // the end.
    const auto release = [&] {
        held.dismiss();
        gate->release();
    };
    // Occupies the database worker, so the reads the page asks for have to queue behind it. The
    // job holds its own share of the semaphore.
    f.repo.db->run([gate](db::SqlExecutor &) { gate->acquire(); });
    auto *page = new PhotoComparisonScreen(f.photoViews(), c.first, c.second);
    QPointer<PhotoComparisonScreen> watched(page);
    // Connected before the worker is let go, so the signal can't be missed. The page closes as
    // soon as its rows are there, while its pictures are still loading.
    if (!duringReads)
        connect(page, &PhotoComparisonScreen::loaded, page, [&f] { f.nav()->pop(); });
    f.push(page);
    // Closed with the reads still waiting behind the held worker. In the other case the worker
    // starts now, and the signal does the closing.
    if (duringReads)
        f.nav()->pop();
    else
        release();
    // For the reads the worker is still held here, so the page must be destroyed without waiting
    // for its answers.
    QVERIFY(waitUntil([&] {
        test::settle();
        return watched.isNull();
    }));
    if (duringReads)
        release();
    // An empty job queued behind the page's reads: once it is done, they are done too. The thread
    // pool then finishes its work, and settle() delivers results that were meant for the closed
    // page.
    test::await(f.repo.db->run([](db::SqlExecutor &) {}));
    QThreadPool::globalInstance()->waitForDone(10000);
    test::settle();
    // The window goes on working.
    auto *again = f.push(new PhotoComparisonScreen(f.photoViews(), c.first, c.second));
    QVERIFY(waitUntil([&] { return tz::test::child<ZoomableImageView>(again, "secondPanel") && tz::test::child<ZoomableImageView>(again, "secondPanel")->state() == ZoomableImageView::State::Shown; }));
}

void PhotoGalleryTest::comparisonArrangementAndBadge() {
    // A square counts as wide: 500 by 500 lies side by side, and one pixel less in width stacks
    // the photographs.
    QCOMPARE(comparisonArrangement(QSize(500, 500)), ComparisonArrangement::SideBySide);
    QCOMPARE(comparisonArrangement(QSize(499, 500)), ComparisonArrangement::Stacked);
    // The badge keeps the date in front of the "T" and leaves a text without a time as it is.
    QCOMPARE(comparisonDateBadge(QStringLiteral("2024-06-05T14:30:00.000")), QStringLiteral("2024-06-05"));
    QCOMPARE(comparisonDateBadge(QStringLiteral("2024-06-05")), QStringLiteral("2024-06-05"));
}

QTEST_MAIN(PhotoGalleryTest)
#include "tst_photogallery.moc"
