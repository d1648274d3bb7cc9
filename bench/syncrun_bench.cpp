// Sync runs against the Apache peer on loopback (tests/support/davpeer.sh), 2,000 photographs of
// 20 KB: a first run that sends everything and a second one with nothing to carry, each timed,
// with the requests they made from the server's logs.
//
//   syncrun_bench [photos]

#include "benchpeer.h"

#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "database/filesystem.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace tz;
using tz::test::runTask;

namespace {

QCoro::Task<bool> online() { co_return true; }

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int photos = argc > 1 ? std::atoi(argv[1]) : 2000;

    BenchPeer peer;
    if (!peer.started()) {
        std::fprintf(stderr, "the Apache peer did not start\n");
        return 1;
    }
    const QString origin = peer.origin();
    int status = 0;
    {
        auto root = std::make_shared<sync::WebDavClient>(origin + QStringLiteral("/basic/"), peer.value("user"),
                                                         peer.value("password"));
        runTask(root->createFolder(QStringLiteral("/bench")));

        const QString media = db::getAppDirectory() + QStringLiteral("/media");
        QDir().mkpath(media);
        db::DatabaseManager manager;
        auto database = manager.database();
        const QString stamp = QStringLiteral("2026-03-01T10:00:00.000");
        const qint64 client = tz::test::await(database->insertRow(db::forInsert(db::ClientInsert{"Клиент", stamp, stamp})));
        const qint64 session =
            tz::test::await(database->insertRow(db::forInsert(db::SessionInsert{client, "2026-03-01", stamp, stamp})));
        for (int i = 0; i < photos; ++i) {
            const QString name = QStringLiteral("snapshot_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            QFile f(media + QLatin1Char('/') + name);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(20000, char('a' + i % 26)));
            tz::test::await(database->insertRow(
                db::forInsert(db::ImageInsert{session, QStringLiteral("media/") + name, name, stamp, stamp})));
        }

        auto store = std::make_shared<db::MemorySecureStore>();
        store->put(sync::SyncService::kUrlKey, origin + QStringLiteral("/basic/bench/"));
        store->put(sync::SyncService::kUserKey, peer.value("user"));
        store->put(sync::SyncService::kPasswordKey, peer.value("password"));
        store->put(sync::SyncService::kEnabledKey, QStringLiteral("true"));
        sync::SyncService service(store, online);
        runTask(service.waitForSettings());
        service.setDatabase(database);

        const qint64 firstMark = peer.timingMark();
        QElapsedTimer first;
        first.start();
        if (runTask(service.performSync(), 600000) != sync::SyncRunEnd::succeeded) {
            std::fprintf(stderr, "the first run failed\n");
            status = 1;
        }
        std::printf("first run with %d photos of 20 KB: %lld ms\n", photos, static_cast<long long>(first.elapsed()));
        BenchPeer::describe("  its requests", peer.timedRequests(firstMark), photos);
        const qint64 secondMark = peer.timingMark();
        const QString log = peer.value(QStringLiteral("access_log"));
        const qint64 mark = QFileInfo(log).size();
        QElapsedTimer t;
        t.start();
        const sync::SyncRunEnd second = runTask(service.performSync(), 600000);
        const qint64 ms = t.elapsed();
        QTest::qWait(300); // the server logs a request after its answer

        QFile f(log);
        f.open(QIODevice::ReadOnly);
        f.seek(mark);
        int databasePuts = 0, databaseGets = 0, photoPuts = 0, manifestPuts = 0, requests = 0;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            ++requests;
            const bool db = line.contains("sand_therapy.db");
            databasePuts += line.startsWith("PUT") && db;
            databaseGets += line.startsWith("GET") && db;
            photoPuts += line.startsWith("PUT") && line.contains("/media/");
            manifestPuts += line.startsWith("PUT") && line.contains("sync_manifest.json");
        }
        std::printf("second run with %d photos: %lld ms, %s; %d requests: database PUT %d, database GET %d, "
                    "photo PUT %d, manifest PUT %d\n",
                    photos, static_cast<long long>(ms), second == sync::SyncRunEnd::succeeded ? "succeeded" : "FAILED",
                    requests, databasePuts, databaseGets, photoPuts, manifestPuts);
        BenchPeer::describe("  its requests", peer.timedRequests(secondMark), photos);
        if (second != sync::SyncRunEnd::succeeded || databasePuts || databaseGets || photoPuts || ms >= 1000)
            status = 1;
        tz::test::await(database->closeDatabase());
    }
    return status;
}
