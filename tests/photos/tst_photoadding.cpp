/*
 * Runs photo adding from start to end: import through a picker, camera capture, automatic tagging
 * against a local HTTP server, and the express session. init() builds a temporary home, a shown
 * root with one page, a server, a database and a registry whose PhotoServices use them. A slot
 * then sets m_picked, queues replies or stores a key before it starts an operation, and reads the
 * outcome from database rows, files, message bars, request counts and the log. cleanup() checks
 * where the key travelled and takes everything down in a fixed order.
 */
#include "faultyfilesystem.h"
#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "security/credentials.h"
#include "ui/memorycamera.h"
#include "ui/uitest.h"
#include "ui/viewfixture.h"

#include "ai/aiservice.h"
#include "ai/apikeystore.h"
#include "app/serviceregistry.h"
#include "app/ui/messagebar.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "core/delay.h"
#include "core/filesystem.h"
#include "core/preferences.h"
#include "core/tasks.h"
#include "database/databasemanager.h"
#include "fakehttpserver.h"
#include "photos/photofiles.h"
#include "photos/ui/cameracapturescreen.h"
#include "photos/ui/photoadding.h"
#include "photos/ui/photosparts.h"
#include "security/securestore.h"
#include "taskwait.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace tz;
using namespace tz::photos;
using tz::test::collect;
using tz::test::FakeHttpResponse;
using tz::test::runTask;
using tz::test::waitUntil;

namespace {

const QString kKey = QStringLiteral("AIzaPhotoKey-0123456789abcdef");
// This number returns in the expected file names, such as snapshot_1718000000000.jpg.
const qint64 kMs = 1718000000000;
// The clock never moves, so two photographs taken in one slot ask for the same file name and the
// collision rule comes into play.
const tz::NowSource fixedNow = [] { return QDateTime::fromMSecsSinceEpoch(kMs); };
const QByteArray kTags = QByteArrayLiteral(R"([{"tag": "Король", "cat": "Люди"}, {"tag": "Дракон", "cat": "Мистика"}])");
// Stored before a tagging run; finding it afterwards shows that the run wrote nothing.
const QString kOldTags = QStringLiteral(R"(["старое"])");

// A generate-content reply whose text is the given model answer.
FakeHttpResponse modelReply(const QByteArray &text) {
    // The model's answer is a string inside the reply, so tags travel as JSON within JSON and have
    // to be parsed a second time.
    const QJsonObject part{{"text", QString::fromUtf8(text)}};
    const QJsonObject candidate{{"content", QJsonObject{{"role", "model"}, {"parts", QJsonArray{part}}}},
                                {"finishReason", "STOP"}};
    return FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"candidates", QJsonArray{candidate}}}).toJson());
}

// Scripted replies: "ok", "[]", "words" (no list in it) or an HTTP error status.
FakeHttpResponse scripted(const QString &kind) {
    if (kind == QLatin1String("ok"))
        return modelReply(kTags);
    if (kind == QLatin1String("[]"))
        return modelReply("[]");
    if (kind == QLatin1String("words"))
        return modelReply("На фото песок и ничего больше");
    // Other kinds are read as a status number: "503" gives a 503 reply. A misspelt word would
    // convert to 0.
    return FakeHttpResponse::json(kind.toInt(), R"({"error": {"message": "overloaded"}})");
}

// Answers the way the real picker does when its dialog is cancelled.
QCoro::Task<std::optional<QString>> pickNothing() { co_return std::nullopt; }

// A picker that stays open while the database is reloaded (a sync replacing it).
QCoro::Task<std::optional<QString>> pickDuringReload(app::ServiceRegistry *registry, std::optional<QString> path) {
    // The reload is awaited before the path is returned, so the caller resumes when the database
    // it started with has already been replaced.
    auto reloading = registry->get<db::DatabaseManager>()->reloadDatabase();
    co_await std::move(reloading);
    co_return path;
}
QCoro::Task<std::optional<QString>> pickFile(QString path) { co_return path; }

// An absent value and unreadable text both give an empty array, just like a stored "[]". A check
// that must tell them apart has to look at the optional itself.
QJsonArray parsed(const std::optional<QString> &text) {
    return QJsonDocument::fromJson(text.value_or(QString()).toUtf8()).array();
}

// The file is closed when f leaves scope, so callers can read or copy it right after the call.
void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that can't be opened gives empty bytes, so a missing copy shows up as a mismatch with the
// expected picture.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class PhotoAddingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileNames();

    void autoTagAttempts_data();
    void autoTagAttempts();
    void autoTagWritesToTheReloadedDatabase();
    void importDuringAReloadAddsToTheNewDatabase();

    void importCopiesThePictureByteForByte();
    void importTwiceKeepsBothPictures();
    void importedPictureIsOwnerOnly();
    void autoAnalysisSwitch_data();
    void autoAnalysisSwitch();
    void importRefusesWhatIsNoPicture_data();
    void importRefusesWhatIsNoPicture();
    void importCancelledShowsNothing();
    void pickerAnswersFromTheFileDialog();
    void importCopyFailureIsReported();

    void cameraPhotoIsAddedAndTagged();
    void cameraClosedAddsNothing();

    void expressSessionTakesItsFirstPhoto();
    void expressSessionWithoutPageOrPhoto();
    void installedPartsUseTheRegistry();

