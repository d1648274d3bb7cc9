// The services without a window: this program links the database, AI, schedule, sync and reports
// services and no QtWidgets (the build's check of the target graph makes sure), and runs a
// reminder pass and a PDF album on a practice in a temporary home through the registry.

#include "ai/taglist.h"
#include "shell/serviceinstalls.h"
#include "app/serviceregistry.h"
#include "database/datafolder.h"
#include "database/mediapaths.h"
#include "memorysecurestore.h"
#include "reports/pdfalbumservice.h"
#include "security/securestore.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoroFuture>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

using namespace tz;
using tz::test::await;
using tz::test::runTask;

namespace {
// Handed to the sync service as its second argument; it answers false without awaiting anything,
// so its answer does not depend on the machine's network.
QCoro::Task<bool> offline() { co_return false; }
} // namespace

class HeadlessServicesTest : public QObject {
    Q_OBJECT
private slots:
    void reminderPassAndAlbum() {
        // QTEST_MAIN picks the application class from the Qt modules the program is built with.
        // The class is asked for by name, so the check itself needs nothing from QtWidgets.
        QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance())->inherits("QApplication"));
        // Declared before the registry: locals are destroyed in reverse order, so the temporary
        // home is still there while the registry goes away.
        test::TempHome home;
        app::ServiceRegistry registry;
        shell::installScheduleServices(registry);
        shell::installSyncServices(registry, [] {
            return std::make_shared<sync::SyncService>(std::make_shared<test::MemorySecureStore>(), &offline);
        });

        const auto clients = registry.get<db::ClientRepository>();
        const qint64 clientId = await(clients->createClient({.fullName = QStringLiteral("Анна Петрова")}));
        // Counted from today, so the planned session lies ahead on whatever day the test runs; the
        // completed one below has a fixed date in the past.
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        const qint64 planned = await(registry.get<db::ScheduleRepository>()->addClientSession(
            {.clientId = clientId, .sessionDate = tomorrow, .startTime = QStringLiteral("12:00"),
             .status = QStringLiteral("PLANNED")}));
        const qint64 held = await(registry.get<db::ScheduleRepository>()->addClientSession(
            {.clientId = clientId, .sessionDate = QStringLiteral("2024-03-01"), .startTime = QStringLiteral("10:00"),
             .status = QStringLiteral("COMPLETED")}));
        QImage tray(400, 300, QImage::Format_RGB32);
        tray.fill(QColor(200, 170, 120));
        // The picture goes into the media folder because the database row gets a path derived from
        // this one, and the album is made from that row.
        const QString file = db::getMediaDirectory() + QStringLiteral("/tray.jpg");
        QVERIFY(tray.save(file, "JPG"));
        const auto sessions = registry.get<db::SessionRepository>();
        const qint64 imageId = await(sessions->addImage(held, db::toStoredImagePath(file), QStringLiteral("tray.jpg")));
        await(sessions->updateImageTags(imageId, QStringLiteral(R"([{"name":"Дом","cat":"Здания"}])")));

        runTask(shell::rescheduleSessionReminders(registry));
        const auto notifications = registry.get<schedule::NotificationService>();
        // Exactly one key: the completed session must not get a reminder, and the planned one is
        // found under its session id.
        QCOMPARE(notifications->scheduledReminders().keys(), QList<qint64>{planned});
        QVERIFY(notifications->scheduledReminders().value(planned).text.contains(QStringLiteral("Анна Петрова")));

        const std::optional<db::Client> client = await(clients->getClient(clientId));
        const std::optional<db::TherapistProfileData> profile = await(registry.get<db::ProfileRepository>()->getProfile());
        const std::optional<db::Session> session = await(sessions->getSession(held));
        const QList<db::ImageItem> photos = await(sessions->getSessionImages(held));
        // All three are dereferenced for the album below; QVERIFY leaves the test here if one of
        // them is empty.
        QVERIFY(client && profile && session);
        QCOMPARE(ai::readTagList(photos.value(0).aiTags).elements.size(), 1);
        const reports::GeneratedAlbum album =
            runTask(reports::PdfAlbumService().generateAlbum(false, *client, *profile, {{*session, photos}}));
        // The held session has one photograph, whose file was written above, so nothing may be
        // missing from the album.
        QCOMPARE(album.leftOut, 0);
        QFile pdf(album.path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(pdf.size() > 10000); // the fonts and the photograph are in it

        // The sync service works on the registry's database.
        QCOMPARE(registry.get<sync::SyncService>()->database(), registry.get<db::PracticeDatabase>());
        // Awaited here, so the closing has ended before the temporary home is removed.
        await(registry.get<db::PracticeDatabase>()->closeDatabase());
    }
};

QTEST_MAIN(HeadlessServicesTest)
#include "tst_headlessservices.moc"
