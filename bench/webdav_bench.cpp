// The WebDAV client against the Apache peer on loopback (tests/support/davpeer.sh):
//   - a PROPFIND listing of 5,000 photographs: the whole call and the parse of its answer;
//   - a 20 MB database snapshot uploaded by the client and by `curl -T`, side by side;
//   - 2,000 photographs of 20 KB uploaded by the client one at a time and four at a time, and by
//     one `curl` over one kept-alive connection, with the requests each made.
//
//   webdav_bench [photos] [megabytes] [photos to upload]

#include "benchpeer.h"

#include "backup/backups.h"
#include "database/datafolder.h"
#include "sync/syncmanifest.h"
#include "sync/webdavclient.h"
#include "taskwait.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <exception>

using namespace tz;
using tz::test::runTask;

namespace {

// The list is taken by value, so sorting leaves the caller's samples in measured order. Index size
// / 2 is the exact middle of an odd count: five samples give the third smallest. An even count
// would give the upper of the two middle values, and an empty list has no element to return, so
// callers must pass at least one sample.
double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv) {
    // The clients and processes below need an event loop, and runTask waits on their coroutines
    // through it, so the application object has to exist first.
    QCoreApplication app(argc, argv);
    const int photos = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 20;
    const int uploads = argc > 3 ? std::atoi(argv[3]) : 2000;

    BenchPeer peer;
    if (!peer.started()) {
        std::fprintf(stderr, "the Apache peer did not start\n");
        return 1;
    }
    const QString origin = peer.origin();
    const QString user = peer.value(QStringLiteral("user")), password = peer.value(QStringLiteral("password"));
    int status = 0;
    // The stages run one after another, so no two measurements compete for the machine. An
    // exception from one of them skips the rest and ends in the catch at the bottom, which turns
    // it into exit status 1.
    try {
        auto client = std::make_shared<sync::WebDavClient>(origin + QStringLiteral("/basic/bench/"), user, password);
        // The bench client's base address is a folder that does not exist yet, so a second client,
        // rooted one level higher, creates it. WebDAV refuses to create a folder whose parent is
        // missing, which fixes the order here: bench, then the cloud folder, then its media
        // folder.
        auto root = std::make_shared<sync::WebDavClient>(origin + QStringLiteral("/basic/"), user, password);
        runTask(root->createFolder(QStringLiteral("/bench")));
        runTask(client->createFolder(sync::kCloudFolder));
        runTask(client->createFolder(sync::kCloudMediaFolder));

        // 5,000 photographs straight into the served folder (readable for the server's user).
        const QString media = peer.value(QStringLiteral("root")) + QStringLiteral("/basic/bench/tiderest_zizoz/media");
        // Writing to disk spares one upload per entry. The Cyrillic letters and the space make the
        // server percent-encode the names, so the parse includes decoding work. The number is
        // padded to five digits: i = 7 gives снимок_00007 сессия.jpg.
        for (int i = 0; i < photos; ++i) {
            QFile f(QStringLiteral("%1/снимок_%2 сессия.jpg").arg(media).arg(i, 5, 10, QLatin1Char('0')));
            f.open(QIODevice::WriteOnly);
            f.write("jpeg");
        }
        QList<double> listing;
        qsizetype entries = 0;
        // Nanoseconds divided by 1e6 give fractional milliseconds. The count from the last run
        // stays in entries and is compared later with what curl's answer parses to.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            entries = runTask(client->listFolder(sync::kCloudMediaFolder)).size();
            listing << t.nsecsElapsed() / 1e6;
        }
        // The same request by curl: what the server and the transfer alone take.
        QByteArray body;
        QList<double> curlListing;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            // The clock starts before the process does, so curl's figure includes its own
            // start-up. The body of the last run is kept as input for the parsing stage.
            t.start();
            QProcess curl;
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-u"), user + QLatin1Char(':') + password, QStringLiteral("-X"),
                        QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/xml; charset=utf-8"), QStringLiteral("--data-binary"),
                        QString::fromLatin1(sync::kPropfindRequestBody),
                        client->urlOf(sync::kCloudMediaFolder + QLatin1Char('/')).toString(QUrl::FullyEncoded)});
            curl.waitForFinished(60000);
            body = curl.readAllStandardOutput();
            curlListing << t.nsecsElapsed() / 1e6;
        }
        const QUrl folderUrl = client->urlOf(sync::kCloudMediaFolder + QLatin1Char('/'));
        QList<double> parsing;
        // These runs work on bytes already in memory, so no network time enters. The count must
        // equal the client's own; otherwise the timings would describe different answers, and the
        // bench stops.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            const auto parsed = sync::parseFolderListing(body, client->serverUrl(), folderUrl);
            parsing << t.nsecsElapsed() / 1e6;
            if (parsed.size() != entries)
                throw std::runtime_error("curl's listing differs");
        }
        std::printf("PROPFIND of %lld entries: whole call median %.1f ms (min %.1f); the same request by curl median %.1f ms; "
                    "parse of the answer (%.1f MB) median %.1f ms\n",
                    static_cast<long long>(entries), median(listing), *std::min_element(listing.begin(), listing.end()),
                    median(curlListing), body.size() / 1e6, median(parsing));

        // A database of about `megabytes` MB and its snapshot.
        const QString dataFolder = db::getAppDirectory();
        const QString dbFile = db::DatabaseFiles::in(dataFolder).database;
        auto database = db::PracticeDatabase::onWorker([dbFile] { return dbFile; });
        // A row carries 16,384 letters of notes, so 64 rows make one megabyte of 1,048,576 bytes:
        // the default 20 gives 1,280 rows. The file comes out somewhat larger because of the other
        // columns and the database's own pages.
        const int rows = megabytes * 64;
        QFuture<void> filling = database->transaction([rows](db::SqlExecutor &ex) {
            // The fixed seed gives the same letters on each run, so results stay comparable.
            // bounded(26) yields 0 to 25, that is a to z, which take one byte each in UTF-8.
            QRandomGenerator rng(7);
            for (int i = 0; i < rows; ++i) {
                QByteArray notes(16384, Qt::Uninitialized);
                for (char &c : notes)
                    c = char('a' + rng.bounded(26));
                ex.execute(QStringLiteral("INSERT INTO clients (full_name, notes, created_at, updated_at) VALUES (?, ?, '', '')"),
                           {db::SqlValue(QStringLiteral("Клиент %1").arg(i)), db::SqlValue(QString::fromLatin1(notes))});
            }
        });
        // The snapshot must not start before the rows are in, or it would time a smaller database.
        filling.waitForFinished();
        QElapsedTimer snap;
        snap.start();
        const QString snapshot = runTask(backup::writeDatabaseSnapshot(database, dbFile, dataFolder));
        const double snapshotMs = snap.nsecsElapsed() / 1e6;
        const double size = QFileInfo(snapshot).size() / 1048576.0;
        std::printf("snapshot of the %.1f MB database: %.0f ms\n", size, snapshotMs);

        for (const QString location : {QStringLiteral("basic"), QStringLiteral("digest")}) {
            runTask(std::make_shared<sync::WebDavClient>(origin + QLatin1Char('/') + location + QLatin1Char('/'), user, password)
                    ->createFolder(QStringLiteral("/up")));
            auto uploader = std::make_shared<sync::WebDavClient>(origin + QLatin1Char('/') + location + QStringLiteral("/up/"),
                                                                 user, password);
            QList<double> ours, theirs;
            // Client and curl take turns within each round, so a slow spell of the machine touches
            // both series instead of only one.
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer t;
                t.start();
                runTask(uploader->uploadFile(snapshot, sync::kCloudDatabase));
                ours << t.nsecsElapsed() / 1e6;
                // With -f an HTTP error gives a non-zero exit code, so a refused upload stops the
                // bench instead of being timed as a fast one.
                QStringList args{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                 QStringLiteral("-u"), user + QLatin1Char(':') + password, QStringLiteral("-T"), snapshot};
                if (location == QLatin1String("digest"))
                    args << QStringLiteral("--digest");
                args << origin + QLatin1Char('/') + location + QStringLiteral("/up/curl.db");
                // Restarting drops the client's upload and the building of the arguments from
                // curl's time.
                t.restart();
                if (QProcess::execute(QStringLiteral("curl"), args) != 0)
                    throw std::runtime_error("curl -T failed");
                theirs << t.nsecsElapsed() / 1e6;
            }
            // The percentage is curl's time over the client's: for 20 MB, 250 ms against 200 ms
            // means 80 MB/s against 100 MB/s, so 80%.
            const double a = median(ours), b = median(theirs);
            std::printf("upload of %.1f MB (%s): client median %.0f ms (%.0f MB/s), curl -T median %.0f ms (%.0f MB/s): %.0f%% of curl's speed\n",
                        size, qPrintable(location), a, size / (a / 1000), b, size / (b / 1000), 100.0 * b / a);
        }
        // Both locations upload this same snapshot, so it can go only after the loop.
        QFile::remove(snapshot);
        database->closeDatabase().waitForFinished();

        // Photographs of 20 KB, as a first sync sends them.
        QTemporaryDir pictures;
        QStringList files;
        // Each file is 20,000 copies of one letter, and the letters repeat after 26 files:
        // photo_00027.jpg holds b.
        for (int i = 0; i < uploads; ++i) {
            files << pictures.filePath(QStringLiteral("photo_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
            QFile f(files.last());
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(20000, char('a' + i % 26)));
        }
        for (const QString location : {QStringLiteral("basic"), QStringLiteral("digest")}) {
            const QString folder = origin + QLatin1Char('/') + location + QStringLiteral("/photos/");
            runTask(std::make_shared<sync::WebDavClient>(origin + QLatin1Char('/') + location + QLatin1Char('/'), user, password)
                        ->createFolder(QStringLiteral("/photos")));
            for (const int width : {1, sync::WebDavClient::kTransfersInFlight}) {
                auto uploader = std::make_shared<sync::WebDavClient>(folder, user, password);
                // The second width meets the folders made by the first, so createFolder is also
                // called on existing ones here. Both calls come before the mark and the timer,
                // which keeps them out of the request figures and the time.
                runTask(uploader->createFolder(sync::kCloudFolder));
                runTask(uploader->createFolder(sync::kCloudMediaFolder));
                // Separate prefixes make both widths create new files; with shared names the
                // second would measure overwriting.
                const QString prefix = width == 1 ? QStringLiteral("one_") : QStringLiteral("four_");
                const qint64 mark = peer.timingMark();
                QElapsedTimer t;
                t.start();
                // The lambda captures by reference and its coroutines read those captures through
                // the lambda object. That holds because runTask waits inside this same expression,
                // so the lambda and the locals outlive the uploads.
                const QList<std::exception_ptr> failures = runTask(
                    sync::runInFlight(uploads, width,
                                      [&](qsizetype i) -> QCoro::Task<void> {
                                          auto sending = uploader->uploadFile(
                                              files.at(i), sync::cloudMediaPath(prefix + QFileInfo(files.at(i)).fileName()));
                                          co_await sending;
                                      }),
                    600000);
                const qint64 ms = t.elapsed();
                // A null exception_ptr stands for a finished upload. One failure is enough to
                // discard the timing, since the average divides by the full number of photographs.
                if (std::any_of(failures.begin(), failures.end(), [](const auto &f) { return bool(f); }))
                    throw std::runtime_error("an upload failed");
                std::printf("%d photographs of 20 KB (%s), client %d at a time: %lld ms (%.1f ms a photograph)\n", uploads,
                            qPrintable(location), width, static_cast<long long>(ms), double(ms) / uploads);
                BenchPeer::describe("  its requests", peer.timedRequests(mark), uploads);
            }
            // One curl, one connection: every file after the first goes over the kept-alive one.
            QFile config(pictures.filePath(QStringLiteral("curl.conf")));
            // Truncating lets the second location reuse the file without leftovers. The three
            // values go into one arg call, which replaces them in a single pass, so a percent sign
            // followed by a digit in the password is not taken for a placeholder.
            config.open(QIODevice::WriteOnly | QIODevice::Truncate);
            config.write(QStringLiteral("silent\nfail\nuser = \"%1:%2\"\n%3").arg(user, password,
                                      location == QLatin1String("digest") ? QStringLiteral("digest\n") : QString())
                             .toUtf8());
            // curl matches uploads, addresses and outputs in the order they appear, so each file
            // needs its own three lines. The target media folder already exists, because the
            // client passes above created it.
            for (const QString &file : std::as_const(files))
                config.write(QStringLiteral("upload-file = \"%1\"\nurl = \"%2tiderest_zizoz/media/curl_%3\"\noutput = \"/dev/null\"\n")
                                 .arg(file, folder, QFileInfo(file).fileName())
                                 .toUtf8());
            // Closing flushes the buffered text; curl could otherwise read a configuration cut
            // short.
            config.close();
            const qint64 mark = peer.timingMark();
            QElapsedTimer t;
            t.start();
            if (QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-K"), config.fileName()}) != 0)
                throw std::runtime_error("curl failed");
            const qint64 ms = t.elapsed();
            std::printf("%d photographs of 20 KB (%s), one curl over one connection: %lld ms (%.1f ms a photograph)\n",
                        uploads, qPrintable(location), static_cast<long long>(ms), double(ms) / uploads);
            BenchPeer::describe("  its requests", peer.timedRequests(mark), uploads);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        status = 1;
    }
    return status;
}