private:
    void setProfile(std::optional<qint64> autoAi, const QString &model = QStringLiteral("gemini-test"));
    qint64 addImage(const QString &stored = QStringLiteral("media/p.jpg"));
    std::optional<QString> tagsOf(qint64 imageId);
    QList<db::ImageItem> images(qint64 sessionId);
    // The absolute folder where the photographs are stored. Database rows hold the path from its
    // parent on, such as media/p.jpg.
    QString media() const { return m_home->documents() + QStringLiteral("/TiderestZizoz/media"); }
    // The photo services of the test's registry as it is at each use.
    app::Provided<PhotoServices> services() { return app::Provided<PhotoServices>::fromRegistry(*m_registry); }
    app::Hooks<app::ShellHooks> shellHooks() { return app::Hooks<app::ShellHooks>::fromRegistry(*m_registry); }
    // Built anew on each call, so it carries the page, session and registry of that moment.
    SessionPhotoTarget target() { return {m_page, m_sessionId, services()}; }
    std::optional<app::MessageBarRecord> lastBar() const { return m_root->root.messageBars()->last(); }
    CameraCaptureScreen *cameraOnTop();
    // A registry of the test's own over the database in the data folder; the photo operations take
    // their repositories from it, with the test's waits and files and a picker open during a reload.
    app::ServiceRegistry &useRegistry();

    // One folder for the whole run, unlike the temporary home, which init() makes anew for each
    // slot.
    QTemporaryDir m_settings;
    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<app::ServiceRegistry> m_registry;
    bool m_ownDatabase = false; // the registry opened the data folder's database itself
    std::unique_ptr<test::ShownRoot> m_root;
    std::unique_ptr<test::FakeHttpServer> m_server;
    std::unique_ptr<test::LogCapture> m_log;
    // Opened by init() at the home's own path, apart from the data folder's database that
    // useRegistry() works on.
    std::shared_ptr<db::PracticeDatabase> m_db;
    std::shared_ptr<test::MemorySecureStore> m_store;
    std::shared_ptr<test::FaultyFileSystem> m_files;
    std::shared_ptr<test::RecordingDelay> m_delay;
    std::shared_ptr<test::MemoryCameraPlatform> m_camera;
    // What the picker answers; nullopt stands for a cancelled dialog. The services hold its
    // address, so it must live as long as they do.
    std::optional<QString> m_picked;
    // Becomes null by itself once the page is deleted, which matters to the slots that pop or
    // close it.
    QPointer<QWidget> m_page;
    qint64 m_sessionId = 0;
};

void PhotoAddingTest::initTestCase() {
    // Set once before the first slot, so that preferences kept in INI form land in the temporary
    // folder and not among the user's own settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings.filePath(QStringLiteral("settings")));
}

void PhotoAddingTest::init() {
    // The home comes first because the database path and the media folder are both taken from it.
    m_home = std::make_unique<test::TempHome>();
    m_root = std::make_unique<test::ShownRoot>();
    m_server = std::make_unique<test::FakeHttpServer>();
    QVERIFY(m_server->listen());
    // Points the AI requests at the local server, where the slots queue their replies.
    userPreferences()->setValue(ai::AiService::kBaseUrlKey, m_server->baseUrl().toString());
    m_db = db::PracticeDatabase::onWorker([path = m_home->path() + QStringLiteral("/practice.db")] { return path; },
                                          fixedNow);
    m_store = std::make_shared<test::MemorySecureStore>();
    m_files = std::make_shared<test::FaultyFileSystem>();
    m_delay = std::make_shared<test::RecordingDelay>();
    m_camera = std::make_shared<test::MemoryCameraPlatform>();
    // One test object serves all slots, so the choice made in the previous slot would otherwise
    // carry over.
    m_picked.reset();

    // Local copies let the factory below capture the pointers by value. The services then share
    // the very objects that the slots inspect and steer.
    auto db = m_db;
    auto store = m_store;
    auto files = m_files;
    auto delay = m_delay;
    // Captured as an address, unlike the others, so a file chosen after the services were built is
    // still seen.
    auto *picked = &m_picked;
    // The camera gets a delay recorder of its own, so its waits don't mix with the retry waits
    // that autoTagAttempts() compares in m_delay.
    const CameraEnvironment camera{m_camera, std::make_shared<NoPostProcessing>(), m_files,
                                   std::make_shared<test::RecordingDelay>(), fixedNow};
    m_registry = std::make_unique<app::ServiceRegistry>();
    m_registry->provide<PhotoServices>([db, store, files, delay, picked, camera](app::ServiceRegistry &) {
        auto s = std::make_shared<PhotoServices>();
        s->sessions = app::Provided<db::SessionRepository>::of(db::SessionRepository(db));
        s->profiles = app::Provided<db::ProfileRepository>::of(db::ProfileRepository(db));
        // The key is read at each call and not when the services are built, so a key that a slot
        // stores later is found.
        s->apiKey = [db, store] { return ai::AiApiKeyStore::read(db::ProfileRepository(db), store); };
        s->delay = delay;
        s->files = files;
        s->pickImage = [picked](QWidget *) { return *picked ? pickFile(**picked) : pickNothing(); };
        s->camera = [camera] { return camera; };
        s->now = fixedNow;
        return s;
    });

    m_page = new QWidget;
    // The page ends up at index 1, above the root's own content; the express slots check that
    // position.
    collect(m_root->nav()->push(m_page));
    m_sessionId = test::await(db::SessionRepository(m_db).createExpressSession());
    QDir().mkpath(media());
    // A real picture has to be on disk: tagging is pointed at this path, and several slots pick it
    // as the file to import, which must decode.
    write(media() + QStringLiteral("/p.jpg"), test::pictureBytes("JPG"));
    // Capturing starts last, which keeps log lines of the setup out of what the slots compare.
    m_log = std::make_unique<test::LogCapture>();
}

