// The supervision dialog and the slide show in a shown window over a real database.

#include "repofixture.h"

#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/rootwindow.h"
#include "app/ui/theme.h"
#include "app/ui/urllauncher.h"
#include "app/ui/widgets.h"
#include "reports/ui/presentationscreen.h"
#include "reports/ui/presentationwidgets.h"
#include "reports/ui/supervisionexportdialog.h"
#include "ui/recordingurllauncher.h"
#include "ui/uitest.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tz;
using namespace tz::reports;
using tz::test::waitUntil;

namespace {

// Drives the export dialog and the slide show through a real root window, with a database, photo
// files and a downloads folder made anew for each test. A test opens a screen through the
// navigator, waits for the background work, clicks widgets or sends keys, and then checks the
// selection, the written files, the message bars and the depth of the navigator. Depth 1 is the
// bare first page, 2 has a dialog or the slide show on it, and 3 the report-ready dialog on top.
// Opened links and requests to lock are recorded instead of carried out.
void settle() {
    // processEvents() does not by itself carry out deletions requested with deleteLater() at this
    // level, so they are sent explicitly. Several rounds are made because a deletion or a handler
    // can queue further events.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Takes the first visible button whose text matches exactly, and gives null if there is none.
// Hidden buttons with the same text are passed over.
QAbstractButton *button(QWidget *in, const QString &text) {
    for (auto *b : in->findChildren<QAbstractButton *>())
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

// Compares the whole text of a single label, so a message made of several paragraphs has to sit in
// one label to be found.
bool showsText(QWidget *in, const QString &text) {
    for (auto *l : in->findChildren<QLabel *>())
        if (l->text() == text && l->isVisible())
            return true;
    return false;
}

} // namespace

class SupervisionUiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::RepoFixture> m_db;
    std::unique_ptr<app::RootWindow> m_root;
    // Shared with the root window, which opens links through it, so a test can read afterwards
    // what was opened.
    std::shared_ptr<test::RecordingUrlLauncher> m_launcher;
    // Raised by the lock callback from services(). Qt Test runs all tests on one object, so init()
    // has to set it back to 0.
    int m_locks = 0;
    db::Client m_client;
    qint64 m_early = 0, m_late = 0; // two sessions
    QList<qint64> m_photos;         // two photos of the early session, one of the late one

    app::Navigator *nav() const { return m_root->navigator(); }

    // Without an argument the repositories work on the fixture's database; the test of a failing
    // read passes a closed one instead. The clock is the fixture's too, which lets a test work out
    // the time stamp in a file name.
    SupervisionServices services(std::shared_ptr<db::PracticeDatabase> db = {}) {
        if (!db)
            db = m_db->db;
        SupervisionServices s;
        s.sessions = app::Provided<db::SessionRepository>::of(db::SessionRepository(db));
        s.profiles = app::Provided<db::ProfileRepository>::of(db::ProfileRepository(db));
        s.lock = [this] { ++m_locks; };
        s.now = m_db->clock();
        return s;
    }

    // Writes a real JPEG, so that thumbnails and the album have something to decode, and then a
    // row that points to it. The row holds the path relative to the folder above media, while the
    // file is saved under the full path. Returns the id of the new row.
    qint64 addPhoto(qint64 sessionId, const QString &name, const QString &createdAt) {
        const QString media = m_home->documents() + "/TiderestZizoz/media";
        QDir().mkpath(media);
        QImage img(400, 300, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        img.save(media + '/' + name, "JPG");
        return m_db->exec(
            [=](db::SqlExecutor &ex) { return test::seedImage(ex, sessionId, "media/" + name, name, createdAt); });
    }

    // A client id of 0 stands for the client made in init(). The dialog is returned while its list
    // may still be loading, so a test that needs sessions calls loaded() next. The result is null
    // if something else is on top.
    SupervisionExportDialog *open(std::optional<QList<qint64>> preselected, qint64 clientId = 0) {
        db::Client c = m_client;
        if (clientId)
            c = m_db->row<db::Client>(clientId);
        openSupervisionExport(nav()->firstPage(), c, std::move(preselected), services());
        return qobject_cast<SupervisionExportDialog *>(nav()->topContent());
    }

    // Waits for the loading state to end in whatever way, so success here does not yet say that
    // there are sessions to show.
    bool loaded(SupervisionExportDialog *d) {
        return waitUntil([&] { return d->loadState() != SupervisionExportDialog::LoadState::Loading; });
    }

    QString downloads() const { return m_home->path() + "/Downloads"; }

private slots:
    void init() {
        // The home folder comes first, because downloads() and addPhoto() take their paths from
        // it.
        m_home = std::make_unique<test::TempHome>();
        QDir().mkpath(downloads());
        m_db = std::make_unique<test::RepoFixture>();
        app::Motion::setScale(0);
        m_launcher = std::make_shared<test::RecordingUrlLauncher>();
        m_root = std::make_unique<app::RootWindow>();
        m_root->setUrlLauncher(m_launcher);
        m_root->resize(1000, 800);
        m_root->setFirstPage(new QWidget);
        m_root->show();
        // The checks below rely on isVisible(), which is false for a child as long as its window
        // is not shown.
        QVERIFY(QTest::qWaitForWindowExposed(m_root.get()));
        m_locks = 0;

        const qint64 id = m_db->client("Анна Петрова");
        m_client = m_db->row<db::Client>(id);
        // The later session is stored before the earlier one, so the order of the rows runs
        // against the dates. A list that showed sessions in the order they were stored would fail
        // the tests.
        m_late = m_db->session(id, {.date = "2024-04-02", .notes = "Заметки"});
        m_early = m_db->session(id, {.date = "2024-03-01", .status = "CANCELED"});
        // Index 0 and 1 are the photos of the early session and 2 is that of the late one; the
        // tests refer to them by these positions.
        m_photos = {addPhoto(m_early, "a.jpg", "2024-03-01T10:00:00.000"),
                    addPhoto(m_early, "b.jpg", "2024-03-01T10:05:00.000"),
                    addPhoto(m_late, "c.jpg", "2024-04-02T11:00:00.000")};
    }
    void cleanup() {
        // Taken down against the order of building: the window goes first, as its screens use the
        // database, and the home folder with the photo files goes last.
        m_root.reset();
        m_db.reset();
        m_home.reset();
    }

    void listMessages() {
        // An empty list has two causes with a message each: a client with no sessions, and one
        // whose session has no photos.
        const qint64 none = m_db->client("Без сеансов");
        auto *d = open(std::nullopt, none);
        QVERIFY(loaded(d));
        QCOMPARE(d->listMessage(), "Нет завершенных сеансов");
        app::closeRoute(d);
        settle();

        const qint64 bare = m_db->client("Без фото");
        m_db->session(bare);
        d = open(std::nullopt, bare);
        QVERIFY(loaded(d));
        QCOMPARE(d->listMessage(), "Нет фотографий в сеансах");
        // With no photos to pick the button is not merely disabled, it does not exist.
        QVERIFY(!tz::test::child<QPushButton>(d, "selectAllButton"));
    }

    // Thumbnails, session boxes and the list button drive one selection; the buttons follow it.
    void pickingPhotos() {
        auto *d = open(std::nullopt);
        // Checked before waiting for the list: with nothing preselected both buttons start out
        // disabled.
        QVERIFY(!tz::test::child<QPushButton>(d, "pdfButton")->isEnabled() && !tz::test::child<QPushButton>(d, "presentationButton")->isEnabled());
        QVERIFY(loaded(d));
        QCOMPARE(d->thumbs().size(), 3);
        QCOMPARE(d->thumbs().first()->photoId(), m_photos[0]); // earlier session first
        // Pictures can arrive after the list itself, so they are waited for separately.
        QVERIFY(waitUntil([&] { return d->thumbs().first()->hasImage(); }));

        QTest::mouseClick(d->thumbs().at(1), Qt::LeftButton);
        QCOMPARE(d->selection().ids(), QList<qint64>{m_photos[1]});
        QVERIFY(tz::test::child<QPushButton>(d, "pdfButton")->isEnabled() && tz::test::child<QPushButton>(d, "presentationButton")->isEnabled());
        // One of the session's two photos is picked, which is not enough to tick its box.
        QVERIFY(!d->sessionBoxes().first()->isChecked());
        // The box is drawn unticked too, in the theme's colours: an outline that stands out from
        // the dark card; ticked, it is filled with the accent.
        const auto drawnIn = [](QWidget *box, const std::function<bool(QColor)> &wanted) {
            const QImage image = box->grab().toImage();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (wanted(image.pixelColor(x, y)))
                        return true;
                }
            }
            return false;
        };
        QVERIFY(drawnIn(d->sessionBoxes().first(), [](QColor c) { return c.lightness() > 110; }));
        d->sessionBoxes().first()->click();
        QVERIFY(d->sessionBoxes().first()->isChecked());
        // A difference below 12 per channel is accepted, so slight shifts in the rendered colour
        // do not fail the check.
        QVERIFY(drawnIn(d->sessionBoxes().first(), [](QColor c) {
            const QColor accent = app::Colors::accent;
            return std::abs(c.red() - accent.red()) < 12 && std::abs(c.green() - accent.green()) < 12 &&
                   std::abs(c.blue() - accent.blue()) < 12;
        }));
        // The tapped photo keeps its first place and ticking the box appends the one that was
        // missing.
        QCOMPARE(d->selection().ids(), (QList<qint64>{m_photos[1], m_photos[0]}));
        // The late session's photo is still unpicked, so the button offers to select everything;
        // its next click picks that photo too, and the one after it clears the selection.
        QCOMPARE(tz::test::child<QPushButton>(d, "selectAllButton")->text(), "Выбрать все");
        tz::test::child<QPushButton>(d, "selectAllButton")->click();
        QCOMPARE(tz::test::child<QPushButton>(d, "selectAllButton")->text(), "Снять выделение");
        QVERIFY(d->thumbs().at(2)->isPicked());
        tz::test::child<QPushButton>(d, "selectAllButton")->click();
        QVERIFY(d->selection().isEmpty());
        QVERIFY(!tz::test::child<QPushButton>(d, "pdfButton")->isEnabled() && !tz::test::child<QPushButton>(d, "presentationButton")->isEnabled());
    }

