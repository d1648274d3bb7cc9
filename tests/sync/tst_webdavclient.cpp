/*
 * Checks the WebDAV client, the reader of folder listings and the helpers for cloud names, against
 * the fixture's servers (Apache, lighttpd, nginx) and against a scripted server in the process.
 * Tests with peer rows get their server in init from the row's tag, work in a new folder on it,
 * and compare the client's results with the server's log and disk. Timeouts, closed connections,
 * redirects and oversized bodies are shaped by the scripted server's handler. Parsing is checked
 * on XML handed over whole or in pieces. Client calls are coroutines run to their end by runTask,
 * and expected failures pass through webDavErrorOf, which returns the error for its kind, status
 * and text to be compared.
 */
#include "davpeer.h"
#include "fakehttpserver.h"
#include "sync/folderlisting.h"
#include "sync/syncmanifest.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <numeric>

using namespace tz::sync;
using tz::test::FakeHttpRequest;
using tz::test::FakeHttpResponse;
using tz::test::FakeHttpServer;
using tz::test::runTask;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison proves
// something only against bytes that are not empty.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The WebDavError a call raises, or fails the test.
template <class F>
WebDavError webDavErrorOf(F f) {
    // qFatal ends the whole test program and not just the one test: a function that must return a
    // WebDavError has nothing to return when none was raised.
    try {
        f();
    } catch (const WebDavError &e) {
        return e;
    } catch (const std::exception &e) {
        qFatal("not a WebDAV error: %s", e.what());
    }
    qFatal("no error raised");
}

// A row for each WebDAV peer of the fixture.
void addPeerRows() {
    // The row's tag is what selects the peer, through rowPeer; the column holds the same text and
    // is not fetched by the tests. It is there because a data row belongs to a column.
    QTest::addColumn<QString>("peer");
    for (const QString &kind : tz::test::DavPeer::kinds())
        QTest::newRow(qPrintable(kind)) << kind;
}

