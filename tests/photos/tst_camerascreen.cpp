/*
 * Drives the camera page from opening to its result, with camera, post-processing, file system,
 * delay and clock replaced by test doubles. A test pushes the page with open(), taps the shutter
 * and waits for the outcome of the push: a stored path after a photograph, nothing after closing.
 * A live camera's picture is taken into a capture folder, processed and moved into the media
 * folder; without a camera, or after a failed start, a drawn picture is stored after a 600 ms
 * delay. Cameras and start errors must be set before open(), because the start begins with the
 * page.
 */
#include "faultyfilesystem.h"
#include "recordingdelay.h"
#include "ui/memorycamera.h"
#include "ui/uitest.h"

#include "app/ui/messagebar.h"
#include "core/delay.h"
#include "core/filesystem.h"
#include "core/tasks.h"
#include "photos/ui/cameracapturescreen.h"
#include "photos/ui/virtualpreview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QSettings>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace tz;
using namespace tz::photos;
using tz::test::collect;
using tz::test::Outcome;
using tz::test::waitUntil;

namespace {

// A fixed clock makes the stored name predictable: the prefix, an underscore and these
// milliseconds, as in express_1718000000000.jpg.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1718000000000);

// A file that cannot be opened reads as empty bytes, so a comparison with a non-empty picture
// fails without a separate existence check.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class CameraScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase() once, and init() and cleanup() around each test function and
    // each of its data rows.
    void initTestCase();
    void init();
    void cleanup();

    void choosesTheFirstBackCamera_data();
    void choosesTheFirstBackCamera();

    void noCameraStoresSimulatedJpeg();
    void failedStartIsSimulated_data();
    void failedStartIsSimulated();
    void realCaptureMovesThePictureIntoMedia();
    void postProcessedBytesAreStored();
    void shutterWaitsForACameraStillStarting();
    void twoTapsMakeOnePhotograph();
    void captureFailureKeepsThePageOpen();
    void gridToggleAndCaptureWithoutGrid();
    void closingReturnsNothing();
    void closedDuringTheWaitDeliversNothing();
    void shutterAnimates();
    void machineWithoutCameraWorks();

private:
    // Hands out the shared doubles themselves, so a test can inspect them or set new faults while
    // the page is open. A double that is replaced as a whole must be replaced before this is
    // called.
    CameraEnvironment environment() const {
        return CameraEnvironment{m_platform, m_post, m_files, m_delay, [] { return kNow; }};
    }
    QString mediaFolder() const { return m_home->documents() + QStringLiteral("/TiderestZizoz/media"); }
    QString captureFolder() const { return m_home->documents() + QStringLiteral("/TiderestZizoz/.capture"); }
    // A folder that does not exist gives an empty list too, so tests can ask before anything has
    // been stored.
    QStringList mediaFiles() const { return QDir(mediaFolder()).entryList(QDir::Files); }
    // Pushes a screen and waits until its camera start has ended.
    CameraCaptureScreen *open(std::shared_ptr<Outcome> &outcome, const QString &prefix = QStringLiteral("express")) {
        // The outcome is filled in when the page closes; its value is empty if the page delivered
        // nothing.
        auto *screen = new CameraCaptureScreen(prefix, QStringLiteral("Экспресс-снимок"), environment());
        outcome = collect(m_root->nav()->push(screen));
        // With a held initialisation the phase stays Starting until the test releases it, so
        // waiting here would only run into the timeout.
        if (!m_platform->holdInitialization)
            waitUntil([&] { return screen->phase() != CameraCaptureScreen::Phase::Starting; });
        return screen;
    }
    // A real click on the button, so the page's own handling of the shutter is part of what is
    // tested.
    void tap(CameraCaptureScreen *screen) { QTest::mouseClick(screen->shutterButton(), Qt::LeftButton); }

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::ShownRoot> m_root;
    std::shared_ptr<test::MemoryCameraPlatform> m_platform;
    std::shared_ptr<test::MemoryPostProcessor> m_post;
    std::shared_ptr<test::FaultyFileSystem> m_files;
    std::shared_ptr<test::RecordingDelay> m_delay;
};

// With this mask a new file usually gets 0666 & ~022 = 0644, so the 0600 expected in later tests
// has to be set by the program itself.
void CameraScreenTest::initTestCase() {
#ifdef Q_OS_UNIX
    ::umask(022); // files are created readable by everyone unless the program says otherwise
#endif
}