void PhotoAddingTest::cleanup() {
    // The key travels in its header only and never reaches a log line.
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(kKey), qPrintable(line));
    // This runs after every slot, so a slot that causes a request must use kKey as its key.
    for (const auto &request : m_server->requests()) {
        QCOMPARE(request.header("x-goog-api-key"), kKey.toUtf8());
        QVERIFY(!request.target.contains(kKey.toUtf8()));
    }
    m_log.reset();
    // The widgets go first, and settle() lets what they left pending finish while the database,
    // server and registry still exist.
    m_root.reset();
    test::settle();
    // The registry from useRegistry() opened a second database. It has to be closed while the
    // registry can still hand it out, so before the registry is reset.
    if (m_ownDatabase) {
        test::await(m_registry->get<db::PracticeDatabase>()->closeDatabase());
        m_ownDatabase = false;
    }
    // One express slot has closed this database already, in which case this is a second close.
    test::await(m_db->closeDatabase());
    m_db.reset();
    m_server.reset();
    m_registry.reset();
    // The folder goes last, when the databases inside it are closed.
    m_home.reset();
}

// Without a value no row is written at all, which is a case of its own and differs from a row that
// holds 0. The row goes to m_db, so it has no effect on a registry made by useRegistry().
void PhotoAddingTest::setProfile(std::optional<qint64> autoAi, const QString &model) {
    if (!autoAi)
        return;
    db::TherapistProfileCompanion profile;
    profile.isAutoAiEnabled = *autoAi;
    profile.aiModel = model;
    QVERIFY(test::await(db::ProfileRepository(m_db).saveProfile(profile)));
}

// Adds the row only, no file. The default path is the picture that init() wrote, so an analysis of
// this image finds something to read.
qint64 PhotoAddingTest::addImage(const QString &stored) {
    return test::await(db::SessionRepository(m_db).addImage(m_sessionId, stored, fileNameOf(stored)));
}

// The image must exist, as the row is used without a check; nullopt then means that the row holds
// no tags.
std::optional<QString> PhotoAddingTest::tagsOf(qint64 imageId) {
    return test::await(db::SessionRepository(m_db).getImage(imageId))->aiTags;
}

QList<db::ImageItem> PhotoAddingTest::images(qint64 sessionId) {
    return test::await(db::SessionRepository(m_db).getSessionImages(sessionId));
}

// Replaces the registry from init() with one whose DatabaseManager opens the data folder's
// database and can reload it. Sessions made on m_db, m_sessionId among them, are not in that
// database, so callers create their own. Call it before taking services, because the old registry
// is destroyed here.
app::ServiceRegistry &PhotoAddingTest::useRegistry() {
    m_registry.reset();
    m_registry = std::make_unique<app::ServiceRegistry>();
    m_ownDatabase = true;
    app::ServiceRegistry *registry = m_registry.get();
    registry->provide<db::DatabaseManager>([](app::ServiceRegistry &) {
        return security::makeDatabaseManager(realFileSystem(), std::make_shared<test::RecordingDelay>(), fixedNow);
    });
    auto delay = m_delay;
    auto files = m_files;
    auto store = m_store;
    auto *picked = &m_picked;
    // The repositories are the ones the registry holds when this factory runs. An operation that
    // has to outlast a reload must ask the registry again, which is what the services() helper is
    // for.
    registry->provideOnDatabase<PhotoServices>([delay, files, store, picked](app::ServiceRegistry &r) {
        auto s = std::make_shared<PhotoServices>();
        s->sessions = app::Provided<db::SessionRepository>::of(r.get<db::SessionRepository>());
        const db::ProfileRepository profiles = *r.get<db::ProfileRepository>();
        s->profiles = app::Provided<db::ProfileRepository>::of(profiles);
        s->apiKey = [profiles, store] { return ai::AiApiKeyStore::read(profiles, store); };
        s->delay = delay;
        s->files = files;
        s->now = fixedNow;
        app::ServiceRegistry *owner = &r;
        s->pickImage = [owner, picked](QWidget *) { return pickDuringReload(owner, *picked); };
        return s;
    });
    return *registry;
}

// Waits until the camera screen is on top and has left its starting phase, since the slots click
// its buttons straight away. The result is null if something else is still on top when the wait
// runs out, so callers check it first.
CameraCaptureScreen *PhotoAddingTest::cameraOnTop() {
    CameraCaptureScreen *screen = nullptr;
    waitUntil([&] {
        screen = qobject_cast<CameraCaptureScreen *>(m_root->nav()->topContent());
        return screen && screen->phase() != CameraCaptureScreen::Phase::Starting;
    });
    return screen;
}

