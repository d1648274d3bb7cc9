// Sync runs against the Apache peer on loopback (tests/support/davpeer.sh) with 2,000 photographs
// of 20 KB, side by side with one `curl` sending the same files:
//   - the first run of a computer straight to the server, beside one curl over one kept-alive
//     connection;
//   - the first run of another computer through a proxy that adds 20 ms to every round trip,
//     beside one curl sending the files one after another through the same proxy;
//   - a second run with nothing to carry;
//   - a practice of 20,000 photographs (of 2 KB): its first run, then a run with nothing to carry.
// Each with the requests it made, from the server's logs. Exits non-zero when a figure misses
// its bound (first run at most 0.7x curl directly, at most 0.5x curl through the proxy, a run
// with nothing to carry under 1 s, also with 20,000 photographs, with no database, no photograph
// and no manifest sent).
//
//   syncrun_bench [photos] [round trip ms] [photos of the large practice]

#include "benchpeer.h"
#include "delayproxy.h"

#include "sync/syncservice.h"
#include "twocomputers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTest>
#include <cstdio>

using namespace tz;
using tz::test::runTask;

namespace {

// One computer in a home of its own: a practice with `photos` photographs of 20 KB, and its sync
// service pointed at `url`.
class BenchComputer : public test::Computer {
public:
    BenchComputer(const BenchPeer &peer, const QString &url, int photos, int bytes = 20000)
        : Computer(url, peer.user(), peer.password(), QStringLiteral("Кабинет")) {
        const QString stamp = QStringLiteral("2026-03-01T10:00:00.000");
        const qint64 session = this->session(client(QStringLiteral("Клиент"), stamp), stamp);
        for (int i = 0; i < photos; ++i) {
            const QString name = QStringLiteral("snapshot_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
            photo(session, name, stamp, test::jpegBytes(QByteArray(bytes - 6, char('a' + i % 26))));
            files << mediaFile(name);
        }
    }
    // A run, timed in milliseconds; negative when it did not succeed.
    qint64 timedRun() {
        QElapsedTimer t;
        t.start();
        return run(1800000) == sync::SyncRunEnd::succeeded ? t.elapsed() : -1;
    }

    QStringList files;
};

// One curl process sending `files` by PUT one after another over one kept-alive connection to
// `folderUrl`; milliseconds, negative on failure.
qint64 curlUpload(const BenchPeer &peer, const QStringList &files, const QString &folderUrl, const QString &prefix,
                  const QString &configFile) {
    QFile config(configFile);
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // No "Expect: 100-continue": it would cost curl a round trip per file that the client does not pay.
    config.write(QStringLiteral("silent\nfail\nuser = \"%1:%2\"\nheader = \"Expect:\"\n")
                     .arg(peer.value("user"), peer.value("password"))
                     .toUtf8());
    for (const QString &file : files)
        config.write(QStringLiteral("upload-file = \"%1\"\nurl = \"%2%3%4\"\noutput = \"/dev/null\"\n")
                         .arg(file, folderUrl, prefix, QFileInfo(file).fileName())
                         .toUtf8());
    config.close();
    QElapsedTimer t;
    t.start();
    if (QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-K"), configFile}) != 0)
        return -1;
    return t.elapsed();
}

// A run with nothing to carry: its time and what it sent, from the server's access log; false when
// it missed its bound.
bool nothingToCarry(const BenchPeer &peer, BenchComputer &computer, int photos) {
    const QString log = peer.value(QStringLiteral("access_log"));
    const qint64 secondMark = peer.timingMark();
    const qint64 mark = QFileInfo(log).size();
    const qint64 ms = computer.timedRun();
    QTest::qWait(300); // the server logs a request after its answer
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    f.seek(mark);
    int databasePuts = 0, databaseGets = 0, photoPuts = 0, manifestPuts = 0, requests = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty() || line.contains("/tz-log-mark/"))
            continue;
        ++requests;
        const bool db = line.contains("sand_therapy.db");
        databasePuts += line.startsWith("PUT") && db;
        databaseGets += line.startsWith("GET") && db;
        photoPuts += line.startsWith("PUT") && line.contains("/media/");
        manifestPuts += line.startsWith("PUT") && line.contains("sync_manifest.json");
    }
    std::printf("a run with nothing to carry, %d photos: %lld ms (bound 1000); %d requests: database PUT %d, database GET %d, "
                "photo PUT %d, manifest PUT %d\n",
                photos, static_cast<long long>(ms), requests, databasePuts, databaseGets, photoPuts, manifestPuts);
    BenchPeer::describe("  its requests", peer.timedRequests(secondMark), photos);
    return ms >= 0 && !databasePuts && !databaseGets && !photoPuts && !manifestPuts && ms < 1000;
}

void makeFolder(const BenchPeer &peer, const QString &origin, const QString &path) {
    auto root = std::make_shared<sync::WebDavClient>(origin + QStringLiteral("/basic/"), peer.value("user"),
                                                     peer.value("password"));
    runTask(root->createFolder(path));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // A line per photograph would be timed too.
    QLoggingCategory::setFilterRules(QStringLiteral("tz.*.debug=false"));
    const int photos = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int roundTripMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const int large = argc > 3 ? std::atoi(argv[3]) : 20000;

    BenchPeer peer;
    if (!peer.started()) {
        std::fprintf(stderr, "the Apache peer did not start\n");
        return 1;
    }
    const QString origin = peer.origin();
    int status = 0;
    QTemporaryDir scratch;

    // Straight to the server.
    {
        makeFolder(peer, origin, QStringLiteral("/bench"));
        makeFolder(peer, origin, QStringLiteral("/curl"));
        BenchComputer computer(peer, origin + QStringLiteral("/basic/bench/"), photos);
        const qint64 firstMark = peer.timingMark();
        const qint64 first = computer.timedRun();
        const auto firstRequests = peer.timedRequests(firstMark);
        const qint64 curlMark = peer.timingMark();
        const qint64 curl = curlUpload(peer, computer.files, origin + QStringLiteral("/basic/curl/"), QString(),
                                       scratch.filePath(QStringLiteral("direct.conf")));
        const auto curlRequests = peer.timedRequests(curlMark);
        const double ratio = first > 0 && curl > 0 ? double(first) / curl : -1;
        std::printf("first run with %d photos of 20 KB, straight to the server: %lld ms; one curl over one connection: "
                    "%lld ms; ratio %.2f (bound 0.7)\n",
                    photos, static_cast<long long>(first), static_cast<long long>(curl), ratio);
        BenchPeer::describe("  the run's requests", firstRequests, photos);
        BenchPeer::describe("  curl's requests", curlRequests, photos);
        if (ratio < 0 || ratio > 0.7)
            status = 1;

        if (!nothingToCarry(peer, computer, photos))
            status = 1;
    }

    // A large practice: after its first run, one with nothing to carry.
    if (large > 0) {
        makeFolder(peer, origin, QStringLiteral("/large"));
        BenchComputer computer(peer, origin + QStringLiteral("/basic/large/"), large, 2000);
        const qint64 first = computer.timedRun();
        std::printf("first run with %d photos of 2 KB: %lld ms\n", large, static_cast<long long>(first));
        if (first < 0 || !nothingToCarry(peer, computer, large))
            status = 1;
    }

    // Through a proxy that adds `roundTripMs` to every round trip.
    {
        DelayProxy proxy(quint16(peer.value(QStringLiteral("port")).toUInt()), roundTripMs / 2);
        const QString slow = QStringLiteral("http://127.0.0.1:%1").arg(proxy.port());
        makeFolder(peer, origin, QStringLiteral("/slow"));
        makeFolder(peer, origin, QStringLiteral("/slowcurl"));
        BenchComputer computer(peer, slow + QStringLiteral("/basic/slow/"), photos);
        const qint64 firstMark = peer.timingMark();
        const qint64 first = computer.timedRun();
        const auto firstRequests = peer.timedRequests(firstMark);
        const qint64 curlMark = peer.timingMark();
        const qint64 curl = curlUpload(peer, computer.files, slow + QStringLiteral("/basic/slowcurl/"), QString(),
                                       scratch.filePath(QStringLiteral("slow.conf")));
        const auto curlRequests = peer.timedRequests(curlMark);
        const double ratio = first > 0 && curl > 0 ? double(first) / curl : -1;
        std::printf("first run with %d photos of 20 KB through a proxy adding %d ms a round trip: %lld ms; one curl "
                    "sending them one after another through it: %lld ms; ratio %.2f (bound 0.5)\n",
                    photos, roundTripMs, static_cast<long long>(first), static_cast<long long>(curl), ratio);
        BenchPeer::describe("  the run's requests", firstRequests, photos);
        BenchPeer::describe("  curl's requests", curlRequests, photos);
        if (ratio < 0 || ratio > 0.5)
            status = 1;
    }
    return status;
}