    // Opened with photos picked, both buttons work before the list has loaded; an export started
    // then finds no session. An export the user walks away from still writes its file.
    void exportBeforeLoadingAndAfterClosing() {
        auto *d = open(QList<qint64>{m_photos[0], m_photos[2]});
        // Fetched while the dialog is alive, because the history is read again after the dialog
        // has been closed.
        auto *bars = app::MessageBarHost::of(d);
        // The list may already have arrived from the worker; the early export is checked only
        // while it is still loading.
        if (d->loadState() == SupervisionExportDialog::LoadState::Loading) {
            QVERIFY(tz::test::child<QPushButton>(d, "pdfButton")->isEnabled() && tz::test::child<QPushButton>(d, "presentationButton")->isEnabled());
            tz::test::child<QPushButton>(d, "pdfButton")->click();
            QVERIFY(waitUntil([&] { return bars->last().has_value(); }));
            QCOMPARE(bars->last()->text,
                     "Ошибка генерации: Exception: Нет данных для генерации (фото не найдены или не выбраны)");
            QVERIFY(!d->isGenerating() && tz::test::child<QPushButton>(d, "pdfButton")->isEnabled());
        }
        // Counted after the early export, which may have left an error bar, so that the comparison
        // at the end concerns the second export alone.
        const auto barsBefore = bars->history().size();

        QVERIFY(loaded(d));
        tz::test::child<QPushButton>(d, "pdfButton")->click();
        QVERIFY(d->isGenerating() && !tz::test::child<QPushButton>(d, "pdfButton")->isEnabled());
        QVERIFY(tz::test::child<QPushButton>(d, "presentationButton")->isEnabled());
        // The dialog is closed and deleted while its export is still running; the file must appear
        // all the same.
        app::closeRoute(d);
        settle();
        // With the name hidden the file carries the client's id, followed by the fixture clock in
        // milliseconds.
        const QString file = downloads() + "/Tiderest_Album_Client_" + QString::number(m_client.id) + "_" +
                             QString::number(m_db->now().toMSecsSinceEpoch()) + ".pdf";
        QVERIFY(waitUntil([&] { return QFileInfo::exists(file); }));
        // That something does not appear cannot be waited for, so a late dialog or message bar
        // gets a short time to show up before the two checks.
        QTest::qWait(200);
        QCOMPARE(nav()->depth(), 1); // no report-ready dialog
        QCOMPARE(bars->history().size(), barsBefore);
    }