// Everything is made anew, so faults, held starts and recorded calls of one test cannot reach the
// next.
void CameraScreenTest::init() {
    m_home = std::make_unique<test::TempHome>();
    m_root = std::make_unique<test::ShownRoot>();
    m_platform = std::make_shared<test::MemoryCameraPlatform>();
    m_post = std::make_shared<test::MemoryPostProcessor>();
    m_files = std::make_shared<test::FaultyFileSystem>();
    m_delay = std::make_shared<test::RecordingDelay>();
}

// The order matters: the root goes first and takes the page with it, settling lets deferred
// deletions run, and only then must no camera controller be alive. The home is removed after that.
// The motion scale is put back because one test turns animations on.
void CameraScreenTest::cleanup() {
    m_root.reset();
    test::settle();
    QCOMPARE(m_platform->controllersAlive(), 0);
    m_home.reset();
    app::Motion::setScale(0);
}

// A back camera wins wherever it stands in the list, and the first of two back cameras is taken.
// Without one the first entry is used, which is the USB camera in the last row.
void CameraScreenTest::choosesTheFirstBackCamera_data() {
    QTest::addColumn<QList<CameraDescription>>("cameras");
    QTest::addColumn<QString>("chosen");
    const CameraDescription front{"f", "Front", LensDirection::Front};
    const CameraDescription back1{"b1", "Back 1", LensDirection::Back};
    const CameraDescription back2{"b2", "Back 2", LensDirection::Back};
    const CameraDescription usb{"u", "USB", LensDirection::External};
    QTest::newRow("front only") << QList{front} << "f";
    QTest::newRow("back among several") << QList{front, usb, back1, back2} << "b1";
    QTest::newRow("no back") << QList{usb, front} << "u";
}

void CameraScreenTest::choosesTheFirstBackCamera() {
    QFETCH(QList<CameraDescription>, cameras);
    QFETCH(QString, chosen);
    QCOMPARE(chooseCamera(cameras).id, chosen);
    m_platform->cameras = cameras;
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    QCOMPARE(screen->phase(), CameraCaptureScreen::Phase::Live);
    // One entry in the list: a single controller was created, and for the chosen camera.
    QCOMPARE(m_platform->createdFor, QStringList{chosen});
    QVERIFY(screen->statusMessage().isEmpty());
}

void CameraScreenTest::noCameraStoresSimulatedJpeg() {
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    // The platform double was given no cameras, which is a phase of its own and not a failed
    // start.
    QCOMPARE(screen->phase(), CameraCaptureScreen::Phase::NoCamera);
    QCOMPARE(screen->statusMessage(), QStringLiteral("Камеры не обнаружены на данном устройстве."));
    QVERIFY(screen->findChild<QWidget *>(QStringLiteral("virtualPreview"))->isVisible());
    QVERIFY(m_platform->createdFor.isEmpty());

    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QCOMPARE(outcome->value.value_or(QVariant()).toString(), QStringLiteral("media/express_1718000000000.jpg"));
    // The double records the wait that was asked for, so the 600 ms are checked as a number and
    // not measured.
    QCOMPARE(m_delay->requested(), QList<int>{600});
    QCOMPARE(mediaFiles(), QStringList{QStringLiteral("express_1718000000000.jpg")});

    // A real JPEG of the virtual preview with the grid, not an empty placeholder.
    const QString file = mediaFolder() + QStringLiteral("/express_1718000000000.jpg");
    QCOMPARE(test::permissionBits(file), QStringLiteral("0600"));
    QImageReader reader(file);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage picture = reader.read();
    QCOMPARE(picture.size(), QSize(1440, 1080));
    // A point near the corner shows the plain background; the tolerance of 8 leaves room for JPEG
    // loss.
    const QColor corner = picture.pixelColor(4, 4);
    QVERIFY(qAbs(corner.red() - 30) < 8 && qAbs(corner.blue() - 56) < 8);
    // The frame's top edge at y = 120 of the 960 x 720 layout, in the accent colour.
    const QColor edge = picture.pixelColor(600, 180);
    QVERIFY2(edge.red() > 150 && edge.green() > 120 && edge.blue() < 140, qPrintable(edge.name()));
}

