/*
 * Checks how the sync service repairs photograph paths stored in the database, against real files
 * and a real database under a temporary home. Both tests create that home first, then the database
 * with a client and a session, then image rows, and only then give the database to a service whose
 * settings have loaded. The first test compares rows, timestamps, the media folder and the log
 * after a full repair; the second destroys the service while the repair is still waiting for its
 * read.
 */
#include "database/datafolder.h"
#include "memorysecurestore.h"
#include "repofixture.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QDir>
#include <QSemaphore>
#include <QTest>

using namespace tz::db;
using namespace tz::sync;
using tz::test::await;
using tz::test::runTask;

namespace {

QCoro::Task<bool> online() { co_return true; }

void writeFile(const QString &path, const QByteArray &bytes) {
    // Opening a file for writing does not create missing folders, so media has to be made here
    // first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Gives empty bytes when the file cannot be opened, so a missing file fails a comparison with
// non-empty text.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fixed stamp for seeded rows: a row whose updatedAt still equals it was not rewritten.
const QString kOld = QStringLiteral("2026-01-01T00:00:00.000");

// The database of the data folder with one client and one session, for photograph rows.
struct SessionDatabase {
    std::shared_ptr<PracticeDatabase> database;
    qint64 session = 0;
};
// Needs the temporary home to exist already, because the database location is taken from
// getAppDirectory().
SessionDatabase openWithSession() {
    const QString file = DatabaseFiles::in(getAppDirectory()).database;
    auto database = PracticeDatabase::onWorker([file] { return file; });
    const qint64 client = tz::test::seedClient(*database, QStringLiteral("Анна"), {.stamp = kOld});
    const qint64 session = tz::test::seedSession(
        *database, client, {.date = QStringLiteral("2026-01-01"), .status = QStringLiteral("PLANNED"), .stamp = kOld});
    return {database, session};
}

} // namespace

class ImagePathsTest : public QObject {
    Q_OBJECT

private slots:
    // Stored paths that are not relative get their relative form; what cannot be repaired safely
    // stays as it was. A file outside the data folder is never read or copied (a database from
    // elsewhere could name any picture of the user's).
    void repairTable() {
        tz::test::TempHome home;
        const QString data = getAppDirectory();
        const QString media = data + QStringLiteral("/media");
        QTemporaryDir outside;
        writeFile(outside.filePath(QStringLiteral("outside.PNG")), "outside picture");
        writeFile(outside.filePath(QStringLiteral("taken.jpg")), "another picture");
        writeFile(outside.filePath(QStringLiteral("letter.txt")), "not a picture");
        writeFile(media + QStringLiteral("/taken.jpg"), "already here");
        writeFile(media + QStringLiteral("/other.jpg"), "arrived by name");

        const auto [database, session] = openWithSession();
        const QString old = kOld;

        // Only the folder part is upper-cased: a data folder /tmp/x gives \TMP\X\media\a.jpg. The
        // match must therefore ignore both case and separator style, while the result keeps the
        // lower-case media/a.jpg.
        QString windowsForm = data.toUpper() + QStringLiteral("/media/a.jpg");
        windowsForm.replace(QLatin1Char('/'), QLatin1Char('\\'));
        struct Case {
            QString path;
            QString expected;
        };
        // Only the first and fifth rows change. No a.jpg exists on disk, so the first is repaired
        // from its text alone; the fifth is found in media by its file name. taken.jpg exists both
        // outside and in media with different bytes, and its row keeps the outside path. The last
        // two guard against "..": one starts inside the data folder but climbs out of it, the
        // other has ".." where a file name would be.
        const QList<Case> cases{
            {windowsForm, QStringLiteral("media/a.jpg")},
            {outside.filePath(QStringLiteral("outside.PNG")), outside.filePath(QStringLiteral("outside.PNG"))},
            {outside.filePath(QStringLiteral("taken.jpg")), outside.filePath(QStringLiteral("taken.jpg"))},
            {outside.filePath(QStringLiteral("letter.txt")), outside.filePath(QStringLiteral("letter.txt"))},
            {QStringLiteral("C:\\Users\\other\\Documents\\TiderestZizoz\\media\\other.jpg"), QStringLiteral("media/other.jpg")},
            {QStringLiteral("C:\\Users\\other\\missing.jpg"), QStringLiteral("C:\\Users\\other\\missing.jpg")},
            {QStringLiteral("media/relative.jpg"), QStringLiteral("media/relative.jpg")},
            {data + QStringLiteral("/media/../../escape.jpg"), data + QStringLiteral("/media/../../escape.jpg")},
            {QStringLiteral("C:\\x\\.."), QStringLiteral("C:\\x\\..")},
        };
        QList<qint64> ids;
        for (const Case &c : cases)
            ids << tz::test::seedImage(*database, session, c.path, QStringLiteral("p.jpg"), old);

        SyncService service(std::make_shared<tz::test::MemorySecureStore>(), online);
        runTask(service.waitForSettings());
        service.setDatabase(database);
        runTask(service.repairImagePaths());

        const QList<ImageItem> rows = await(database->readAllRows<ImageItem>());
        QCOMPARE(rows.size(), cases.size());
        for (int i = 0; i < cases.size(); ++i) {
            QCOMPARE(rows.at(i).id, ids.at(i));
            QCOMPARE(rows.at(i).filePath, cases.at(i).expected);
            // Both sides must agree: a repaired row gets a new updatedAt, an untouched one keeps
            // the old stamp.
            QCOMPARE(rows.at(i).updatedAt == old, cases.at(i).expected == cases.at(i).path);
        }
        // The same two files as before the repair, so none of the outside files was copied in.
        QCOMPARE(QDir(media).entryList(QDir::Files, QDir::Name), (QStringList{"other.jpg", "taken.jpg"}));
        QCOMPARE(bytesOf(media + QStringLiteral("/taken.jpg")), QByteArray("already here"));
        const QStringList log = service.syncLogLines();
        QVERIFY(log.join('\n').contains(QStringLiteral("Исправление локального пути (в doc): %1 -> media/a.jpg").arg(ids.at(0))));
        QVERIFY(!log.join('\n').contains(QStringLiteral("Копирование внешнего файла")));
        QVERIFY(log.join('\n').contains(
            QStringLiteral("Файл найден в media. Восстановление пути в БД: %1 -> media/other.jpg").arg(ids.at(4))));
        await(database->closeDatabase());
    }