void PhotoAddingTest::fileNames() {
    QCOMPARE(photoFileName(kSnapshotPrefix, kMs), QStringLiteral("snapshot_1718000000000.jpg"));
    // The number is written without padding, so 5 gives express_5.jpg.
    QCOMPARE(photoFileName(kExpressPrefix, 5), QStringLiteral("express_5.jpg"));
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(kMs);
    QCOMPARE(newPhotoPath(media(), kGalleryPrefix, now), media() + QStringLiteral("/gallery_1718000000000.jpg"));
    // A name in use moves on to the next millisecond rather than replacing a photograph.
    write(media() + QStringLiteral("/gallery_1718000000000.jpg"), "x");
    write(media() + QStringLiteral("/gallery_1718000000001.jpg"), "x");
    // The names ending in 000 and 001 are both taken, so the search has to step twice and stops at
    // 002.
    QCOMPARE(newPhotoPath(media(), kGalleryPrefix, now), media() + QStringLiteral("/gallery_1718000000002.jpg"));
    QCOMPARE(fileNameOf(QStringLiteral("media/snapshot_1.jpg")), QStringLiteral("snapshot_1.jpg"));
    // Backslashes separate folders too, whatever platform the test runs on.
    QCOMPARE(fileNameOf(QStringLiteral("C:\\Users\\t\\media\\a.jpg")), QStringLiteral("a.jpg"));
    QCOMPARE(fileNameOf(QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));
}

void PhotoAddingTest::autoTagAttempts_data() {
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("pageShown");
    QTest::addColumn<QList<int>>("waits");
    QTest::addColumn<QString>("tags"); // "old": the tags from before stay
    QTest::addColumn<QStringList>("log");

    // The image id is unknown while the table is built. arg("%1", "1") fills both places in one
    // pass, so %1 is replaced by itself and survives, while %2 becomes the attempt number; the
    // slot fills in the id later.
    const QString ok = QStringLiteral("AI: Авто-тегирование снимка %1 завершено успешно (попытка %2).");
    const QString failed = QStringLiteral("AI Error (попытка %2): Ошибка автоматического анализа снимка %1: ");
    const QString gaveUp = QStringLiteral("AI: Не удалось проанализировать снимок %1 после 3 попыток.");
    QTest::newRow("first attempt") << QStringList{"ok"} << true << QList<int>{} << QString::fromUtf8(kTags)
                                   << QStringList{ok.arg("%1", "1")};
    // An empty list counts as a success: it replaces the old tags and is not retried.
    QTest::newRow("empty list is a result") << QStringList{"[]"} << true << QList<int>{} << QStringLiteral("[]")
                                            << QStringList{ok.arg("%1", "1")};
    QTest::newRow("two failures then success")
        << QStringList{"500", "503", "ok"} << true << QList<int>{2000, 4000} << QString::fromUtf8(kTags)
        << QStringList{failed.arg("%1", "1"), failed.arg("%1", "2"), ok.arg("%1", "3")};
    // Three attempts are the limit. The waits are 2000 ms after the first failure and 4000 ms
    // after the second; the third is followed by no wait, only by the closing line.
    QTest::newRow("three failures") << QStringList{"500", "500", "429"} << true << QList<int>{2000, 4000}
                                    << QStringLiteral("old")
                                    << QStringList{failed.arg("%1", "1"), failed.arg("%1", "2"), failed.arg("%1", "3"),
                                                   gaveUp};
    // A reply with status 200 but no list in its text is treated like an HTTP error, with the same
    // waits and log lines.
    QTest::newRow("unreadable replies keep the tags")
        << QStringList{"words", "words", "words"} << true << QList<int>{2000, 4000} << QStringLiteral("old")
        << QStringList{failed.arg("%1", "1"), failed.arg("%1", "2"), failed.arg("%1", "3"), gaveUp};
    // Without the page the 500 is still logged and retried after 2000 ms. The successful answer is
    // then neither stored nor logged, so one line remains and the old tags stay.
    QTest::newRow("page gone: failures retried, success dropped")
        << QStringList{"500", "ok"} << false << QList<int>{2000} << QStringLiteral("old")
        << QStringList{failed.arg("%1", "1")};
}

void PhotoAddingTest::autoTagAttempts() {
    QFETCH(QStringList, replies);
    QFETCH(bool, pageShown);
    QFETCH(QList<int>, waits);
    QFETCH(QString, tags);
    QFETCH(QStringList, log);

    const qint64 id = addImage();
    // Old tags are stored first, so that tags left alone can be told from tags that were replaced.
    test::await(db::SessionRepository(m_db).updateImageTags(id, kOldTags));
    for (const QString &reply : replies)
        m_server->enqueue(scripted(reply));
    // The page leaves the stack before tagging begins, so the whole run happens without it.
    if (!pageShown)
        m_root->nav()->pop();

    runTask(autoTagPhoto(target(), *m_registry->get<PhotoServices>(), id, QStringLiteral("media/p.jpg"), kKey,
                         QStringLiteral("gemini-test")));

    // As many requests as scripted replies: no reply is left over and no attempt goes beyond them.
    QCOMPARE(m_server->requestCount(), replies.size());
    QVERIFY(m_server->lastRequest().path().endsWith(QStringLiteral("/models/gemini-test:generateContent")));
    QCOMPARE(m_delay->requested(), waits);
    // Kept tags must match as text, while new ones are compared as parsed JSON, so spacing in the
    // stored text doesn't matter.
    if (tags == QLatin1String("old"))
        QCOMPARE(tagsOf(id), std::optional(kOldTags));
    else
        QCOMPARE(parsed(tagsOf(id)), QJsonDocument::fromJson(tags.toUtf8()).array());

    // Other code may log as well, so only lines with the two tagging prefixes are counted.
    QStringList seen;
    for (const QString &line : m_log->lines()) {
        if (line.startsWith(QStringLiteral("AI: ")) || line.startsWith(QStringLiteral("AI Error")))
            seen << line;
    }
    QCOMPARE(seen.size(), log.size());
    // Only the beginning is compared, because a failure line ends with the error's own text.
    // arg(id) fills the %1 that the table left open.
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(seen[i].startsWith(log[i].arg(id)), qPrintable(seen[i]));
}