void CameraScreenTest::failedStartIsSimulated_data() {
    QTest::addColumn<bool>("listingFails");
    QTest::newRow("listing") << true;
    QTest::newRow("initialisation") << false;
}

void CameraScreenTest::failedStartIsSimulated() {
    QFETCH(bool, listingFails);
    // A camera is present in both rows, so the simulation that follows comes from the error and
    // not from an empty list.
    m_platform->cameras = {{"b", "Back", LensDirection::Back}};
    (listingFails ? m_platform->listingError : m_platform->initializeError) = QStringLiteral("нет доступа");
    // Created before the page is opened, since the message is logged during the start.
    test::LogCapture log;
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    QCOMPARE(screen->phase(), CameraCaptureScreen::Phase::Failed);
    QCOMPARE(screen->statusMessage(),
             QStringLiteral("Не удалось получить доступ к камере.\nИспользуется режим симуляции фиксации."));
    QVERIFY(log.contains(QStringLiteral("Ошибка инициализации камеры: Exception: нет доступа")));

    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(outcome->value);
    // The camera that failed to start is not asked for a picture.
    QVERIFY(m_platform->takenFiles.isEmpty());
    QCOMPARE(m_delay->requested(), QList<int>{600});
    QVERIFY(!QImage(mediaFolder() + QStringLiteral("/express_1718000000000.jpg")).isNull());
}

void CameraScreenTest::realCaptureMovesThePictureIntoMedia() {
    m_platform->cameras = {{"b", "Back", LensDirection::Back}};
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome, QStringLiteral("snapshot"));
    QCOMPARE(screen->phase(), CameraCaptureScreen::Phase::Live);
    QVERIFY(screen->findChild<QWidget *>(QStringLiteral("livePreview"))->isVisible());

    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QCOMPARE(outcome->value.value_or(QVariant()).toString(), QStringLiteral("media/snapshot_1718000000000.jpg"));
    // The delay belongs to the simulation; a real capture does not ask for one.
    QVERIFY(m_delay->requested().isEmpty());
    QCOMPARE(m_platform->takenFiles.size(), 1);
    const QString taken = m_platform->takenFiles.first();
    // Taken into a folder of the data folder that only the user may enter (not the shared
    // temporary folder, nor the Pictures folder), and moved from there.
    QVERIFY2(taken.startsWith(captureFolder() + '/'), qPrintable(taken));
    QCOMPARE(test::permissionBits(captureFolder()), QStringLiteral("0700"));
    QVERIFY(!QFile::exists(taken));
    // The processor was given the path in the capture folder, so it works on the picture before
    // the move and the media folder receives the finished file.
    QCOMPARE(m_post->processed, QStringList{taken});
    const QString stored = mediaFolder() + QStringLiteral("/snapshot_1718000000000.jpg");
    QCOMPARE(readAll(stored), m_platform->pictureBytes);
    QCOMPARE(test::permissionBits(stored), QStringLiteral("0600"));
    QCOMPARE(mediaFiles().size(), 1);
}

void CameraScreenTest::postProcessedBytesAreStored() {
    m_platform->cameras = {{"b", "Back", LensDirection::Back}};
    m_post->answer = QByteArrayLiteral("processed picture");
    // A failed rename must lead to a copy, which is counted once below. The copy has to end like a
    // rename: mode 0600 on the stored file and nothing left in the capture folder.
    m_files->failNext(test::FaultyFileSystem::Op::Rename, 1); // as if the media folder were on another volume
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    const QString stored = mediaFolder() + QStringLiteral("/express_1718000000000.jpg");
    QCOMPARE(readAll(stored), QByteArray("processed picture"));
    QCOMPARE(test::permissionBits(stored), QStringLiteral("0600"));
    QCOMPARE(m_files->callCount(test::FaultyFileSystem::Op::Copy), 1);
    QVERIFY(QDir(captureFolder()).isEmpty());
}

