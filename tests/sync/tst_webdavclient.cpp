#include "davpeer.h"
#include "fakehttpserver.h"
#include "sync/syncmanifest.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tz::sync;
using tz::test::FakeHttpResponse;
using tz::test::FakeHttpServer;
using tz::test::runTask;

namespace {

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The WebDavError a call raises, or fails the test.
template <class F>
WebDavError webDavErrorOf(F f) {
    try {
        f();
    } catch (const WebDavError &e) {
        return e;
    } catch (const std::exception &e) {
        qFatal("not a WebDAV error: %s", e.what());
    }
    qFatal("no error raised");
}

} // namespace

class TestWebDavClient : public QObject {
    Q_OBJECT
    tz::test::DavPeer m_peer;
    QTemporaryDir m_dir;

    QString localFile(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private slots:
    void initTestCase() { m_peer = tz::test::DavPeer::fromEnvironment(); }

    // What a first synchronisation sends to an empty cloud folder, as the server logged it.
    void firstUploadAgainstAnEmptyFolder() {
        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        auto client = m_peer.client(base);
        const QByteArray database(300000, 'd');
        const QString db = localFile(QStringLiteral("upload.db"), database);
        const QString photo = localFile(QStringLiteral("photo.jpg"), "jpeg bytes");

        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        runTask(client->createFolder(kCloudFolder)); // 405: there already
        const WebDavError missing = webDavErrorOf([&] { runTask(readRemoteManifest(client)); });
        QCOMPARE(missing.httpStatus(), 404);
        runTask(client->uploadFile(db, kCloudDatabase));
        QVERIFY(runTask(client->listFolder(kCloudMediaFolder)).isEmpty());
        runTask(client->uploadFile(photo, cloudMediaPath(QStringLiteral("photo.jpg"))));
        runTask(client->writeBytes(kCloudManifest, QByteArray("{}")));

        QCOMPARE(m_peer.answered(base), (QStringList{
                                            "MKCOL /tiderest_zizoz 201",
                                            "MKCOL /tiderest_zizoz/media 201",
                                            "MKCOL /tiderest_zizoz 405",
                                            "OPTIONS /tiderest_zizoz/sync_manifest.json 200",
                                            "GET /tiderest_zizoz/sync_manifest.json 404",
                                            "OPTIONS /tiderest_zizoz/sand_therapy.db 200",
                                            "PUT /tiderest_zizoz/sand_therapy.db 201",
                                            "PROPFIND /tiderest_zizoz/media/ 207",
                                            "OPTIONS /tiderest_zizoz/media/photo.jpg 200",
                                            "PUT /tiderest_zizoz/media/photo.jpg 201",
                                            "OPTIONS /tiderest_zizoz/sync_manifest.json 200",
                                            "PUT /tiderest_zizoz/sync_manifest.json 201",
                                        }));
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudDatabase)), database);
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudManifest)), QByteArray("{}"));

        // A client that never created the folders makes the missing parents itself.
        const QString other = m_peer.newFolder(QStringLiteral("basic"));
        runTask(m_peer.client(other)->uploadFile(db, kCloudDatabase));
        QCOMPARE(m_peer.answered(other), (QStringList{"OPTIONS /tiderest_zizoz/sand_therapy.db 200",
                                                      "MKCOL /tiderest_zizoz 201",
                                                      "PUT /tiderest_zizoz/sand_therapy.db 201"}));
    }

    void cyrillicNameWithABlankLandsUnderItsOwnName() {
        const QString base = m_peer.newFolder(QStringLiteral("digest"));
        auto client = m_peer.client(base);
        const QString name = QStringLiteral("Фото 1 (копия).jpg");
        const QByteArray bytes("\xff\xd8 photo");
        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        runTask(client->uploadFile(localFile(QStringLiteral("a.jpg"), bytes), cloudMediaPath(name)));
        runTask(client->writeBytes(cloudMediaPath(QStringLiteral("plain.png")), QByteArray("png")));
        runTask(client->createFolder(kCloudMediaFolder + QStringLiteral("/sub")));

        QCOMPARE(cloudMediaPath(name),
                 QStringLiteral("/tiderest_zizoz/media/%D0%A4%D0%BE%D1%82%D0%BE%201%20(%D0%BA%D0%BE%D0%BF%D0%B8%D1%8F).jpg"));
        QVERIFY(m_peer.answered(base).contains(QStringLiteral("PUT ") + cloudMediaPath(name) + QStringLiteral(" 201")));
        QCOMPARE(bytesOf(m_peer.servedFile(base + kCloudMediaFolder + QLatin1Char('/') + name)), bytes);

        QList<WebDavEntry> entries = runTask(client->listFolder(kCloudMediaFolder));
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        QCOMPARE(entries.size(), 3); // the folder itself is left out
        QCOMPARE(entries.at(0).name, QStringLiteral("plain.png"));
        QCOMPARE(entries.at(0).size, 3);
        QVERIFY(!entries.at(0).isFolder);
        QVERIFY(entries.at(0).lastModified.isValid());
        QCOMPARE(entries.at(1).name, QStringLiteral("sub"));
        QVERIFY(entries.at(1).isFolder);
        QCOMPARE(entries.at(2).name, name);
        QCOMPARE(entries.at(2).path, cloudMediaPath(name));

        // Downloading replaces a local file only with a complete one.
        const QString target = localFile(QStringLiteral("down.jpg"), "old");
        runTask(client->downloadFile(entries.at(2).path, target));
        QCOMPARE(bytesOf(target), bytes);
        const WebDavError gone = webDavErrorOf([&] { runTask(client->downloadFile(cloudMediaPath("gone.jpg"), target)); });
        QCOMPARE(gone.httpStatus(), 404);
        QCOMPARE(bytesOf(target), bytes);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    }

    void authentication_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("right");
        QTest::newRow("basic, right password") << "basic" << true;
        QTest::newRow("basic, wrong password") << "basic" << false;
        QTest::newRow("digest, right password") << "digest" << true;
        QTest::newRow("digest, wrong password") << "digest" << false;
    }
    void authentication() {
        QFETCH(QString, location);
        QFETCH(bool, right);
        const QString base = m_peer.newFolder(location);
        runTask(m_peer.client(base)->writeBytes(QStringLiteral("/note.txt"), QByteArray("заметка")));
        const auto start = m_peer.requests(base).size();

        auto client = m_peer.client(base, right ? m_peer.password() : QStringLiteral("wrong-pass"));
        for (int round = 0; round < 2; ++round) {
            if (right) {
                QCOMPARE(runTask(client->readBytes(QStringLiteral("/note.txt"))), QByteArray("заметка"));
                continue;
            }
            const WebDavError e = webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/note.txt"))); });
            QCOMPARE(e.kind(), WebDavError::Kind::Authentication);
            QVERIFY2(!e.text().contains(QLatin1String("wrong-pass")), qPrintable(e.text()));
        }
        // The wrong password is offered once per request, never again.
        const QList<tz::test::DavRequest> all = m_peer.requests(base).mid(start);
        int refused = 0;
        for (const auto &r : all)
            refused += r.status == 401 && r.user != QLatin1String("-");
        QCOMPARE(refused, right ? 0 : 2);
        QVERIFY(!client->passwordSentUnencrypted()); // loopback
        if (!right)
            QVERIFY(all.size() <= 4);
    }

    // 0.0.0.0 reaches this computer without being a loopback address.
    void plainHttpBasicIsReported_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("reported");
        QTest::newRow("basic") << "basic" << true;
        QTest::newRow("digest") << "digest" << false;
    }
    void plainHttpBasicIsReported() {
        QFETCH(QString, location);
        QFETCH(bool, reported);
        const QString base = m_peer.newFolder(location);
        QString origin = m_peer.origin();
        origin.replace(QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"));
        auto client = std::make_shared<WebDavClient>(origin + base + QLatin1Char('/'), m_peer.user(), m_peer.password());
        QSignalSpy spy(client.get(), &WebDavClient::unencryptedPasswordRequested);
        runTask(client->createFolder(kCloudFolder));
        runTask(client->createFolder(kCloudMediaFolder));
        QCOMPARE(client->passwordSentUnencrypted(), reported);
        QCOMPARE(spy.count(), reported ? 1 : 0);
    }

    // A server that takes the connection and never answers.
    void silentServerEndsWithATimeout() {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setFallback(FakeHttpResponse::hang());
        auto client = std::make_shared<WebDavClient>(server.baseUrl().toString(), QStringLiteral("u"), QStringLiteral("p"));
        client->setTransferTimeout(400);
        QElapsedTimer t;
        t.start();
        const WebDavError e = webDavErrorOf([&] { runTask(client->readBytes(kCloudManifest)); });
        QCOMPARE(e.kind(), WebDavError::Kind::Timeout);
        QVERIFY(t.elapsed() < 5000);
        QVERIFY2(e.text().contains(QStringLiteral("не ответил")), qPrintable(e.text()));
    }

    void redirectsStayOnTheSameServer() {
        FakeHttpServer other;
        QVERIFY(other.listen());
        FakeHttpServer server;
        QVERIFY(server.listen());
        const QByteArray elsewhere = other.baseUrl().toEncoded() + "dav/m.json";
        server.setHandler([elsewhere](const tz::test::FakeHttpRequest &r) -> std::optional<FakeHttpResponse> {
            if (r.method == "OPTIONS")
                return FakeHttpResponse::text(200, "");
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
        QCOMPARE(server.lastRequest().path(), QStringLiteral("/dav/target.json"));

        const WebDavError away = webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/away.json"))); });
        QCOMPARE(away.kind(), WebDavError::Kind::Redirect);
        QCOMPARE(other.requestCount(), 0);
        QCOMPARE(webDavErrorOf([&] { runTask(client->readBytes(QStringLiteral("/nowhere.json"))); }).kind(),
                 WebDavError::Kind::Redirect);
        // Operations other than reading bytes follow no redirect at all.
        QCOMPARE(webDavErrorOf([&] { runTask(client->downloadFile(QStringLiteral("/moved.json"), m_dir.filePath("m"))); })
                     .httpStatus(),
                 302);
    }

    void namesEncodeAndDecode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("kept as is") << "Az09-_.!~*'()" << "Az09-_.!~*'()";
        QTest::newRow("blank, slash, percent, plus") << "a b/c%+" << "a%20b%2Fc%25%2B";
        QTest::newRow("cyrillic") << "Ё" << "%D0%81";
        QTest::newRow("outside the basic plane") << "🙂" << "%F0%9F%99%82";
    }
    void namesEncodeAndDecode() {
        QFETCH(QString, name);
        QFETCH(QString, encoded);
        QCOMPARE(encodeUriComponent(name), encoded);
        QCOMPARE(decodeUriComponent(encoded), std::optional<QString>(name));
        QCOMPARE(decodeUriComponent(QStringLiteral("%D0")), std::optional<QString>()); // half a letter
        QCOMPARE(decodeUriComponent(QStringLiteral("100%")), std::optional<QString>());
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
        const QUrl folder(QStringLiteral("https://cloud.example/remote.php/webdav/tiderest_zizoz/media/"));
        const QList<WebDavEntry> entries = parseFolderListing(body, server, folder);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).name, QStringLiteral("А b.jpg"));
        QCOMPARE(entries.at(0).path, QStringLiteral("/tiderest_zizoz/media/%D0%90%20b.jpg"));
        QCOMPARE(entries.at(0).size, 12);
        QCOMPARE(entries.at(0).etag, QStringLiteral("\"e1\""));
        QCOMPARE(entries.at(1).name, QStringLiteral("bad%FF.jpg")); // as listed

        QVERIFY(!tz::test::thrownText([&] { parseFolderListing("<d:multistatus xmlns:d=\"DAV:\"><d:response>", server, folder); })
                     .isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWebDavClient)
#include "tst_webdavclient.moc"