void PhotoAddingTest::autoTagWritesToTheReloadedDatabase() {
    app::ServiceRegistry &registry = useRegistry();
    db::SessionRepository sessions = *registry.get<db::SessionRepository>();
    const qint64 session = test::await(sessions.createExpressSession());
    const qint64 id = test::await(sessions.addImage(session, QStringLiteral("media/p.jpg"), QStringLiteral("p.jpg")));
    // The held reply keeps the analysis waiting while the database is replaced. The fallback would
    // answer a second request, so an unwanted retry shows up in the request count.
    m_server->enqueue(scripted("ok").heldBack());
    m_server->setFallback(scripted("ok"));

    auto done = std::make_shared<bool>(false);
    // The lambda is a coroutine and captures nothing: it is gone at the end of this statement,
    // while its parameters live on in the coroutine. The shared flag likewise stays valid if a
    // failed check leaves the slot early.
    [](QCoro::Task<> task, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(task);
        *flag = true;
    }(autoTagPhoto(target(), *registry.get<PhotoServices>(), id, QStringLiteral("media/p.jpg"), kKey,
                                                       QStringLiteral("gemini-test")),
                                                       done);
    QVERIFY(waitUntil([&] { return m_server->requestCount() == 1; }));
    // A sync's reload while the analysis waits: the handle it started with is closed.
    runTask(registry.get<db::DatabaseManager>()->reloadDatabase());
    // Makes sure the reload really fell inside the analysis and not after it.
    QVERIFY(!*done);
    m_server->releaseHeld();
    QVERIFY(waitUntil([&] { return *done; }));

    // The answer reached the new database without asking the model a second time.
    QCOMPARE(m_server->requestCount(), 1);
    // The repository is asked for again, because the copy in sessions dates from before the
    // reload.
    const auto row = test::await(registry.get<db::SessionRepository>()->getImage(id));
    QCOMPARE(parsed(row->aiTags), QJsonDocument::fromJson(kTags).array());
    QVERIFY(m_log->anyStartsWith(QStringLiteral("AI: Авто-тегирование снимка %1 завершено успешно (попытка 1)").arg(id)));
}

void PhotoAddingTest::importDuringAReloadAddsToTheNewDatabase() {
    app::ServiceRegistry &registry = useRegistry();
    const qint64 session = test::await(registry.get<db::SessionRepository>()->createExpressSession());
    // The picker set up by useRegistry() reloads the database before it answers with this path.
    m_picked = media() + QStringLiteral("/p.jpg");
    // The target is put together by hand, since target() would carry m_sessionId, which belongs to
    // the other database.
    runTask(importPhotoFromGallery({m_page, session, services()}));
    QCOMPARE(lastBar()->text, kGalleryImportedText);
    QCOMPARE(test::await(registry.get<db::SessionRepository>()->getSessionImages(session)).size(), 1);
}

void PhotoAddingTest::importCopiesThePictureByteForByte() {
    const QByteArray png = test::pictureBytes("PNG");
    const QString source = m_home->path() + QStringLiteral("/Выбранный снимок.png");
    write(source, png);
    m_picked = source;
    runTask(importPhotoFromGallery(target()));

    // The name ends in .jpg although the bytes are PNG: the picture is copied as it is, not
    // encoded again, and the extension doesn't follow the source.
    QCOMPARE(readAll(media() + QStringLiteral("/gallery_1718000000000.jpg")), png);
    QCOMPARE(readAll(source), png);
    const auto rows = images(m_sessionId);
    QCOMPARE(rows.size(), 1);
    // The row holds the path from the media folder on and the new name; the name of the picked
    // file is not kept.
    QCOMPARE(rows[0].filePath, QStringLiteral("media/gallery_1718000000000.jpg"));
    QCOMPARE(rows[0].originalFilename, QStringLiteral("gallery_1718000000000.jpg"));
    QCOMPARE(rows[0].aiTags, std::nullopt);
    QCOMPARE(lastBar()->text, QStringLiteral("Снимок успешно загружен из галереи"));
    QCOMPARE(lastBar()->color, QColor(6, 214, 160));
    QCOMPARE(lastBar()->durationMs, 4000);
    // With no profile and no key stored, the import sends nothing for analysis.
    QCOMPARE(m_server->requestCount(), 0);
}

void PhotoAddingTest::importTwiceKeepsBothPictures() {
    const QString source = m_home->path() + QStringLiteral("/tray.jpg");
    write(source, test::pictureBytes("JPG"));
    m_picked = source;
    runTask(importPhotoFromGallery(target()));
    // The clock stands still, so this import asks for the name already in use and moves on to the
    // next millisecond, 001.
    runTask(importPhotoFromGallery(target()));
    const auto rows = images(m_sessionId);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].filePath, QStringLiteral("media/gallery_1718000000000.jpg"));
    QCOMPARE(rows[1].filePath, QStringLiteral("media/gallery_1718000000001.jpg"));
    QCOMPARE(readAll(media() + QStringLiteral("/gallery_1718000000001.jpg")), readAll(source));
}