void CameraScreenTest::shutterWaitsForACameraStillStarting() {
    m_platform->cameras = {{"b", "Back", LensDirection::Back}};
    m_platform->holdInitialization = true;
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    QCOMPARE(screen->phase(), CameraCaptureScreen::Phase::Starting);
    tap(screen);
    // Leaves time for a wrong early capture to show itself; the tap must stay pending, with the
    // page marked as capturing.
    QTest::qWait(100);
    QVERIFY(!outcome->done);
    QVERIFY(screen->isCapturing());
    QVERIFY(mediaFiles().isEmpty());

    m_platform->releaseInitialization();
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(outcome->value);
    QCOMPARE(m_platform->takenFiles.size(), 1);
    // No delay was requested, so the tap waited for the real camera and did not fall back to the
    // simulation.
    QVERIFY(m_delay->requested().isEmpty());
}

void CameraScreenTest::twoTapsMakeOnePhotograph() {
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    int closedWith = 0;
    connect(m_root->nav(), &app::Navigator::routesChanged, this, [&] { ++closedWith; });
    tap(screen);
    tap(screen);
    // Calls the capture directly, past the button, so disabling the shutter would not be enough:
    // capturePhoto() itself has to refuse while another capture is running.
    startDetached(tz::lcPhotos, screen->capturePhoto(), QString());
    QVERIFY(waitUntil([&] { return outcome->done; }));
    // Gives a second capture or a second close the chance to appear before the counts are checked.
    test::settle();
    QCOMPARE(mediaFiles().size(), 1);
    QCOMPARE(m_delay->requested(), QList<int>{600});
    QCOMPARE(m_root->nav()->depth(), 1);
}

void CameraScreenTest::captureFailureKeepsThePageOpen() {
    m_platform->cameras = {{"b", "Back", LensDirection::Back}};
    m_platform->captureError = QStringLiteral("затвор заклинило");
    test::LogCapture log;
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    tap(screen);
    // The outcome cannot be waited for here, because it must stay open; the end of the capturing
    // state marks the failure instead.
    QVERIFY(waitUntil([&] { return !screen->isCapturing(); }));
    QVERIFY(!outcome->done);
    QCOMPARE(m_root->nav()->topContent(), screen);
    QVERIFY(log.contains(QStringLiteral("Ошибка захвата кадра: Exception: затвор заклинило")));
    const auto bar = m_root->root.messageBars()->last();
    QVERIFY(bar);
    QCOMPARE(bar->text, QStringLiteral("Ошибка сохранения снимка: Exception: затвор заклинило"));
    QCOMPARE(bar->durationMs, 4000);

    // A failing move into the media folder is reported the same way.
    m_platform->captureError.clear();
    // Both operations have to fail once, since a failed rename alone is made good by a copy.
    m_files->failNext(test::FaultyFileSystem::Op::Copy, 1);
    m_files->failNext(test::FaultyFileSystem::Op::Rename, 1);
    tap(screen);
    // The bar history grows by one message per failure, so its length tells this failure from the
    // earlier one.
    QVERIFY(waitUntil([&] { return m_root->root.messageBars()->history().size() == 2; }));
    QVERIFY(m_root->root.messageBars()->last()->text.startsWith(QStringLiteral("Ошибка сохранения снимка: ")));
    QVERIFY(waitUntil([&] { return !screen->isCapturing(); }));
    QVERIFY(QDir(captureFolder()).isEmpty());

    // A platform that names its own file: neither that picture nor the staged name stays, when
    // placing fails and when the post-processing fails.
    m_platform->namesItsOwnFile = true;
    // The faults were used up by the previous attempt and have to be set again.
    m_files->failNext(test::FaultyFileSystem::Op::Copy, 1);
    m_files->failNext(test::FaultyFileSystem::Op::Rename, 1);
    tap(screen);
    QVERIFY(waitUntil([&] { return m_root->root.messageBars()->history().size() == 3; }));
    QVERIFY(waitUntil([&] { return !screen->isCapturing(); }));
    QVERIFY(QDir(captureFolder()).isEmpty());
    // This time the error comes before the move, while the picture still lies in the capture
    // folder.
    m_post->error = QStringLiteral("обработка не удалась");
    tap(screen);
    QVERIFY(waitUntil([&] { return m_root->root.messageBars()->history().size() == 4; }));
    QVERIFY(waitUntil([&] { return !screen->isCapturing(); }));
    QVERIFY(QDir(captureFolder()).isEmpty());
    m_post->error.clear();
    m_platform->namesItsOwnFile = false;

    // The shutter works again.
    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(outcome->value);
}