    void reportReadyOpensAndShares() {
        auto *d = open(QList<qint64>{m_photos[2]});
        QVERIFY(loaded(d));
        tz::test::child<app::ToggleSwitch>(d, "optionSwitch0")->click(); // show the name
        QVERIFY(!d->options().hideName);

        // Both choices are made from the same export dialog, which has to remain usable after the
        // first report.
        for (const QString &choice : {QStringLiteral("ПОДЕЛИТЬСЯ"), QStringLiteral("ОТКРЫТЬ")}) {
            m_launcher->opened.clear();
            tz::test::child<QPushButton>(d, "pdfButton")->click();
            QVERIFY(waitUntil([&] { return nav()->depth() == 3; }));
            QWidget *ready = nav()->topContent();
            // The space in the client's name becomes an underscore in the file name.
            const QString name =
                "Tiderest_Album_Анна_Петрова_" + QString::number(m_db->now().toMSecsSinceEpoch()) + ".pdf";
            QVERIFY(showsText(ready, "Отчет готов"));
            QVERIFY(showsText(ready, "Файл сохранен в папку \"Загрузки\" под именем: " + name));
            const QString path = QDir::toNativeSeparators(downloads() + '/' + name);
            button(ready, choice)->click();
            QVERIFY(waitUntil([&] { return !m_launcher->opened.isEmpty(); }));
            QCOMPARE(nav()->depth(), 2); // the export dialog stays
            // Opening passes on the file itself. Sharing opens the folder instead and puts a text
            // with the file's path on the clipboard.
            if (choice == "ОТКРЫТЬ") {
                QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl::fromLocalFile(path)});
            } else {
                QCOMPARE(m_launcher->opened, QList<QUrl>{QUrl::fromLocalFile(downloads())});
                QCOMPARE(QGuiApplication::clipboard()->text(), "Отчет по терапии: Анна Петрова\n" + path);
                QVERIFY(app::MessageBarHost::of(d)->last()->text.startsWith("Папка с отчетом открыта"));
            }
            // The file name contains the time, so setting the clock gives the second export a name
            // of its own.
            m_db->setNow("2024-05-15T10:00:01.000");
        }
    }

    // A picked photograph whose file is gone is left out, and the report-ready dialog says so.
    void reportReadySaysWhatWasLeftOut() {
        // The database row stays and just the file goes. Photo a.jpg is still there, so an album
        // is written and the count of those left out is 1.
        QVERIFY(QFile::remove(m_home->documents() + "/TiderestZizoz/media/b.jpg"));
        auto *d = open(QList<qint64>{m_photos[0], m_photos[1]});
        QVERIFY(loaded(d));
        tz::test::child<QPushButton>(d, "pdfButton")->click();
        QVERIFY(waitUntil([&] { return nav()->depth() == 3; }));
        QWidget *ready = nav()->topContent();
        QVERIFY(showsText(ready, "Отчет готов"));
        const QString name = "Tiderest_Album_Client_" + QString::number(m_client.id) + "_" +
                             QString::number(m_db->now().toMSecsSinceEpoch()) + ".pdf";
        QVERIFY(showsText(ready, "Файл сохранен в папку \"Загрузки\" под именем: " + name +
                                     "\n\nНе удалось добавить в альбом 1 снимок: файл не найден или не читается."));
        QVERIFY(QFileInfo::exists(downloads() + '/' + name));
    }

    // The slide show gets the picked photos in session order, turns pages with the keys and locks
    // the application when it is left.
    void slideShowKeysAndLock() {
        // Picked with the late photo first, so the order of the slides below cannot come from the
        // order of picking. The list is not waited for, as the presentation button works with
        // preselected photos at once.
        auto *d = open(QList<qint64>{m_photos[2], m_photos[0]});
        tz::test::child<app::ToggleSwitch>(d, "optionSwitch1")->click(); // hide dates
        tz::test::child<QPushButton>(d, "presentationButton")->click();
        settle();
        auto *show = qobject_cast<PresentationScreen *>(nav()->topContent());
        QVERIFY(show);
        // The slide show takes the place of the dialog; had it been put on top, the depth would be
        // 3.
        QCOMPARE(nav()->depth(), 2); // the dialog is gone
        QVERIFY(waitUntil([&] { return show->state() == PresentationScreen::State::Slides; }));
        QCOMPARE(show->slides().size(), 2);
        QCOMPARE(show->slides().at(0).image.id, m_photos[0]);
        // The cancelled session is counted and comes first by date, so it is number 1 although it
        // was stored second. With dates hidden the title ends after the number.
        QCOMPARE(show->slideView(0)->content().title, "Сеанс #1");
        QCOMPARE(show->slideView(1)->content().title, "Сеанс #2");
        QCOMPARE(show->slideView(1)->content().notes, std::optional<QString>("Заметки"));
        QVERIFY(!tz::test::child<QToolButton>(show, "leftArrow")->isVisible() && tz::test::child<QToolButton>(show, "rightArrow")->isVisible());

        QTest::keyClick(show, Qt::Key_Right);
        QCOMPARE(show->currentPage(), 1);
        QVERIFY(tz::test::child<QToolButton>(show, "leftArrow")->isVisible() && !tz::test::child<QToolButton>(show, "rightArrow")->isVisible());
        // The second of two slides is the last, so the key leaves the page as it is.
        QTest::keyClick(show, Qt::Key_Space);
        QCOMPARE(show->currentPage(), 1);
        QTest::keyClick(show, Qt::Key_Left);
        QCOMPARE(show->currentPage(), 0);
        // A tap in the middle hides the controls and the text panel. The next tap, at 0.9 of the
        // width, lies in the right band and turns the page although the arrows are hidden.
        show->handleSlideTap(show->width() / 2.0);
        QVERIFY(!show->controlsVisible() && !show->closeButton()->isVisible() && !show->slideView(0)->panel()->isVisible());
        show->handleSlideTap(show->width() * 0.9);
        QCOMPARE(show->currentPage(), 1);
        // Turning pages and hiding controls must not lock; the lock comes with leaving.
        QCOMPARE(m_locks, 0);
        QTest::keyClick(show, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return m_locks == 1; }));
        QCOMPARE(nav()->depth(), 1);
    }

    // Reading the photographs fails: the empty screen, whose back button leaves and locks.
    void failedReadFallsBackToTheEmptyScreen() {
        auto closed = db::PracticeDatabase::onWorker([dir = m_home->path()] { return dir + "/closed.db"; });
        // The close is awaited before the slide show opens, so that its read is sure to meet a
        // closed database.
        test::await(closed->closeDatabase());
        PresentationArgs args{m_client, {m_photos[0]}};
        // Opened directly, without the export dialog, so that the failing database serves the
        // slide show alone.
        openPresentation(nav(), args, services(closed));
        settle();
        auto *show = qobject_cast<PresentationScreen *>(nav()->topContent());
        QVERIFY(show);
        QVERIFY(waitUntil([&] { return show->state() == PresentationScreen::State::Empty; }));
        // Escape would leave from a slide. Here the depth must still be 2 after the events have
        // run, which makes the back button the way out that the test takes.
        QTest::keyClick(show, Qt::Key_Escape); // no keys on the empty screen
        settle();
        QCOMPARE(nav()->depth(), 2);
        QVERIFY(show->backButton()->isVisible());
        show->backButton()->click();
        QVERIFY(waitUntil([&] { return m_locks == 1; }));
        QCOMPARE(nav()->depth(), 1);
    }
};

QTEST_MAIN(SupervisionUiTest)
#include "tst_supervisionui.moc"