// The picked file may be open to everyone; its copy among the client's photographs is not.
void PhotoAddingTest::importedPictureIsOwnerOnly() {
    // The source's permissions depend on the umask, so it is set here; the 0644 check below
    // confirms the starting point.
    test::useUsualUmask();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    const QString source = m_home->path() + QStringLiteral("/tray.jpg");
    write(source, encodeJpeg(picture));
    QCOMPARE(test::permissionBits(source), QStringLiteral("0644"));
    m_picked = source;
    runTask(importPhotoFromGallery(target()));
    QCOMPARE(lastBar()->text, QStringLiteral("Снимок успешно загружен из галереи"));
    // 0600 lets the owner alone read and write. A copy that took over the source's 0644 would fail
    // here.
    QCOMPARE(test::permissionBits(media() + QStringLiteral("/gallery_1718000000000.jpg")), QStringLiteral("0600"));
}

void PhotoAddingTest::autoAnalysisSwitch_data() {
    QTest::addColumn<std::optional<qint64>>("autoAi"); // none: no profile row
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("tagged");
    QTest::newRow("on with a key") << std::optional<qint64>(1) << kKey << true;
    QTest::newRow("on without a key") << std::optional<qint64>(1) << QString() << false;
    QTest::newRow("on with a blank key") << std::optional<qint64>(1) << QStringLiteral("  ") << false;
    QTest::newRow("off") << std::optional<qint64>(0) << kKey << false;
    // Only the value 1 turns the analysis on; other non-zero numbers don't.
    QTest::newRow("not exactly 1") << std::optional<qint64>(2) << kKey << false;
    QTest::newRow("no profile row") << std::optional<qint64>() << kKey << false;
}

void PhotoAddingTest::autoAnalysisSwitch() {
    QFETCH(std::optional<qint64>, autoAi);
    QFETCH(QString, key);
    QFETCH(bool, tagged);
    setProfile(autoAi);
    // A null key leaves the store empty. The blank key is not null, so it is stored, and the
    // import itself has to treat it as no key.
    if (!key.isNull())
        m_store->put(ai::AiApiKeyStore::kStoreKey, key);
    // Queued for the rows without tagging too, so that an unwanted request would succeed and leave
    // tags for the checks below to find.
    m_server->enqueue(scripted("ok"));
    m_picked = media() + QStringLiteral("/p.jpg");

    runTask(importPhotoFromGallery(target()));
    QCOMPARE(lastBar()->text, QStringLiteral("Снимок успешно загружен из галереи"));
    const qint64 id = images(m_sessionId).value(0).id;
    if (tagged) {
        // Tagging may still be running when the import has returned, so the tags are polled for.
        QVERIFY(waitUntil([&] { return tagsOf(id).has_value(); }));
        QCOMPARE(parsed(tagsOf(id)), QJsonDocument::fromJson(kTags).array());
        QVERIFY(m_server->lastRequest().path().contains(QStringLiteral("gemini-test")));
    } else {
        // Something that must not happen can't be waited for; 200 ms give a wrongly started
        // request time to show.
        QTest::qWait(200);
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(tagsOf(id), std::nullopt);
    }
}

void PhotoAddingTest::importRefusesWhatIsNoPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Each sample's name serves as row label and as file name, and a sample added to the shared
    // list is tested here without further change.
    for (const auto &[name, bytes] : test::nonPictures())
        QTest::newRow(qPrintable(name)) << name << bytes;
}

void PhotoAddingTest::importRefusesWhatIsNoPicture() {
    // A file that does not decode would show as a missing picture: it is not taken at all.
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString source = m_home->path() + QLatin1Char('/') + name;
    write(source, bytes);
    m_picked = source;
    runTask(importPhotoFromGallery(target()));
    QCOMPARE(lastBar()->text, QStringLiteral("Ошибка загрузки снимка: файл «") + name +
                                  QStringLiteral("» не читается как изображение"));
    QVERIFY(images(m_sessionId).isEmpty());
    // No partial copy may stay behind. The p.jpg from init() doesn't match the pattern, so an
    // empty list is the right answer.
    QCOMPARE(QDir(media()).entryList({QStringLiteral("gallery_*")}, QDir::Files), QStringList());
}

void PhotoAddingTest::importCancelledShowsNothing() {
    // init() left m_picked empty, so the picker answers as if it had been cancelled.
    runTask(importPhotoFromGallery(target()));
    QVERIFY(images(m_sessionId).isEmpty());
    QVERIFY(!lastBar());
}

void PhotoAddingTest::pickerAnswersFromTheFileDialog() {
    // The outer optional tells whether the picker has answered, the inner one holds the answer. An
    // empty outer means the dialog is still open; a filled outer with an empty inner means that
    // nothing was chosen.
    auto picked = std::make_shared<std::optional<std::optional<QString>>>();
    // Called without waiting for its end, so the slot can work the dialog meanwhile; the answer
    // arrives through the shared pointer.
    auto pick = [](QWidget *from, std::shared_ptr<std::optional<std::optional<QString>>> out) -> QCoro::Task<> {
        *out = co_await pickTrayImage(from);
    };
    // Looks the dialog up afresh each time and counts a hidden one as none.
    auto shown = [this]() -> QFileDialog * {
        QWidget *top = m_root->nav()->topContent();
        auto *d = top ? top->findChild<QFileDialog *>() : nullptr;
        return d && d->isVisible() ? d : nullptr;
    };
    auto dialog = [&] {
        waitUntil([&] { return shown() != nullptr; });
        return shown();
    };

    // Chosen, cancelled, and the asking page closed while the dialog is open.
    const QString file = media() + QStringLiteral("/p.jpg");
    pick(m_page, picked);
    QFileDialog *d = dialog();
    QVERIFY(d);
    QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
    QVERIFY(d->nameFilters().first().contains(QStringLiteral("*.jpg")));
    d->selectFile(file);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
    QVERIFY(waitUntil([&] { return picked->has_value(); }));
    QCOMPARE(**picked, std::optional(file));

    picked->reset();
    pick(m_page, picked);
    QVERIFY((d = dialog()));
    d->reject();
    QVERIFY(waitUntil([&] { return picked->has_value(); }));
    QCOMPARE(**picked, std::nullopt);

    picked->reset();
    pick(m_page, picked);
    QVERIFY(dialog());
    // Nobody chooses or cancels here, yet the picker must still answer, with nullopt, instead of
    // waiting forever for a dialog that went with its page.
    m_root->nav()->close(m_page);
    test::settle(); // the closed page is deleted
    QVERIFY(waitUntil([&] { return picked->has_value(); }));
    QCOMPARE(**picked, std::nullopt);
    QVERIFY(!shown());
}