    // A service that goes while the rows are read ends the repair there, touching nothing.
    void serviceGoneDuringTheRead() {
        tz::test::TempHome home;
        const auto [database, session] = openWithSession();
        const QString absolute = getAppDirectory() + QStringLiteral("/media/a.jpg");
        tz::test::seedImage(*database, session, absolute, QStringLiteral("a.jpg"), kOld);

        auto service = std::make_unique<SyncService>(std::make_shared<tz::test::MemorySecureStore>(), online);
        runTask(service->waitForSettings());
        service->setDatabase(database);
        // The worker holds the read back until the service is gone.
        QSemaphore gate;
        // The semaphore starts at zero, so this job blocks the worker and the repair's read has to
        // queue behind it.
        QFuture<void> holding = database->run([&gate](SqlExecutor &) { gate.acquire(); });
        // A QCoro task starts running at once, so the repair has already reached its wait when the
        // service is destroyed on the next line.
        QCoro::Task<void> repairing = service->repairImagePaths();
        service.reset();
        // Must come before the waits below, which would otherwise never end with the worker still
        // blocked.
        gate.release();
        runTask(std::move(repairing));
        await(holding);
        // The first test shows that a path inside the data folder is normally shortened to
        // media/a.jpg, so the absolute form proves that the repair stopped. With no rows, value(0)
        // gives a default item and the comparison fails instead of reading out of range.
        QCOMPARE(await(database->readAllRows<ImageItem>()).value(0).filePath, absolute);
        await(database->closeDatabase());
    }
};

QTEST_GUILESS_MAIN(ImagePathsTest)
#include "tst_imagepaths.moc"