// The resident memory of this process, in bytes.
qint64 residentBytes() {
    // Reads the VmRSS line, which Linux gives in kB: "VmRSS:  5120 kB" loses its six-character
    // label, is trimmed to "5120" and becomes 5242880 bytes. Where the file or the line is missing
    // the result is 0, and a difference of two such readings is 0 too.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

std::shared_ptr<WebDavClient> clientOf(const QUrl &server) {
    return std::make_shared<WebDavClient>(server.toString(), QStringLiteral("u"), QStringLiteral("p"));
}
std::shared_ptr<WebDavClient> clientOf(const FakeHttpServer &server) { return clientOf(server.baseUrl()); }

// A 207 answer listing `count` photographs of the cloud media folder, `repeated` of them twice.
QByteArray longListing(int count, int repeated) {
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n"
                      "<D:response><D:href>/tiderest_zizoz/media/</D:href><D:propstat><D:prop><D:resourcetype>"
                      "<D:collection/></D:resourcetype></D:prop></D:propstat></D:response>\n";
    // About 420 bytes an entry are set aside at once, so that a body of tens of megabytes is not
    // copied again and again as it grows.
    body.reserve(count * 420);
    // The names repeat after `count`: with 60000 and 500, entry 60000 bears the name of entry 0
    // again, but with an ETag of its own, since that is made from the running number.
    for (int i = 0; i < count + repeated; ++i) {
        const QByteArray name = "%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%20" + QByteArray::number(i % count) + ".jpg";
        body += "<D:response><D:href>/tiderest_zizoz/media/" + name +
                "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>20000</D:getcontentlength>"
                "<D:getetag>\"4e20-" + QByteArray::number(i) + "\"</D:getetag>"
                "<D:getlastmodified>Wed, 16 Dec 2026 13:37:32 GMT</D:getlastmodified></D:prop>"
                "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    }
    return body + "</D:multistatus>\n";
}

// Every field of each entry, one line an entry: listings compared as a whole.
QStringList described(const QList<WebDavEntry> &entries) {
    // A field without a value leaves its place empty between the separators, and an invalid date
    // prints as an empty text, so an entry with neither ETag nor date ends in two bars.
    QStringList out;
    for (const WebDavEntry &e : entries)
        out << QStringList{e.path,
                           e.name,
                           e.displayName,
                           e.isFolder ? QStringLiteral("folder") : QStringLiteral("file"),
                           QString::number(e.size),
                           e.contentType,
                           e.etag,
                           e.lastModified.toString(Qt::ISODateWithMs)}
                   .join(QLatin1Char('|'));
    return out;
}

// A listing fed to the reader in the pieces that `cuts` (positions, ascending) make.
QList<WebDavEntry> readInPieces(const QByteArray &body, const QList<qsizetype> &cuts, const QUrl &server,
                                const QUrl &folder) {
    // For 8 bytes and the cuts 2 and 5 the reader gets bytes 0 to 2, 2 to 5 and 5 to 8. The cuts
    // must ascend, or the length of a piece would turn negative. finish comes once, after the last
    // piece, and is where a listing that stopped too early shows.
    FolderListingReader reader(server, folder);
    qsizetype at = 0;
    for (const qsizetype cut : cuts) {
        reader.feed(QByteArrayView(body).sliced(at, cut - at));
        at = cut;
    }
    reader.feed(QByteArrayView(body).sliced(at));
    return reader.finish();
}

// Cuts every `step` bytes.
QList<qsizetype> cutsEvery(qsizetype size, qsizetype step) {
    // No cut is made at the very end: 10 bytes in steps of 4 are cut at 4 and 8, which gives
    // pieces of 4, 4 and 2. A step as large as the text gives no cut, that is, one piece.
    QList<qsizetype> cuts;
    for (qsizetype at = step; at < size; at += step)
        cuts << at;
    return cuts;
}

} // namespace

// The peers live as long as the test object, while each test that uses one works in a folder made
// by newFolder. Since answered, requests and serverMicros take that folder as their argument, a
// test looks at its own requests and not at those of the tests before it.
class TestWebDavClient : public QObject {
    Q_OBJECT
    QHash<QString, tz::test::DavPeer> m_peers;
    tz::test::DavPeer m_peer; // the row's
    QTemporaryDir m_dir;

    // The peer of the current row, also as m_peer.
    const tz::test::DavPeer &rowPeer() {
        // Takes the tag up to its first comma: "apache, basic, wrong password" gives "apache". A
        // tag that names no peer gives a default-constructed DavPeer, which does no harm in tests
        // that use the scripted server, such as "closed once".
        m_peer = m_peers.value(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0));
        return m_peer;
    }

    // The tests share one temporary directory, and a name used before is overwritten, since
    // WriteOnly truncates. The file is closed as the function returns, so its bytes are on disk
    // before a client opens it.
    QString localFile(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private slots:
    void initTestCase() {
        // Qt Test calls this once before the first test, so the peers are read from the
        // environment a single time and looked up by name afterwards.
        for (const QString &kind : tz::test::DavPeer::kinds())
            m_peers.insert(kind, tz::test::DavPeer::fromEnvironment(kind));
    }
    void init() {
        // A test without rows has no tag, and m_peer then still holds the peer of an earlier row.
        // Such a test has to take its peer from m_peers by name, as smallUploadsAreNotHeldBack
        // does.
        if (QTest::currentDataTag())
            rowPeer();
    }

    // What a first synchronisation sends to an empty cloud folder, as the server logged it, and
    // what the next run sends: OPTIONS once a run, of the cloud folder, no folder made twice.
    void firstUploadAgainstAnEmptyFolder_data() { addPeerRows(); }
    void firstUploadAgainstAnEmptyFolder() {
        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        auto client = m_peer.client(base);
        const QByteArray database(300000, 'd');
        const QString db = localFile(QStringLiteral("upload.db"), database);
        const QString photo = localFile(QStringLiteral("photo.jpg"), "jpeg bytes");

        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        runTask(client->createFolder(kCloudFolder)); // 405: there already
        // A missing manifest comes out of readRemoteManifest as an error with status 404 and not
        // as an empty manifest, so the caller can tell "no file yet" from a file it could not
        // read.
        const WebDavError missing = webDavErrorOf([&] { runTask(readRemoteManifest(client, {})); });
        QCOMPARE(missing.httpStatus(), 404);
        runTask(client->uploadFile(db, kCloudDatabase));
        QVERIFY(runTask(client->listFolder(kCloudMediaFolder)).isEmpty());
        runTask(client->uploadFile(photo, cloudMediaPath(QStringLiteral("photo.jpg"))));
        runTask(client->writeBytes(kCloudManifest, QByteArray("{}")));

        // The one OPTIONS goes ahead of the first request that is not a MKCOL, here the manifest's
        // GET. The uploads after it send no MKCOL, because the run has already made both folders.
        const QStringList firstRun{
            "MKCOL /tiderest_zizoz/ 201",
            "MKCOL /tiderest_zizoz/media/ 201",
            "MKCOL /tiderest_zizoz/ 405",
            "OPTIONS /tiderest_zizoz/ 200",
            "GET /tiderest_zizoz/sync_manifest.json 404",
            "PUT /tiderest_zizoz/sand_therapy.db 201",
            "PROPFIND /tiderest_zizoz/media/ 207",
            "PUT /tiderest_zizoz/media/photo.jpg 201",
            "PUT /tiderest_zizoz/sync_manifest.json 201",
        };
        QCOMPARE(m_peer.answered(base), firstRun);
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudDatabase)), database);
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudManifest)), QByteArray("{}"));

        // A new run forgets what the last one learnt: OPTIONS goes out again, and the first upload
        // asks for both folders once more, where 405 counts as "there already". Taking the log
        // from firstRun.size() on leaves the second run's requests alone.
        client->beginRun();
        QCOMPARE(runTask(client->readBytes(kCloudManifest)), QByteArray("{}"));
        runTask(client->uploadFile(photo, cloudMediaPath(QStringLiteral("photo 2.jpg"))));
        runTask(client->downloadFile(kCloudDatabase, m_dir.filePath(QStringLiteral("down.db"))));
        QCOMPARE(m_peer.answered(base).mid(firstRun.size()), (QStringList{
                                                                 "OPTIONS /tiderest_zizoz/ 200",
                                                                 "GET /tiderest_zizoz/sync_manifest.json 200",
                                                                 "MKCOL /tiderest_zizoz/ 405",
                                                                 "MKCOL /tiderest_zizoz/media/ 405",
                                                                 "PUT /tiderest_zizoz/media/photo%202.jpg 201",
                                                                 "GET /tiderest_zizoz/sand_therapy.db 200",
                                                             }));

        // A client that never created the folders makes the missing parents itself. lighttpd
        // answers OPTIONS of a folder that does not exist with a body that never comes: the
        // client does not wait for it (and lighttpd logs no request whose answer it never ended).
        const QString other = m_peer.newFolder(QStringLiteral("basic"));
        QElapsedTimer t;
        t.start();
        runTask(m_peer.client(other)->uploadFile(db, kCloudDatabase));
        // Well below what waiting for a body that never comes would cost, with room for a slow
        // machine.
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QStringList made = m_peer.answered(other);
        // The line that is not in the log is put back by hand, so that one expected list serves
        // each peer.
        if (m_peer.kind() == QLatin1String("lighttpd"))
            made.prepend(QStringLiteral("OPTIONS /tiderest_zizoz/ 200"));
        // Only the folder the database lies in is made. The media folder is not on the path of
        // this upload, so no MKCOL is sent for it.
        QCOMPARE(made, (QStringList{"OPTIONS /tiderest_zizoz/ 200", "MKCOL /tiderest_zizoz/ 201",
                                    "PUT /tiderest_zizoz/sand_therapy.db 201"}));
    }

    // Several uploads under way at once: they share one OPTIONS and one MKCOL of each missing
    // folder, and a failed one fails alone.
    void uploadsInFlightShareTheRunsSteps_data() { addPeerRows(); }
    void uploadsInFlightShareTheRunsSteps() {
        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        auto client = m_peer.client(base);
        constexpr int kFiles = 12;
        QStringList files;
        // The files differ in both length and content: file 0 is 20000 times "a", file 11 is 20011
        // times "l". An upload that landed under another's name would show in the comparison
        // below.
        for (int i = 0; i < kFiles; ++i)
            files << localFile(QStringLiteral("p%1.jpg").arg(i), QByteArray(20000 + i, char('a' + i)));
        // Index 5 points at a file that was never written, so its upload fails while its
        // neighbours are under way.
        files[5] = m_dir.filePath(QStringLiteral("missing.jpg"));
        // Plain ints are enough for the count: the jobs are coroutines that take turns on one
        // thread and change it between their suspensions.
        int running = 0, most = 0;
        const QList<std::exception_ptr> failures = runTask(runInFlight(
            kFiles, WebDavClient::kTransfersInFlight, [&](qsizetype i) -> QCoro::Task<void> {
                most = std::max(most, ++running);
                // Lowers the count when the job is left by an exception as well; otherwise the
                // failed upload would count as running to the end.
                const auto done = qScopeGuard([&] { --running; });
                auto sending = client->uploadFile(files.at(i), cloudMediaPath(QStringLiteral("p%1.jpg").arg(i)));
                co_await sending;
            }));
        // Equality checks both sides: the limit is not exceeded, and it is reached, so the uploads
        // really overlap.
        QCOMPARE(most, WebDavClient::kTransfersInFlight);
        // There is one place for each job in order of its index, holding null where the job
        // succeeded. That is why index 5 alone is expected to convert to true.
        QCOMPARE(failures.size(), kFiles);
        for (int i = 0; i < kFiles; ++i) {
            QCOMPARE(bool(failures.at(i)), i == 5);
            if (i != 5)
                QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudMediaFolder + QStringLiteral("/p%1.jpg").arg(i))),
                         QByteArray(20000 + i, char('a' + i)));
        }
        // PUT lines are left out because uploads under way together may be logged in a different
        // order each time. The steps they share have a fixed order: OPTIONS, the outer folder,
        // then the folder inside it.
        QStringList steps;
        for (const QString &line : m_peer.answered(base))
            if (!line.startsWith(QLatin1String("PUT")))
                steps << line;
        if (m_peer.kind() == QLatin1String("lighttpd")) // its answer to OPTIONS of a missing folder never ends
            steps.prepend(QStringLiteral("OPTIONS /tiderest_zizoz/ 200"));
        QCOMPARE(steps, (QStringList{"OPTIONS /tiderest_zizoz/ 200", "MKCOL /tiderest_zizoz/ 201",
                                     "MKCOL /tiderest_zizoz/media/ 201"}));
    }

    // A photograph's PUT goes out whole at once: with Nagle's algorithm on, its body waited for
    // the server's delayed acknowledgement of the headers, about 40 ms a photograph.
    void smallUploadsAreNotHeldBack() {
        const tz::test::DavPeer apache = m_peers.value(QStringLiteral("apache"));
        const QString base = apache.newFolder(QStringLiteral("basic"));
        auto client = apache.client(base);
        const QString photo = localFile(QStringLiteral("small.jpg"), QByteArray(20000, 'p'));
        // The folder is made before the loop, so that the uploads are alike and none has to create
        // it first.
        runTask(client->createFolder(kCloudFolder));
        for (int i = 0; i < 30; ++i)
            runTask(client->uploadFile(photo, kCloudFolder + QStringLiteral("/p%1.jpg").arg(i)));
        QList<qint64> micros = apache.serverMicros(base, "PUT");
        QCOMPARE(micros.size(), 30);
        // Sorted to get at the middle value: index 15 of 30. A median keeps a few slow requests on
        // a busy machine from deciding the result. The bound of 20000 microseconds lies at half
        // the 40 ms that a held-back body would take.
        std::sort(micros.begin(), micros.end());
        QVERIFY2(micros.at(15) < 20000, qPrintable(QStringLiteral("median %1 us").arg(micros.at(15))));
    }

    // A listed photograph that is gone by the time it is fetched.
    void listedFileThatAnswers404_data() { addPeerRows(); }
    void listedFileThatAnswers404() {
        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        auto client = m_peer.client(base);
        // No folder is created first: writeBytes makes the missing parents itself, as uploadFile
        // does.
        runTask(client->writeBytes(cloudMediaPath(QStringLiteral("a.jpg")), QByteArray("a")));
        const QList<WebDavEntry> listed = runTask(client->listFolder(kCloudMediaFolder));
        QCOMPARE(listed.size(), 1);
        // The file is removed on the server's own disk, after the listing and before the download,
        // so the client holds a path that was right a moment ago.
        QVERIFY(QFile::remove(m_peer.servedFile(base + kCloudMediaFolder + QStringLiteral("/a.jpg"))));
        const QString target = m_dir.filePath(QStringLiteral("a.jpg"));
        const WebDavError gone = webDavErrorOf([&] { runTask(client->downloadFile(listed.first().path, target)); });
        QCOMPARE(gone.httpStatus(), 404);
        QCOMPARE(gone.kind(), WebDavError::Kind::Status);
        // A download is gathered in a file with ".part" added to the name. After a failure neither
        // that file nor the target may be left.
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }

    void cyrillicNameWithABlankLandsUnderItsOwnName_data() { addPeerRows(); }
    void cyrillicNameWithABlankLandsUnderItsOwnName() {
        // Uses Digest where the peer offers it, because there the encoded path also goes into the
        // hash: a path encoded differently in the request and in the credentials would be refused.
        const QString base = m_peer.newFolder(m_peer.hasDigest() ? QStringLiteral("digest") : QStringLiteral("basic"));
        auto client = m_peer.client(base);
        const QString name = QStringLiteral("Фото 1 (копия).jpg");
        const QByteArray bytes("\xff\xd8 photo");
        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        runTask(client->uploadFile(localFile(QStringLiteral("a.jpg"), bytes), cloudMediaPath(name)));
        runTask(client->writeBytes(cloudMediaPath(QStringLiteral("plain.png")), QByteArray("png")));
        runTask(client->createFolder(kCloudMediaFolder + QStringLiteral("/sub")));

        // A blank becomes %20 and not a plus sign, the parentheses stay as they are, and a
        // Cyrillic letter becomes the two bytes of its UTF-8 form, as Ф does with %D0%A4.
        QCOMPARE(cloudMediaPath(name),
                 QStringLiteral("/tiderest_zizoz/media/%D0%A4%D0%BE%D1%82%D0%BE%201%20(%D0%BA%D0%BE%D0%BF%D0%B8%D1%8F).jpg"));
        QVERIFY(m_peer.answered(base).contains(QStringLiteral("PUT ") + cloudMediaPath(name) + QStringLiteral(" 201")));
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudMediaFolder + QLatin1Char('/') + name)), bytes);

        QList<WebDavEntry> entries = runTask(client->listFolder(kCloudMediaFolder));
        // The order of a listing is the server's own affair, so the entries are sorted before they
        // are compared by index. QString compares UTF-16 code units, which puts the Latin names
        // ahead of the Cyrillic one.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        QCOMPARE(entries.size(), 3); // the folder itself is left out
        QCOMPARE(entries.at(0).name, QStringLiteral("plain.png"));
        QCOMPARE(entries.at(0).size, 3);
        QVERIFY(!entries.at(0).isFolder);
        QVERIFY(entries.at(0).lastModified.isValid());
        QCOMPARE(entries.at(1).name, QStringLiteral("sub"));
        QVERIFY(entries.at(1).isFolder);
        QCOMPARE(entries.at(2).name, name);
        // The listed path equals the one built by cloudMediaPath, so paths from a listing and
        // paths made from local names can be compared as texts and used for requests alike.
        QCOMPARE(entries.at(2).path, cloudMediaPath(name));

        // Downloading replaces a local file only with a complete one.
        const QString target = localFile(QStringLiteral("down.jpg"), "old");
        // The target already holds "old", so this download has to replace a file and not merely
        // create one.
        runTask(client->downloadFile(entries.at(2).path, target));
        QCOMPARE(bytesOf(target), bytes);
        const WebDavError gone = webDavErrorOf([&] { runTask(client->downloadFile(cloudMediaPath("gone.jpg"), target)); });
        QCOMPARE(gone.httpStatus(), 404);
        // The failed download left the complete file from the one before it untouched.
        QCOMPARE(bytesOf(target), bytes);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }

    void authentication_data() {
        // The first word of each tag is the peer, which init reads before the test starts.
        // Changing that word changes the server that the row talks to.
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("right");
        QTest::newRow("apache, basic, right password") << "basic" << true;
        QTest::newRow("apache, basic, wrong password") << "basic" << false;
        QTest::newRow("apache, digest, right password") << "digest" << true;
        QTest::newRow("apache, digest, wrong password") << "digest" << false;
        QTest::newRow("lighttpd, basic, right password") << "basic" << true;
        QTest::newRow("lighttpd, basic, wrong password") << "basic" << false;
        QTest::newRow("nginx, basic, right password") << "basic" << true;
        QTest::newRow("nginx, basic, wrong password") << "basic" << false;
    }
    void authentication() {
        QFETCH(QString, location);
        QFETCH(bool, right);
        const QString base = m_peer.newFolder(location);
        // Written with the right password, so that the reads below can fail for the password and
        // not for want of the file. The requests made so far are counted, to be skipped when the
        // log is read.
        runTask(m_peer.client(base)->writeBytes(QStringLiteral("/note.txt"), QByteArray("заметка")));
        const auto start = m_peer.requests(base).size();

        auto client = m_peer.client(base, right ? m_peer.password() : QStringLiteral("wrong-pass"));
        // The second round uses the same client: it must go on working with a right password, and
        // ask the server again and fail again with a wrong one.
        for (int round = 0; round < 2; ++round) {
            if (right) {
                QCOMPARE(runTask(client->readBytes(QStringLiteral("/note.txt"))), QByteArray("заметка"));
                continue;
            }
            const WebDavError e = webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/note.txt"))); });
            QCOMPARE(e.kind(), WebDavError::Kind::Authentication);
            // The error's text may be shown or logged, so the password must not be part of it.
            QVERIFY2(!e.text().contains(QLatin1String("wrong-pass")), qPrintable(e.text()));
        }
        // The wrong password is offered once per request, never again.
        const QList<tz::test::DavRequest> all = m_peer.requests(base).mid(start);
        // Two rounds with one wrong password each make two refused logins; a client that tried
        // again by itself would raise the number.
        QCOMPARE(m_peer.refusedLogins(base), right ? 0 : 2);
        QVERIFY(!client->passwordSentUnencrypted()); // loopback
        // At most two requests a round: one that meets the challenge and one that answers it, so
        // no more than 4 for the two rounds.
        if (!right)
            QVERIFY(all.size() <= 4);
    }

    // A password in Cyrillic letters, as the servers store it (its UTF-8 bytes), with Basic and
    // with Digest. Only a client's first request meets a 401: every later one, several at once
    // included, carries the credentials at once.
    void cyrillicPassword_data() {
        QTest::addColumn<QString>("location");
        QTest::newRow("apache, basic") << "basic";
        QTest::newRow("apache, digest") << "digest";
        QTest::newRow("lighttpd, basic") << "basic";
        QTest::newRow("nginx, basic") << "basic";
    }
    void cyrillicPassword() {
        QFETCH(QString, location);
        QCOMPARE(m_peer.cyrillicPassword(), QStringLiteral("Песок2026"));
        const QString base = m_peer.newFolder(location);
        auto client = m_peer.client(base, m_peer.cyrillicPassword(), m_peer.cyrillicUser());
        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        runTask(client->writeBytes(kCloudManifest, QByteArray("{\"deviceName\":\"Песочница\"}")));
        // Eight writes start together once the client knows how to log in. Were each to wait for a
        // challenge of its own, the total of 15 requests and the single 401 below would not hold.
        const QList<std::exception_ptr> failures = runTask(runInFlight(8, WebDavClient::kTransfersInFlight, [&](qsizetype i) {
            return client->writeBytes(cloudMediaPath(QStringLiteral("снимок %1.jpg").arg(i)), QByteArray(1000, char('a' + i)));
        }));
        // A null pointer means that the job ended without an exception, so 8 nulls are 8
        // successful writes.
        QCOMPARE(std::count(failures.cbegin(), failures.cend(), nullptr), 8);
        QCOMPARE(runTask(client->readBytes(kCloudManifest)), QByteArray("{\"deviceName\":\"Песочница\"}"));
        QCOMPARE(runTask(client->listFolder(kCloudMediaFolder)).size(), 8);
        const QList<tz::test::DavRequest> all = m_peer.requests(base);
        QCOMPARE(all.size(), 15); // 2 MKCOL, OPTIONS, 9 PUT, GET, PROPFIND, and the first MKCOL's 401
        QCOMPARE(std::count_if(all.cbegin(), all.cend(), [](const tz::test::DavRequest &r) { return r.status == 401; }), 1);
        QCOMPARE(all.first().status, 401);
        // The one 401 does not count as a refused login, because the first MKCOL carried no
        // credentials yet.
        QCOMPARE(m_peer.refusedLogins(base), 0);

        // The wrong Cyrillic password is refused, once per request.
        auto wrong = m_peer.client(base, QStringLiteral("Песок2025"), m_peer.cyrillicUser());
        // This client is new and knows nothing of the other one's login. Its password differs from
        // the right one in the last digit, so the letters are encoded alike and the refusal is for
        // the password itself.
        const WebDavError e = webDavErrorOf([&] { runTask(wrong->readBytes(kCloudManifest)); });
        QCOMPARE(e.kind(), WebDavError::Kind::Authentication);
        QCOMPARE(m_peer.refusedLogins(base), 1);
    }

    // What a server's challenge says, and the answer to it: Digest (RFC 2617's own example) before
    // Basic, Basic of the UTF-8 bytes.
    void credentialsAnswerTheChallenge() {
        // A comma separates both challenges and the parameters within one, and it also occurs
        // inside quotes. The parser must find two challenges here and still keep "auth,auth-int"
        // as one value.
        const QList<AuthChallenge> parsed = parseChallenges(
            R"(Basic realm="x", Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")");
        QCOMPARE(parsed.size(), 2);
        // The header says "Basic"; the parsed scheme is in lower case, so later comparisons need
        // not care how a server writes it.
        QCOMPARE(parsed.at(0).scheme, QByteArray("basic"));
        QCOMPARE(parsed.at(1).params.value("qop"), QByteArray("auth,auth-int"));

        HttpCredentials digest(QStringLiteral("Mufasa"), QStringLiteral("Circle Of Life"));
        // Without a challenge there is nothing to answer, so no scheme is chosen until
        // takeChallenge has accepted one.
        QVERIFY(!digest.known());
        QVERIFY(digest.takeChallenge(R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41", Basic realm="x")"));
        QVERIFY(!digest.isBasic());
        // A client nonce is normally random. It is fixed to the one of the example so that the
        // response hash can be compared with a known value.
        digest.setClientNonce("0a4f113b");
        const QByteArray header = digest.authorization("GET", "/dir/index.html");
        QVERIFY2(header.contains("response=\"6629fae49393a05397450978507c4ef1\""), header.constData());
        QVERIFY(header.contains("nc=00000001") && header.contains("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
        // The count nc rises with each use of the same server nonce, from 00000001 to 00000002. It
        // is part of the hash, and a server may refuse a count it has already seen.
        QVERIFY(digest.authorization("GET", "/dir/index.html").contains("nc=00000002"));
        QVERIFY(!digest.nonceWasStale());
        // stale=TRUE, in either case of letters, says that the nonce has run out and not that the
        // password is wrong, so the request may be tried again. With the new nonce the count
        // starts at 00000001 again.
        QVERIFY(digest.takeChallenge(R"(Digest realm="testrealm@host.com", nonce="new", qop="auth", stale=TRUE)"));
        QVERIFY(digest.nonceWasStale());
        QVERIFY(digest.authorization("GET", "/").contains("nc=00000001"));

        HttpCredentials basic(QStringLiteral("терапевт"), QStringLiteral("Песок2026"));
        QVERIFY(basic.takeChallenge(R"(Basic realm="tiderest-dav")"));
        // User and password are joined by a colon as UTF-8 bytes and only then turned into Base64.
        // Another encoding of the Cyrillic letters would give a different header.
        QCOMPARE(basic.authorization("PUT", "/x"), "Basic " + QByteArray("терапевт:Песок2026").toBase64());
        HttpCredentials none(QStringLiteral("u"), QStringLiteral("p"));
        // Neither offer can be answered: Negotiate is not supported, and the Digest one allows
        // only auth-int. takeChallenge returns false and the credentials stay unknown.
        QVERIFY(!none.takeChallenge(R"(Negotiate, Digest realm="r", nonce="n", qop="auth-int")"));
        QVERIFY(!none.known());
    }

    // 0.0.0.0 reaches this computer without being a loopback address.
    void plainHttpBasicIsReported_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("reported");
        QTest::newRow("apache, basic") << "basic" << true;
        QTest::newRow("apache, digest") << "digest" << false;
        QTest::newRow("lighttpd, basic") << "basic" << true;
        QTest::newRow("nginx, basic") << "basic" << true;
    }
    void plainHttpBasicIsReported() {
        QFETCH(QString, location);
        QFETCH(bool, reported);
        const QString base = m_peer.newFolder(location);
        QString origin = m_peer.origin();
        origin.replace(QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"));
        auto client = std::make_shared<WebDavClient>(origin + base + QLatin1Char('/'), m_peer.user(), m_peer.password());
        // Connected before the first request, as the signal may come with it.
        QSignalSpy spy(client.get(), &WebDavClient::unencryptedPasswordRequested);
        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        QCOMPARE(client->passwordSentUnencrypted(), reported);
        // Both requests can carry the password with Basic, yet the signal comes once for the
        // client. With Digest a hash goes out in place of the password, so nothing is reported.
        QCOMPARE(spy.count(), reported ? 1 : 0);
    }

    // A server that takes the connection and never answers.
    void silentServerEndsWithATimeout() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setFallback(FakeHttpResponse::hang());
        auto client = clientOf(server.baseUrl());
        // Shortened so that the test ends quickly. The bound of 5 seconds below leaves room for
        // more than one request to run into the 400 ms.
        client->setTransferTimeout(400);
        QElapsedTimer t;
        t.start();
        const WebDavError e = webDavErrorOf([&] { runTask(client->readBytes(kCloudManifest)); });
        QCOMPARE(e.kind(), WebDavError::Kind::Timeout);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY2(e.text().contains(QStringLiteral("не ответил")), qPrintable(e.text()));
    }

    // A connection that closes before the answer begins (a kept-alive one the server gave up):
    // the request goes once more with its body read again from the file; a server that always
    // closes fails it after a bounded number of tries.
    void closedBeforeTheAnswerIsSentOnceMore_data() {
        QTest::addColumn<int>("drops");
        QTest::newRow("closed once") << 1;
        QTest::newRow("closed every time") << 1000;
    }
    void closedBeforeTheAnswerIsSentOnceMore() {
        QFETCH(int, drops);
        FakeHttpServer server;
        QVERIFY(server.listen());
        int puts = 0;
        // Only PUT requests are dropped; OPTIONS and MKCOL are answered, so the upload reaches its
        // body. With drops at 1 the first PUT loses its connection and the second gets 201; with
        // 1000 each PUT the client is allowed to send is dropped.
        server.setHandler([&](const FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            if (r.method != "PUT")
                return FakeHttpResponse::text(r.method == "MKCOL" ? 201 : 200, "");
            return ++puts <= drops ? FakeHttpResponse::drop() : FakeHttpResponse::text(201, "");
        });
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x'));
        // Closed before the upload opens the file for itself, so that no bytes are still waiting
        // in this object's buffer.
        f.close();
        auto client = clientOf(server);
        const QString path = kCloudMediaFolder + QStringLiteral("/photo.jpg");
        if (drops == 1) {
            runTask(client->uploadFile(file, path));
        } else {
            const WebDavError e = webDavErrorOf([&] { runTask(client->uploadFile(file, path)); });
            QCOMPARE(e.kind(), WebDavError::Kind::Network);
        }
        QList<QByteArray> bodies;
        // Every PUT that arrived is kept, the dropped ones included, to compare what each try
        // sent.
        for (const FakeHttpRequest &r : server.requests())
            if (r.method == "PUT")
                bodies << r.body;
        // The network layer may try a closed connection once more on its own.
        QVERIFY2(bodies.size() >= 2 && bodies.size() <= (drops == 1 ? 3 : 4),
                 qPrintable(QString::number(bodies.size())));
        QCOMPARE(bodies.last(), QByteArray(100000, 'x'));
        // All tries sent the same bytes: the file was read from its start each time and not from
        // where the broken try had stopped.
        QCOMPARE(bodies.count(bodies.first()), bodies.size());
    }

    void redirectsStayOnTheSameServer() {
        FakeHttpServer other;
        QVERIFY(other.listen());
        FakeHttpServer server;
        QVERIFY(server.listen());
        // A whole address on the second server. That server runs on the same machine, so the
        // redirect must be judged by more than the computer it leads to.
        const QByteArray elsewhere = other.baseUrl().toEncoded() + "dav/m.json";
        server.setHandler([elsewhere](const tz::test::FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            if (r.method == "OPTIONS")
                return FakeHttpResponse::text(200, "");
            // moved.json is sent to a path on the same server, away.json to the other server, and
            // target.json gets real content. nowhere.json falls through the chain and receives the
            // 302 without a Location, which the client cannot follow. For other paths the handler
            // gives no answer of its own.
            FakeHttpResponse redirect = FakeHttpResponse::text(302, "");
            if (r.path() == QLatin1String("/dav/moved.json"))
                redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/dav/target.json")));
            else if (r.path() == QLatin1String("/dav/away.json"))
                redirect.headers.append(qMakePair(QByteArray("Location"), elsewhere));
            else if (r.path() == QLatin1String("/dav/target.json"))
                return FakeHttpResponse::json(200, "{\"dbHash\":\"x\"}");
            else if (r.path() != QLatin1String("/dav/nowhere.json"))
                return std::nullopt;
            return redirect;
        });
        auto client = std::make_shared<WebDavClient>(server.baseUrl().toString() + QStringLiteral("dav/"),
                                                     QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(runTask(client->readBytes(QStringLiteral("/moved.json"))), QByteArray("{\"dbHash\":\"x\"}"));
        // The last request went to the new path, so the redirect was followed by a second request
        // and the content did not come with the first.
        QCOMPARE(server.lastRequest().path(), QStringLiteral("/dav/target.json"));

        const WebDavError away = webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/away.json"))); });
        QCOMPARE(away.kind(), WebDavError::Kind::Redirect);
        // The check is made before the second request goes out: the other server saw none, and so
        // no credentials either.
        QCOMPARE(other.requestCount(), 0);
        QCOMPARE(webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/nowhere.json"))); }).kind(),
                 WebDavError::Kind::Redirect);
        // Operations other than reading bytes follow no redirect at all.
        QCOMPARE(webDavErrorOf([&] { runTask(client->downloadFile(QStringLiteral("/moved.json"), m_dir.filePath("m"))); })
                     .httpStatus(),
                 302);
    }

    // A body that never ends, or one larger than the cap says so at once: the read stops at the
    // cap, names the file, and the memory stays small; a download stops at the size it was given
    // (the listing's), and leaves no file.
    void bodyLargerThanTheCap_data() {
        QTest::addColumn<FakeHttpResponse>("answer");
        QTest::addColumn<qint64>("downloadLimit"); // 0: the manifest is read
        QTest::addColumn<qint64>("mostSent");
        QTest::addColumn<QString>("cap");
        // Pieces of 1 MB every 50 ms without an end: the read can finish only by stopping at the
        // cap.
        const FakeHttpResponse endless = FakeHttpResponse::stream(200, QByteArray(1 << 20, 'x'), 50);
        // Declares 104857600 bytes while the body is just "{}". The refusal must therefore come
        // from the header alone, which is why these rows allow 0 streamed bytes.
        FakeHttpResponse declared = FakeHttpResponse::json(200, "{}");
        declared.headers.append({"Content-Length", QByteArray::number(100 << 20)});
        QTest::newRow("read, endless, 1 MB every 50 ms") << endless << qint64(0) << qint64(16 << 20) << "4 МБ";
        QTest::newRow("read, declared 100 MB") << declared << qint64(0) << qint64(0) << "4 МБ";
        // The limit of 1000 bytes is not a whole number of megabytes, so the message gives it in
        // bytes. The expected text is formatted with the Russian locale to get the same group
        // separator. The 16 MB of mostSent allow for what the server had already passed to the
        // network when the client stopped.
        QTest::newRow("download, endless") << endless << qint64(1000) << qint64(16 << 20)
                                            << QLocale(QLocale::Russian).toString(1000) + QStringLiteral(" байт");
        QTest::newRow("download, declared 100 MB") << declared << qint64(2 << 20) << qint64(0) << "2 МБ";
    }
    void bodyLargerThanTheCap() {
        QFETCH(FakeHttpResponse, answer);
        QFETCH(qint64, downloadLimit);
        QFETCH(qint64, mostSent);
        QFETCH(QString, cap);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([answer](const tz::test::FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            return r.method == "OPTIONS" ? FakeHttpResponse::text(200, "") : answer;
        });
        auto client = clientOf(server);
        const QString target = m_dir.filePath(QStringLiteral("x.jpg"));
        // Taken before the request, since the growth is compared and not the size of the process.
        const qint64 before = residentBytes();
        QElapsedTimer t;
        t.start();
        const WebDavError e = webDavErrorOf([&] {
            // A limit above 0 selects a download, with the limit passed on; 0 selects the
            // manifest's read, whose 4 MB cap belongs to the client.
            if (downloadLimit > 0)
                runTask(client->downloadFile(cloudMediaPath(QStringLiteral("x.jpg")), target, downloadLimit));
            else
                runTask(client->readBytes(kCloudManifest));
        });
        QCOMPARE(e.kind(), WebDavError::Kind::TooLarge);
        const QString file = downloadLimit > 0 ? QStringLiteral("«x.jpg»") : QStringLiteral("«sync_manifest.json»");
        QVERIFY2(e.text().contains(file) && e.text().contains(cap), qPrintable(e.text()));
        QVERIFY(t.elapsed() < 10000);
        QVERIFY2(server.bytesStreamed() <= mostSent, qPrintable(QString::number(server.bytesStreamed())));
        // The growth must stay under 64 MB, so a body that is refused at its cap was not gathered
        // in memory first.
        QVERIFY2(residentBytes() - before < (64 << 20), qPrintable(QString::number(residentBytes() - before)));
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo::exists(target + QStringLiteral(".part")));
    }

    // A server that sends a byte now and then never lets the transfer timeout fire: the overall
    // deadline ends the request, whatever it is, and names it.
    // The deadline comes from the size this side expects (for the manifest its cap), never from
    // the length the server declares: 4 GB declared and trickled end as early as an unknown size.
    void tricklingBodyEndsAtTheDeadline_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<qint64>("declared"); // 0: chunked, no length
        QTest::newRow("read bytes") << "read" << qint64(0);
        QTest::newRow("download") << "download" << qint64(0);
        QTest::newRow("download, 4 GB declared") << "download" << qint64(4000000000);
        QTest::newRow("listing") << "list" << qint64(0);
        QTest::newRow("listing, 100 MB declared") << "list" << qint64(100000000);
    }
    void tricklingBodyEndsAtTheDeadline() {
        QFETCH(QString, operation);
        QFETCH(qint64, declared);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([declared](const tz::test::FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            if (r.method == "OPTIONS")
                return FakeHttpResponse::text(200, "");
            // One byte every 100 ms: with a transfer timeout of 1000 ms there is always news in
            // time, and only the overall deadline can end the request.
            FakeHttpResponse trickle = FakeHttpResponse::stream(r.method == "PROPFIND" ? 207 : 200, "x", 100);
            if (declared > 0)
                trickle.headers.append({"Content-Length", QByteArray::number(declared)});
            return trickle;
        });
        auto client = clientOf(server);
        // Ten times the pause between two bytes, so this timeout stays silent. The deadline set
        // next has a base of 1500 ms and a rate that allows for the expected size: the manifest's
        // 4 MB cap at 16 MB/s adds 250 ms, about 1750 ms in all.
        client->setTransferTimeout(1000);
        // At 32 KB/s the declared 4 GB alone would have allowed 34 hours.
        client->setDeadline(1500, operation == QLatin1String("read") ? 16 << 20 : 32 << 10);
        const QString target = m_dir.filePath(QStringLiteral("slow.jpg"));
        QElapsedTimer t;
        t.start();
        const WebDavError e = webDavErrorOf([&] {
            if (operation == QLatin1String("read"))
                runTask(client->readBytes(kCloudManifest));
            else if (operation == QLatin1String("download"))
                runTask(client->downloadFile(cloudMediaPath(QStringLiteral("slow.jpg")), target,
                                             WebDavClient::kDownloadLimit));
            else
                runTask(client->listFolder(kCloudMediaFolder));
        });
        QCOMPARE(e.kind(), WebDavError::Kind::Timeout);
        // The message must say that the transfer was too slow, which tells this end apart from a
        // server that did not answer, and must name the path it was about.
        QVERIFY2(e.text().contains(QStringLiteral("слишком медленно")) && e.text().contains(QStringLiteral("/tiderest_zizoz/")),
                 qPrintable(e.text()));
        // The lower bound shows that the base time was granted, the transfer timeout of 1000 ms
        // not being the one that fired. The upper bound shows that a declared length bought no
        // extra time.
        QVERIFY2(t.elapsed() >= 1400 && t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }

    // lighttpd's answer to OPTIONS of a missing file: "200 OK", a chunked body that never comes.
    // Neither it nor the like after a PUT holds the request.
    void bodyThatNeverComesIsNotWaitedFor_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS");
        QTest::newRow("PUT") << QByteArray("PUT");
    }
    void bodyThatNeverComesIsNotWaitedFor() {
        QFETCH(QByteArray, method);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([method](const tz::test::FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            // The status follows the method, so the row's answer differs from a normal one in its
            // body alone.
            const int status = r.method == "PUT" || r.method == "MKCOL" ? 201 : 200;
            if (r.method == method)
                return FakeHttpResponse::stream(status, "", 0);
            return FakeHttpResponse::text(status, "{}");
        });
        auto client = clientOf(server);
        // Far longer than the 3 seconds allowed for all requests together: waiting for even one
        // missing body would break the bound below.
        client->setTransferTimeout(20000);
        QElapsedTimer t;
        t.start();
        client->beginRun();
        runTask(client->createFolder(kCloudFolder));
        QCOMPARE(runTask(client->readBytes(kCloudManifest)), QByteArray("{}"));
        runTask(client->writeBytes(kCloudManifest, QByteArray("{}")));
        runTask(client->writeBytes(kCloudDatabase, QByteArray("db")));
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QStringList asked;
        for (const auto &r : server.requests())
            asked << QString::fromLatin1(r.method + ' ' + r.target);
        // Each step appears once, so an answer whose body never came still counted as complete.
        // The client neither repeated that request nor sent OPTIONS or MKCOL again for the second
        // write.
        QCOMPARE(asked, (QStringList{"MKCOL /tiderest_zizoz/", "OPTIONS /tiderest_zizoz/",
                                     "GET /tiderest_zizoz/sync_manifest.json", "PUT /tiderest_zizoz/sync_manifest.json",
                                     "PUT /tiderest_zizoz/sand_therapy.db"}));
    }

    // A listing of 60,000 photographs, some listed twice: read off the window's thread, each entry
    // once.
    void longListingKeepsTheWindowResponsive() {
        constexpr int kEntries = 60000;
        // The server writes 27 MB on a thread of its own: only the client's time counts.
        const QByteArray body = longListing(kEntries, 500);
        // The handler reads `body` by reference from the server's thread. That needs no lock as
        // the array is constant, but it must be declared before the server, so that it is
        // destroyed after it.
        const tz::test::FakeHttpServerThread server([&body](const tz::test::FakeHttpRequest &) -> std::optional<FakeHttpResponse> {
            return FakeHttpResponse::withBody(207, body, "application/xml; charset=utf-8");
        });
        QVERIFY(server.isListening());
        auto client = clientOf(server.baseUrl());
        // Started right before the call and read right after it, so that neither building the body
        // nor the comparisons count as time the window was held.
        const tz::test::ThreadHoldMeter hold;
        const QList<WebDavEntry> entries = runTask(client->listFolder(kCloudMediaFolder));
        const qint64 longestHold = hold.longestMs();
        // 60500 photographs and the folder itself are listed; the 500 repeated names and the
        // folder drop out.
        QCOMPARE(entries.size(), kEntries);
        // The entries keep the order of the listing, and the escaped name arrives decoded.
        QCOMPARE(entries.at(7).name, QStringLiteral("снимок 7.jpg"));
        QCOMPARE(entries.at(7).size, 20000);
        QVERIFY2(longestHold <= tz::test::kLongestHoldMs, qPrintable(QStringLiteral("the window was held %1 ms").arg(longestHold)));
    }

    void jobsInFlight_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        // With 10 jobs and room for 4, a place must be filled again as soon as a job ends. The
        // other rows cover a limit that is never reached, strict succession and an empty set of
        // jobs, which must end at once with no failures.
        QTest::newRow("more jobs than room") << 10 << 4;
        QTest::newRow("fewer jobs than room") << 3 << 4;
        QTest::newRow("one at a time") << 5 << 1;
        QTest::newRow("none") << 0 << 4;
    }
    void jobsInFlight() {
        QFETCH(int, count);
        QFETCH(int, width);
        QList<int> started;
        int running = 0, most = 0;
        const QList<std::exception_ptr> failures =
            runTask(runInFlight(count, width, [&](qsizetype i) -> QCoro::Task<void> {
                started << int(i);
                most = std::max(most, ++running);
                // The pauses differ so that jobs end in another order than they began: job 0 waits
                // 10 ms, job 1 17 ms and job 2 11 ms. The order of the starts must hold all the
                // same.
                auto waiting = QCoro::sleepFor(std::chrono::milliseconds(10 + (i * 7) % 13));
                co_await waiting;
                --running;
                // Jobs 1, 4 and 7 of ten fail. The count is lowered before the throw, so a failed
                // job frees its place like any other.
                if (i % 3 == 1)
                    throw tz::AppException(QStringLiteral("job %1").arg(i));
            }));
        QList<int> order(count);
        std::iota(order.begin(), order.end(), 0);
        QCOMPARE(started, order);
        // The smaller of the two numbers is also right for no jobs at all, where it is 0.
        QCOMPARE(most, std::min(count, width));
        QCOMPARE(failures.size(), count);
        // Each exception must sit at its own job's index with that job's number in its text. Where
        // the place is null nothing is thrown, the text is empty and `contains` gives false, as
        // expected for the jobs that succeeded.
        for (int i = 0; i < count; ++i)
            QCOMPARE(tz::test::thrownText([&] {
                         if (failures.at(i))
                             std::rethrow_exception(failures.at(i));
                     }).contains(QStringLiteral("job %1").arg(i)),
                     i % 3 == 1);
    }

    // Which cloud names may become a file of the media folder.
    void cloudNamesThatCannotBeFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        QTest::newRow("photograph") << "снимок поля 1.jpg" << true;
        // The limit counts UTF-8 bytes and not characters. 251 letters and ".jpg" make 255 and
        // fit. A Cyrillic letter takes two bytes, so 125 of them with "a.jpg" are 130 characters
        // but also 255 bytes, and one letter more gives 257.
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('a')) + ".jpg" << true;
        QTest::newRow("256 bytes") << QString(252, QLatin1Char('a')) + ".jpg" << false;
        QTest::newRow("255 bytes, cyrillic") << QString(125, QChar(0x0444)) + "a.jpg" << true;
        QTest::newRow("257 bytes, cyrillic") << QString(126, QChar(0x0444)) + "a.jpg" << false;
        QTest::newRow("4,000 characters") << QString(4000, QLatin1Char('x')) << false;
        QTest::newRow("empty") << "" << false;
        // "." and ".." name folders on their own, and neither can be the name of a file.
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        // A name has to stay a single element of a path. Either kind of slash could lead out of
        // the media folder, and a colon has a meaning of its own in Windows paths.
        QTest::newRow("slash") << "../a.jpg" << false;
        QTest::newRow("backslash") << "a\\b.jpg" << false;
        QTest::newRow("colon") << "c:a.jpg" << false;
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg") << false;
        QTest::newRow("line break") << "a\nb.jpg" << false;
    }
    void cloudNamesThatCannotBeFiles() {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        const std::optional<QString> problem = cloudNameProblem(name);
        QCOMPARE(!problem.has_value(), fits);
        // A name that fits gives no problem text. Otherwise the text is short enough to be shown,
        // even for the name of 4,000 characters, so it cannot contain the name in full.
        if (problem)
            QVERIFY(!problem->isEmpty() && problem->size() < 60);
    }

    void longNamesAreShortenedForTheBar() {
        const QString huge = QString(4000, QLatin1Char('x')) + QStringLiteral(".jpg");
        const QString shown = shortenedName(huge);
        // 4004 characters become 60 with the ellipsis included. Both ends are kept, so the
        // extension can still be seen.
        QCOMPARE(shown.size(), 60);
        QVERIFY(shown.startsWith(QStringLiteral("xxxx")) && shown.endsWith(QStringLiteral("x.jpg")));
        QVERIFY(shown.contains(QChar(0x2026)));
        QCOMPARE(shortenedName(QStringLiteral("снимок.jpg")), QStringLiteral("снимок.jpg"));
        // A character outside the basic plane at the cut stays whole.
        const QString emoji = QString(42, QLatin1Char('a')) + QStringLiteral("🙂") + QString(40, QLatin1Char('b'));
        // The emoji takes the UTF-16 units 42 and 43 of 84. A cut between the two would leave half
        // a character, so the result may come out shorter than 60 units; hence "at most" here and
        // not equality.
        const QString cut = shortenedName(emoji);
        QVERIFY(cut.size() <= 60);
        // A high surrogate must be followed by its low one, and the bounds check also catches a
        // high one left at the very end.
        for (qsizetype i = 0; i < cut.size(); ++i)
            QVERIFY(!cut.at(i).isHighSurrogate() || (i + 1 < cut.size() && cut.at(i + 1).isLowSurrogate()));
    }

    void namesEncodeAndDecode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("encoded");
        // These marks stay unescaped, as in JavaScript's encodeURIComponent; the slash in the next
        // row does not, as it would otherwise split the name into two path elements.
        QTest::newRow("kept as is") << "Az09-_.!~*'()" << "Az09-_.!~*'()";
        QTest::newRow("blank, slash, percent, plus") << "a b/c%+" << "a%20b%2Fc%25%2B";
        QTest::newRow("cyrillic") << "Ё" << "%D0%81";
        QTest::newRow("outside the basic plane") << "🙂" << "%F0%9F%99%82";
        // A UTF-8 decoder may take a leading EF BB BF for a byte order mark and drop it. In a name
        // it is a character like any other and must survive both directions.
        QTest::newRow("byte order mark first") << QStringLiteral("\uFEFFa") << "%EF%BB%BFa";
    }
    void namesEncodeAndDecode() {
        QFETCH(QString, name);
        QFETCH(QString, encoded);
        QCOMPARE(encodeUriComponent(name), encoded);
        QCOMPARE(decodeUriComponent(encoded), std::optional<QString>(name));
        // %D0 is the first byte of a two-byte sequence, and the percent sign in the next check has
        // no digits after it. Both give no value, so a caller can tell a damaged name from a
        // readable one.
        QCOMPARE(decodeUriComponent(QStringLiteral("%D0")), std::optional<QString>()); // half a letter
        QCOMPARE(decodeUriComponent(QStringLiteral("100%")), std::optional<QString>());
    }

    // The forms the servers write a listing in: prefixes bound anywhere (Apache's lp1 on each
    // entry), the default namespace, entities and CDATA in hrefs, comments; an element of another
    // namespace with a DAV name is not DAV's; a listing cut short or out of order throws.
    void listingForms() {
        const QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- a server's note -->
<multistatus xmlns="DAV:" xmlns:x="urn:other">
 <response><href>/tiderest_zizoz/media/</href><propstat><prop><resourcetype><collection/></resourcetype></prop></propstat></response>
 <D:response xmlns:D="DAV:" xmlns:lp1="DAV:"><D:href>/tiderest_zizoz/media/a%20&amp;%20b.jpg</D:href>
  <D:propstat><D:prop><lp1:getcontentlength> 42 </lp1:getcontentlength><x:getcontentlength>7</x:getcontentlength>
  <lp1:getetag>"e&quot;1"</lp1:getetag><lp1:getlastmodified>Wed, 16 Dec 2026 13:37:32 GMT</lp1:getlastmodified>
  <D:resourcetype/></D:prop></D:propstat></D:response>
 <response><href><![CDATA[/tiderest_zizoz/media/c.jpg]]></href><propstat><prop><getcontentlength>3</getcontentlength>
  <displayname>Снимок &#x421;</displayname></prop></propstat></response>
 <response><href>/tiderest_zizoz/media/sub/</href><propstat><prop><resourcetype><collection/></resourcetype></prop></propstat></response>
 <response><href>/tiderest_zizoz/media/../escape.jpg</href></response>
</multistatus>)";
        const QUrl server(QStringLiteral("http://127.0.0.1:1/"));
        const QUrl folder(QStringLiteral("http://127.0.0.1:1/tiderest_zizoz/media/"));
        const QList<WebDavEntry> entries = parseFolderListing(body, server, folder);
        // Five responses give four entries: the first one is the folder that was asked for and is
        // left out.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0).name, QStringLiteral("a & b.jpg"));
        // The entity is resolved first and the escapes after it, giving "a & b.jpg". The path is
        // then encoded anew, so the bare ampersand of the href comes out as %26.
        QCOMPARE(entries.at(0).path, QStringLiteral("/tiderest_zizoz/media/a%20%26%20b.jpg"));
        // The blanks around 42 are dropped, and the 7 that follows is ignored, because its element
        // has the same name but belongs to another namespace.
        QCOMPARE(entries.at(0).size, 42);
        // The quotes belong to the ETag and are kept, together with the one written as an entity.
        QCOMPARE(entries.at(0).etag, QStringLiteral("\"e\"1\""));
        QCOMPARE(entries.at(0).lastModified, QDateTime(QDate(2026, 12, 16), QTime(13, 37, 32), Qt::UTC));
        QVERIFY(!entries.at(0).isFolder);
        QCOMPARE(entries.at(1).name, QStringLiteral("c.jpg"));
        QCOMPARE(entries.at(1).size, 3);
        QCOMPARE(entries.at(1).displayName, QStringLiteral("Снимок С"));
        QVERIFY(entries.at(2).isFolder);
        QCOMPARE(entries.at(2).name, QStringLiteral("sub"));
        QCOMPARE(entries.at(3).path, QStringLiteral("/tiderest_zizoz/escape.jpg")); // resolved, not below the folder

        // The first is closed out of order, the second uses an entity that XML does not define by
        // itself, and the third stops inside an href. Each must raise an error, as a shortened
        // listing taken for a full one would make files look absent from the cloud.
        for (const QByteArray &broken : {QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response></d:multistatus>"),
                                         QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a&nbsp;</d:href></d:response></d:multistatus>"),
                                         QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a")})
            QCOMPARE(webDavErrorOf([&] { parseFolderListing(broken, server, folder); }).kind(), WebDavError::Kind::Protocol);
    }

    // Hrefs as paths or as absolute addresses, under a server address with a path of its own.
    void listingHrefForms() {
        const QByteArray body = R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:">
 <d:response><d:href>/remote.php/webdav/tiderest_zizoz/media/</d:href>
  <d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>
 <d:response><d:href>https://cloud.example/remote.php/webdav/tiderest_zizoz/media/%D0%90%20b.jpg</d:href>
  <d:propstat><d:prop><d:getcontentlength>12</d:getcontentlength><d:getetag>"e1"</d:getetag></d:prop></d:propstat>
  <d:propstat><d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>
 <d:response><d:href>/remote.php/webdav/tiderest_zizoz/media/bad%FF.jpg</d:href></d:response>
</d:multistatus>)";
        const QUrl server(QStringLiteral("https://cloud.example/remote.php/webdav/"));
        // The folder is given in full, with the server's own path in front, so that the entry for
        // the folder itself can be recognised and left out.
        const QUrl folder(QStringLiteral("https://cloud.example/remote.php/webdav/tiderest_zizoz/media/"));
        const QList<WebDavEntry> entries = parseFolderListing(body, server, folder);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).name, QStringLiteral("А b.jpg"));
        // The server's path is taken off an absolute href just as off a plain one, so that the
        // result can be passed back to the client, which adds that path again.
        QCOMPARE(entries.at(0).path, QStringLiteral("/tiderest_zizoz/media/%D0%90%20b.jpg"));
        QCOMPARE(entries.at(0).size, 12);
        // The second propstat reports the display name with status 404. It must not disturb the
        // size and ETag read from the first.
        QCOMPARE(entries.at(0).etag, QStringLiteral("\"e1\""));
        // %FF is not valid UTF-8, so the name cannot be decoded. The entry stays in the list under
        // its escaped name and is not dropped.
        QCOMPARE(entries.at(1).name, QStringLiteral("bad%FF.jpg")); // as listed

        QVERIFY(!tz::test::thrownText([&] { parseFolderListing("<d:multistatus xmlns:d=\"DAV:\"><d:response>", server, folder); })
                     .isEmpty());
    }

    // A listing read while it arrives gives what the whole answer gives, wherever the pieces are
    // cut: inside a tag, an attribute value, a name, an entity or character reference, a CDATA
    // section, a comment, a UTF-8 sequence. The forms are those of Apache (prefixes bound on each
    // entry, lower-case escapes, a 404 propstat), lighttpd (an attribute, a default namespace
    // bound to none) and nginx (a display name in raw UTF-8).
    void listingReadInPieces() {
        const QByteArray body = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:"><!-- a note with <tags> -->
<D:response xmlns:lp1="DAV:" xmlns:lp2="urn:apache-props" xmlns:g0="DAV:">
<D:href>/tiderest_zizoz/media/</D:href>
<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:" xmlns:lp2="urn:apache-props" xmlns:g0="DAV:">
<D:href>/tiderest_zizoz/media/%d1%81%d0%bd%d0%b8%d0%bc%d0%be%d0%ba%201.jpg</D:href>
<D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>5</lp1:getcontentlength>
<lp1:getetag>W/"5-662dd517e715c"</lp1:getetag><lp1:getlastmodified>Fri, 18 Dec 2026 00:09:14 GMT</lp1:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><g0:displayname/><g0:getcontenttype/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<D:response><D:href>/tiderest_zizoz/media/a&amp;b&#x20;c.jpg</D:href>
<D:propstat><D:prop><D:resourcetype/><D:getcontentlength>2</D:getcontentlength><D:getetag>"3871033900"</D:getetag>
<D:getlastmodified ns0:dt="dateTime.rfc1123" x='a > b'>Fri, 18 Dec 2026 00:09:14 GMT</D:getlastmodified></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><displayname xmlns="DAV:"/><getcontenttype xmlns="">x</getcontenttype></D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
<?server says hello?>
<D:response><D:href><![CDATA[/tiderest_zizoz/media/]]>%D0%81%D0%B6.png</D:href>
<D:propstat><D:prop><D:displayname>Ёж &lt;сад&gt; <!-- no text -->🙂</D:displayname>
<D:getcontenttype>image/png</D:getcontenttype><D:getcontentlength>
12</D:getcontentlength></D:prop></D:propstat></D:response>
</D:multistatus>
)";
        const QUrl server(QStringLiteral("http://127.0.0.1:1/"));
        const QUrl folder(QStringLiteral("http://127.0.0.1:1/tiderest_zizoz/media/"));
        // The whole body is read first and compared with texts written out by hand. The readings
        // in pieces can then be measured against this result, one line for each entry.
        const QStringList whole = described(parseFolderListing(body, server, folder));
        // Lower-case escapes come out in upper case, so a path has one form whichever server wrote
        // it. The second entry has no content type, since its element is bound to no namespace. In
        // the third, the CDATA section and the text after it join into one href, the comment adds
        // nothing to the display name, and the line break before 12 is dropped.
        QCOMPARE(whole,
                 (QStringList{
                     "/tiderest_zizoz/media/%D1%81%D0%BD%D0%B8%D0%BC%D0%BE%D0%BA%201.jpg|снимок 1.jpg||file|5||"
                     "W/\"5-662dd517e715c\"|2026-12-18T00:09:14.000Z",
                     "/tiderest_zizoz/media/a%26b%20c.jpg|a&b c.jpg||file|2||\"3871033900\"|2026-12-18T00:09:14.000Z",
                     "/tiderest_zizoz/media/%D0%81%D0%B6.png|Ёж.png|Ёж <сад> 🙂|file|12|image/png||",
                 }));
        // Tries each position as the single cut, so that every token of the body is split at each
        // of its bytes once.
        for (qsizetype cut = 1; cut < body.size(); ++cut)
            QCOMPARE(described(readInPieces(body, {cut}, server, folder)), whole);
        // Step 1 feeds single bytes, so a token may be spread over many pieces and not just two;
        // the larger steps put several tokens and parts of tokens into one piece.
        for (const qsizetype step : {1, 2, 3, 7, 64})
            QCOMPARE(described(readInPieces(body, cutsEvery(body.size(), step), server, folder)), whole);

        // Broken or cut short, it throws however it arrives: at the piece that shows it, or at the end.
        for (const QByteArray &broken :
             {QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response></d:multistatus>"),
              QByteArray(
                  "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a&nbsp;</d:href></d:response></d:multistatus>"),
              QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a"), body.first(body.size() - 3),
              body.first(body.indexOf("<![CDATA[") + 12), body.first(body.indexOf("<!--") + 6)})
            for (const qsizetype step : {1, 5, 1000})
                QCOMPARE(
                    webDavErrorOf([&] { readInPieces(broken, cutsEvery(broken.size(), step), server, folder); }).kind(),
                    WebDavError::Kind::Protocol);
    }

    // An answer that cannot be read ends the listing as soon as it shows, not at its end.
    void unreadableListingEndsAtOnce() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The piece holds a closing tag that was never opened and is sent again every 20 ms
        // without an end. The call can return in time only if the reader stops at the first fault.
        server.setHandler([](const tz::test::FakeHttpRequest &) -> std::optional<FakeHttpResponse> {
            return FakeHttpResponse::stream(207, "<D:multistatus xmlns:D=\"DAV:\"></D:response>", 20);
        });
        auto client = clientOf(server);
        QElapsedTimer t;
        t.start();
        const WebDavError e = webDavErrorOf([&] { runTask(client->listFolder(kCloudMediaFolder)); });
        QCOMPARE(e.kind(), WebDavError::Kind::Protocol);
        // The message has to be the reader's own remark on a tag out of place, so the listing did
        // not end for some other reason, such as a timeout.
        QVERIFY2(e.text().contains(QStringLiteral("не на месте")), qPrintable(e.text()));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }
};

// Runs with a QCoreApplication and no GUI; the network requests and sleeping coroutines need its
// event loop.
QTEST_GUILESS_MAIN(TestWebDavClient)
#include "tst_webdavclient.moc"