void PhotoAddingTest::importCopyFailureIsReported() {
    setProfile(1);
    m_store->put(ai::AiApiKeyStore::kStoreKey, kKey);
    m_picked = media() + QStringLiteral("/p.jpg");
    // Only the next copy fails. Analysis is switched on and a key is stored, so zero requests at
    // the end show that a failed import never gets as far as tagging.
    m_files->failNext(test::FaultyFileSystem::Op::Copy, 1);
    runTask(importPhotoFromGallery(target()));
    QVERIFY(images(m_sessionId).isEmpty());
    QVERIFY2(lastBar()->text.startsWith(QStringLiteral("Ошибка загрузки снимка: Exception: Injected copy failure 1")),
             qPrintable(lastBar()->text));
    // A failure shows in the neutral colour, not in the green of a successful import.
    QCOMPARE(lastBar()->color, QColor(app::BarColors::neutral));
    QCOMPARE(lastBar()->durationMs, 4000);
    QCOMPARE(m_server->requestCount(), 0);
}

void PhotoAddingTest::cameraPhotoIsAddedAndTagged() {
    setProfile(1);
    m_store->put(ai::AiApiKeyStore::kStoreKey, kKey);
    m_server->enqueue(scripted("ok"));
    bool done = false;
    // Waiting for the flow here would block, since only the click below can finish it. It is
    // started on its own and reports its end through the flag.
    [](SessionPhotoTarget t, bool *flag) -> QCoro::Task<> {
        co_await addPhotoFromCamera(t);
        *flag = true;
    }(target(), &done);

    CameraCaptureScreen *camera = cameraOnTop();
    QVERIFY(camera);
    // The prefix becomes the start of the stored file name, checked further down.
    QCOMPARE(camera->prefix(), QStringLiteral("snapshot"));
    QCOMPARE(camera->title(), QStringLiteral("Снимок поля"));
    QTest::mouseClick(camera->shutterButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return done; }));

    const auto rows = images(m_sessionId);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].filePath, QStringLiteral("media/snapshot_1718000000000.jpg"));
    QCOMPARE(rows[0].originalFilename, QStringLiteral("snapshot_1718000000000.jpg"));
    QCOMPARE(lastBar()->text, QStringLiteral("Снимок успешно сохранен в ленту"));
    QCOMPARE(lastBar()->color, QColor(6, 214, 160));
    // The flow ends once the photograph is stored; its tags may come later and are polled for.
    QVERIFY(waitUntil([&] { return tagsOf(rows[0].id).has_value(); }));
    // The simulated photograph is a real picture, so the analysis sent a JPEG.
    QVERIFY(m_server->lastRequest().body.contains("/9j/"));
}

void PhotoAddingTest::cameraClosedAddsNothing() {
    bool done = false;
    [](SessionPhotoTarget t, bool *flag) -> QCoro::Task<> {
        co_await addPhotoFromCamera(t);
        *flag = true;
    }(target(), &done);
    CameraCaptureScreen *camera = cameraOnTop();
    QVERIFY(camera);
    QTest::mouseClick(camera->closeButton(), Qt::LeftButton);
    // Closing the camera has to end the flow by itself, with no photograph and, as with a
    // cancelled picker, no message.
    QVERIFY(waitUntil([&] { return done; }));
    QVERIFY(images(m_sessionId).isEmpty());
    QVERIFY(!lastBar());
}