void CameraScreenTest::gridToggleAndCaptureWithoutGrid() {
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    auto *grid = screen->findChild<QWidget *>(QStringLiteral("trayGrid"));
    QVERIFY(screen->showGrid() && grid->isVisible());
    QTest::mouseClick(screen->gridToggle(), Qt::LeftButton);
    QVERIFY(!screen->showGrid() && !grid->isVisible());
    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(outcome->value);

    // Without the grid the frame's edge is sky, not accent.
    const QImage picture(mediaFolder() + QStringLiteral("/express_1718000000000.jpg"));
    // The same point as in the test with the grid, where red is above 150 and blue below 140; here
    // the blue of the sky must prevail.
    QVERIFY(picture.pixelColor(600, 180).blue() > picture.pixelColor(600, 180).red());

    // Every page starts with the grid shown.
    std::shared_ptr<Outcome> second;
    // The first page was closed with its grid off, so a setting shared between pages would show
    // here.
    QVERIFY(open(second)->showGrid());
}

void CameraScreenTest::closingReturnsNothing() {
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(!outcome->value);
    QVERIFY(mediaFiles().isEmpty());
}

void CameraScreenTest::closedDuringTheWaitDeliversNothing() {
    // Replaced before open(), which copies the pointer into the page's environment. The later
    // steps need a delay that is still running when the page is closed.
    m_delay = std::make_shared<test::RecordingDelay>(1.0);
    std::shared_ptr<Outcome> outcome;
    // A guarded pointer, because the page may be deleted by the pop while this variable is still
    // in scope.
    QPointer<CameraCaptureScreen> screen = open(outcome);
    tap(screen);
    // Once the delay has been requested, the capture is in the middle of its wait, which is the
    // moment the page has to be closed.
    QVERIFY(waitUntil([&] { return !m_delay->requested().isEmpty(); }));
    m_root->nav()->pop();
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QVERIFY(!outcome->value);
    // Longer than the 600 ms of the simulated capture, so a continuation that outlived the page
    // would have stored its file or shown a message by now.
    QTest::qWait(800);
    QVERIFY(mediaFiles().isEmpty());
    QVERIFY(!m_root->root.messageBars()->last());
}

void CameraScreenTest::shutterAnimates() {
    // Animations are off in the other tests; cleanup() sets the scale back to 0.
    app::Motion::setScale(1);
    std::shared_ptr<Outcome> outcome;
    auto *screen = open(outcome);
    QCOMPARE(screen->shutterScale(), 1.0);
    QElapsedTimer timer;
    timer.start();
    tap(screen);
    // Polls for a value on the way down, which shows that the button shrinks over time and that
    // the tap has reached it.
    QVERIFY(waitUntil([&] { return screen->shutterScale() < 0.86; }));
    QVERIFY(waitUntil([&] { return outcome->done; }));
    // 150 ms in, 150 ms out before the picture is taken.
    QVERIFY(timer.elapsed() >= 280);
}

void CameraScreenTest::machineWithoutCameraWorks() {
    // The environment the program uses on a real machine; only the delay and the clock are
    // replaced, to skip the wait and to keep the file name known.
    CameraEnvironment machine = CameraEnvironment::machine();
    machine.delay = m_delay;
    machine.now = [] { return kNow; };
    auto *screen = new CameraCaptureScreen(QStringLiteral("snapshot"), QStringLiteral("Снимок поля"), machine);
    auto outcome = collect(m_root->nav()->push(screen));
    // The timeout is long because asking the real system for its cameras can take far longer than
    // asking a double.
    QVERIFY(waitUntil([&] { return screen->phase() != CameraCaptureScreen::Phase::Starting; }, 30000));
    // A live camera would take a real picture, whose size and content the test cannot know. The
    // phases NoCamera and Failed both lead to the simulated one.
    if (screen->phase() == CameraCaptureScreen::Phase::Live)
        QSKIP("this machine has a camera");
    tap(screen);
    QVERIFY(waitUntil([&] { return outcome->done; }));
    QCOMPARE(outcome->value.value_or(QVariant()).toString(), QStringLiteral("media/snapshot_1718000000000.jpg"));
    QCOMPARE(QImage(mediaFolder() + QStringLiteral("/snapshot_1718000000000.jpg")).size(), QSize(1440, 1080));
}

QTEST_MAIN(CameraScreenTest)
#include "tst_camerascreen.moc"