void PhotoAddingTest::expressSessionTakesItsFirstPhoto() {
    // Automatic analysis is on, but the express start never tags.
    setProfile(1);
    m_store->put(ai::AiApiKeyStore::kStoreKey, kKey);
    QList<qint64> opened;
    // Records the session id where the application would open the session's page.
    m_registry->entries<app::ShellHooks>().openSessionWorkspace = [&](QWidget *, qint64 id) { opened << id; };

    auto *sheetContent = new QWidget;
    // The express start is given a widget inside the sheet, not the sheet itself, and must find
    // the sheet to close from there.
    auto *tile = new QWidget(sheetContent);
    collect(m_root->nav()->showSheet(sheetContent));
    QCOMPARE(m_root->nav()->kindAt(m_root->nav()->depth() - 1), app::RouteKind::Sheet);
    startExpressSession(tile, services(), shellHooks());

    CameraCaptureScreen *camera = cameraOnTop();
    QVERIFY(camera);
    QCOMPARE(camera->prefix(), QStringLiteral("express"));
    QCOMPARE(camera->title(), QStringLiteral("Экспресс-снимок"));
    // The sheet closed; the page below it stays.
    QCOMPARE(m_root->nav()->depth(), 3);
    QCOMPARE(m_root->nav()->contentAt(1), m_page.data());
    QTest::mouseClick(camera->shutterButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !opened.isEmpty(); }));

    QCOMPARE(opened.size(), 1);
    const auto session = test::await(db::SessionRepository(m_db).getSession(opened[0]));
    // The photograph went to a newly created session and not to the one from init().
    QVERIFY(session && session->id != m_sessionId);
    QCOMPARE(session->status, QStringLiteral("COMPLETED"));
    // The expected date is worked out in local time from the same clock value, so it holds in
    // whatever time zone the test runs.
    QCOMPARE(session->sessionDate, QDateTime::fromMSecsSinceEpoch(kMs).toString(QStringLiteral("yyyy-MM-dd")));
    const auto rows = images(session->id);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].filePath, QStringLiteral("media/express_1718000000000.jpg"));
    QCOMPARE(rows[0].originalFilename, QStringLiteral("express_1718000000000.jpg"));
    // The same pause as for an import without tagging, so that a late request would still be
    // caught.
    QTest::qWait(200);
    QCOMPARE(m_server->requestCount(), 0);
    QCOMPARE(tagsOf(rows[0].id), std::nullopt);
}

void PhotoAddingTest::expressSessionWithoutPageOrPhoto() {
    // Without the session page: a message says so, the photograph is kept.
    startExpressSession(m_page, services(), shellHooks());
    CameraCaptureScreen *camera = cameraOnTop();
    QVERIFY(camera);
    QCOMPARE(m_root->nav()->contentAt(1), m_page.data()); // not a sheet: nothing else closed
    QTest::mouseClick(camera->shutterButton(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return lastBar().has_value(); }));
    QCOMPARE(lastBar()->text, kSessionPageMissingText);
    // With no hook set, the new session's id is not reported, so the whole table is counted.
    QCOMPARE(test::await(m_db->run([](db::SqlExecutor &ex) {
                 return ex.select(QStringLiteral("SELECT COUNT(*) FROM images")).first().at(0).intValue();
             })),
             qint64(1));

    // Closing the camera: the session stays without a photograph and nothing is opened.
    QList<qint64> opened;
    // Set only now, because the first part needs the hook to be absent.
    m_registry->entries<app::ShellHooks>().openSessionWorkspace = [&](QWidget *, qint64 id) { opened << id; };
    startExpressSession(m_page, services(), shellHooks());
    camera = cameraOnTop();
    QVERIFY(camera);
    QTest::mouseClick(camera->closeButton(), Qt::LeftButton);
    QTest::qWait(200);
    QVERIFY(opened.isEmpty());
    const auto counts = test::await(m_db->run([](db::SqlExecutor &ex) {
        const auto row = ex.select(QStringLiteral("SELECT (SELECT COUNT(*) FROM sessions), (SELECT COUNT(*) FROM images)"))
                             .first();
        return std::pair(row.at(0).intValue(), row.at(1).intValue());
    }));
    // Three sessions are the one from init() and one from each express start. The single image
    // comes from the first start; the second was closed without one.
    QCOMPARE(counts, std::pair(qint64(3), qint64(1)));

    // A failure ends the flow with one log line and no message.
    const qsizetype bars = m_root->root.messageBars()->history().size();
    // With the database closed, the next start fails when it tries to create its session.
    test::await(m_db->closeDatabase());
    startExpressSession(m_page, services(), shellHooks());
    QVERIFY(waitUntil([&] { return m_log->anyStartsWith(QStringLiteral("Express session: ")); }));
    test::settle();
    // The count is compared with the one taken before, since the first part has already shown a
    // message.
    QCOMPARE(m_root->root.messageBars()->history().size(), bars);
    QCOMPARE(m_root->nav()->topContent(), m_page.data());
}

void PhotoAddingTest::installedPartsUseTheRegistry() {
    // A separate registry, because this slot checks the wiring that installPhotoParts() does
    // itself; only the secure store is replaced, by the one in memory.
    app::ServiceRegistry registry;
    registry.provide<security::SecureStore>([store = m_store](app::ServiceRegistry &) { return store; });
    installPhotoParts(registry);
    QVERIFY(registry.entries<app::ShellHooks>().startExpressSession);

    PhotoServices services = *registry.get<PhotoServices>();
    // Stored after the services were fetched and still found, so the key is read at the time of
    // the call.
    m_store->put(ai::AiApiKeyStore::kStoreKey, kKey);
    QCOMPARE(runTask(services.apiKey()), std::optional(kKey));
    // The repositories work on the registry's database, in the data folder.
    const qint64 id = test::await(services.sessions->createExpressSession());
    // A session created through the services is found through the registry's own repository, so
    // both work on one database.
    QCOMPARE(test::await(registry.get<db::SessionRepository>()->getSession(id))->id, id);
    QVERIFY(QFile::exists(m_home->documents() + QStringLiteral("/TiderestZizoz/sand_therapy.db")));
    QVERIFY(services.delay && services.files && services.pickImage);
    // cleanup() doesn't know this local registry, so its database is closed here, before the
    // registry leaves scope.
    test::await(registry.get<db::PracticeDatabase>()->closeDatabase());
}

// Needs the full application object, since the slots show widgets and click on them.
QTEST_MAIN(PhotoAddingTest)
#include "tst_photoadding.moc"
