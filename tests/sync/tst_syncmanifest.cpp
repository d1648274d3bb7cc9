/*
 * Checks the sync manifest at three levels: the exact JSON text it is turned into, what is
 * accepted or refused when JSON is read, and the round through a SyncService and a WebDAV peer.
 * Times go in as local time and travel as UTC, so the cases depend on the three-hour zone checked
 * in initTestCase. That function also sets the peer which the two server cases use; each of them
 * takes a new folder there, so neither sees the other's files. The last case looks at the sync log
 * instead of the manifest.
 */
#include "core/clock.h"
#include "database/datafolder.h"
#include "database/snapshot.h"
#include "davpeer.h"
#include "memorysecurestore.h"
#include "repofixture.h"
#include "sync/syncmanifest.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QtTest>

using namespace tz;
using namespace tz::sync;
using tz::test::runTask;

namespace {

QCoro::Task<bool> online() { co_return true; }

QDateTime at(const QString &iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs); }

QByteArray md5Of(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex();
}

} // namespace

class TestSyncManifest : public QObject {
    Q_OBJECT
    tz::test::DavPeer m_peer;

private slots:
    // QtTest runs this once before the other slots and skips them if it fails, so a wrong zone
    // shows up here and not as a puzzling time difference in each case.
    void initTestCase() {
        m_peer = tz::test::DavPeer::fromEnvironment();
        // The zone the test tree sets: three hours ahead of UTC.
        QCOMPARE(at(QStringLiteral("2024-05-15T10:15:30.123")).offsetFromUtc(), 3 * 3600);
    }
    void exactBytes() {
        SyncManifest m;
        m.deviceName = QStringLiteral("Кабинет \"2\"\n");
        m.dbHash = QStringLiteral("0123456789abcdef0123456789abcdef");
        m.dbTime = at(QStringLiteral("2024-05-15T10:15:30.123"));
        // Pins the form as well as the values: no spaces, keys in this order, the quotes and
        // newline escaped but Cyrillic left as UTF-8, and an empty mediaHashes still written as an
        // object. The unset restoreId and damagedMedia leave no key at all.
        const QByteArray expected = "{\"deviceName\":\"Кабинет \\\"2\\\"\\n\",\"dbHash\":\"0123456789abcdef0123456789abcdef\","
                                    "\"dbTime\":\"2024-05-15T07:15:30.123Z\",\"mediaHashes\":{}}";
        QCOMPARE(m.toJson(), expected);
        // Inserted in the opposite order to the one expected below, so the sorted output cannot
        // come from insertion order.
        m.mediaHashes.insert(QStringLiteral("Фото 1.jpg"), QStringLiteral("22"));
        m.mediaHashes.insert(QStringLiteral("a.jpg"), QStringLiteral("11"));
        const QByteArray json = m.toJson();
        const QByteArray ending = "\"mediaHashes\":{\"a.jpg\":\"11\",\"Фото 1.jpg\":\"22\"}}";
        QVERIFY(json.endsWith(ending));
        const SyncManifest back = SyncManifest::fromBytes(json, {});
        QCOMPARE(back.deviceName, m.deviceName);
        QCOMPARE(back.dbTime, m.dbTime);
        QCOMPARE(back.mediaHashes, m.mediaHashes);
        // Damaged cloud photographs come after every other key, sorted.
        m.restoreId = QStringLiteral("r1");
        m.damagedMedia = QStringList{QStringLiteral("Фото 1.jpg"), QStringLiteral("a.jpg")};
        // chopped(1) takes off the closing brace of the object, so the expected text runs on from
        // the end of mediaHashes into the two further keys.
        QVERIFY(m.toJson().endsWith(ending.chopped(1) + ",\"restoreId\":\"r1\",\"damagedMedia\":[\"a.jpg\",\"Фото 1.jpg\"]}"));
        QCOMPARE(SyncManifest::fromBytes(m.toJson(), {}).damagedMedia, (QStringList{"a.jpg", "Фото 1.jpg"}));
    }

    void reading_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("device"); // empty: the reading fails
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("time"); // UTC
        QTest::addColumn<int>("media");
        // The same moment as the 09:05 local time that reading() passes as its fallback, written
        // in UTC. Rows whose dbTime is absent or null expect it.
        const QString now = QStringLiteral("2025-12-16T06:05:00.000Z");
        QTest::newRow("complete") << QByteArray("{\"deviceName\":\"Ноутбук\",\"dbHash\":\"ab\",\"dbTime\":\"2024-05-15T07:15:30.123Z\",\"mediaHashes\":{\"a.jpg\":\"1\"}}")
                                  << "Ноутбук" << "ab" << "2024-05-15T07:15:30.123Z" << 1;
        QTest::newRow("only the hash") << QByteArray("{\"dbHash\":\"ab\"}") << "Unknown" << "ab" << now << 0;
        // A null counts as an absent key and gets the same default; a value of the wrong type, in
        // the rows further down, makes the reading fail.
        QTest::newRow("nulls") << QByteArray("{\"deviceName\":null,\"dbHash\":null,\"dbTime\":null,\"mediaHashes\":null}")
                               << "Unknown" << "" << now << 0;
        QTest::newRow("local time text") << QByteArray("{\"dbTime\":\"2024-05-15T10:15:30.123\"}") << "Unknown" << ""
                                         << "2024-05-15T07:15:30.123Z" << 0;
        QTest::newRow("device not a text") << QByteArray("{\"deviceName\":5}") << "" << "" << "" << 0;
        QTest::newRow("hash not a text") << QByteArray("{\"dbHash\":true}") << "" << "" << "" << 0;
        QTest::newRow("time a number") << QByteArray("{\"dbTime\":1715757330}") << "" << "" << "" << 0;
        QTest::newRow("thirteenth month") << QByteArray("{\"dbTime\":\"2024-13-15T07:15:30.123Z\"}") << "" << "" << "" << 0;
        QTest::newRow("time no date") << QByteArray("{\"dbTime\":\"вчера\"}") << "" << "" << "" << 0;
        QTest::newRow("media a list") << QByteArray("{\"mediaHashes\":[]}") << "" << "" << "" << 0;
        QTest::newRow("media hash a number") << QByteArray("{\"mediaHashes\":{\"a.jpg\":1}}") << "" << "" << "" << 0;
        QTest::newRow("damaged media a text") << QByteArray("{\"damagedMedia\":\"a.jpg\"}") << "" << "" << "" << 0;
        QTest::newRow("damaged media a number") << QByteArray("{\"damagedMedia\":[1]}") << "" << "" << "" << 0;
        // 0xd0 opens a two-byte UTF-8 sequence, and the quote after it cannot continue one.
        QTest::newRow("malformed UTF-8") << QByteArray("{\"deviceName\":\"\xd0\"}") << "" << "" << "" << 0;
        QTest::newRow("not JSON") << QByteArray("<html>") << "" << "" << "" << 0;
        QTest::newRow("not an object") << QByteArray("[]") << "" << "" << "" << 0;
    }
    void reading() {
        QFETCH(QByteArray, json);
        QFETCH(QString, device);
        QFETCH(QString, hash);
        QFETCH(QString, time);
        QFETCH(int, media);
        const QDateTime now = at(QStringLiteral("2025-12-16T09:05:00.000"));
        if (device.isEmpty()) {
            QVERIFY(!tz::test::thrownText([&] { SyncManifest::fromBytes(json, now); }).isEmpty());
            return;
        }
        const SyncManifest m = SyncManifest::fromBytes(json, now);
        QCOMPARE(m.deviceName, device);
        QCOMPARE(m.dbHash, hash);
        QCOMPARE(m.dbTime, QDateTime::fromString(time, Qt::ISODateWithMs));
        // The comparison above passes for any time spec that names the same moment, so UTC is
        // checked separately.
        QCOMPARE(m.dbTime.timeSpec(), Qt::UTC);
        QCOMPARE(m.mediaHashes.size(), media);
    }

    // The manifest a computer writes, as it lands on the server, and what it reads back.
    void writtenAndReadThroughTheServer() {
        tz::test::TempHome home;
        // Set earlier than the seeded client's stamp: had the manifest taken its time from the
        // clock, it would read 06:00:00.000Z instead of the expected 07:15:30.123Z.
        const NowSource clock = [] { return at(QStringLiteral("2024-05-15T09:00:00.000")); };
        const QString folder = db::getAppDirectory();
        const QString file = db::DatabaseFiles::in(folder).database;
        auto database = db::PracticeDatabase::onWorker([file] { return file; }, clock);
        test::seedClient(*database, QStringLiteral("Анна"), {.stamp = QStringLiteral("2024-05-15T10:15:30.123")});
        QDir().mkpath(folder + QStringLiteral("/media"));
        QFile photo(folder + QStringLiteral("/media/Фото 1.jpg"));
        photo.open(QIODevice::WriteOnly);
        photo.write("photo");
        photo.close();

        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        auto store = std::make_shared<test::MemorySecureStore>();
        SyncService service(store, online, clock);
        runTask(service.waitForSettings());
        runTask(service.saveConnectionSettings(m_peer.origin() + base, m_peer.user(), m_peer.password(), false));
        runTask(service.setDeviceName(QStringLiteral("Кабинет")));
        service.setDatabase(database);
        auto client = service.getWebDavClient();
        QCOMPARE(service.getWebDavClient(), client); // cached
        // A WebDAV PUT does not make missing parent folders, so this comes before the first
        // manifest is written.
        runTask(client->createFolder(kCloudFolder));

        runTask(service.updateManifest(client));
        // Reads the file the server stored, past the client, so that a mistake made alike in
        // writing and reading still shows.
        const QByteArray written = [&] {
            QFile f(m_peer.servedFile(base + kCloudManifest));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // The hash names a snapshot of the database: the same bytes as another snapshot of it.
        const QString copy = folder + QStringLiteral("/check.db");
        // Awaited so that the copy is complete before it is hashed. The database is not written
        // between the two snapshots, which their equal hashes rely on.
        test::await(db::writeSnapshot(*database, copy));
        const QByteArray expected = QByteArray("{\"deviceName\":\"Кабинет\",\"dbHash\":\"") + md5Of(copy) +
                                    "\",\"dbTime\":\"2024-05-15T07:15:30.123Z\",\"mediaHashes\":{\"Фото 1.jpg\":\"" +
                                    QCryptographicHash::hash("photo", QCryptographicHash::Md5).toHex() + "\"}}";
        QCOMPARE(written, expected);
        // The store keeps the time as local text without a zone, while the manifest carries the
        // same moment in UTC.
        QCOMPARE(store->values().value(SyncService::kLastLocalTimeKey), QStringLiteral("2024-05-15T10:15:30.123"));
        QCOMPARE(service.lastLocalTime(), std::optional<QDateTime>(at(QStringLiteral("2024-05-15T10:15:30.123"))));

        const SyncManifest read = runTask(readRemoteManifest(client, clock()));
        QCOMPARE(read.deviceName, QStringLiteral("Кабинет"));
        QCOMPARE(read.dbTime, at(QStringLiteral("2024-05-15T10:15:30.123")));

        // The hash of what the run uploaded stands as given.
        runTask(service.updateManifest(client, QStringLiteral("feedfacefeedfacefeedfacefeedface")));
        QVERIFY(runTask(readRemoteManifest(client, clock())).dbHash ==
                QStringLiteral("feedfacefeedfacefeedfacefeedface"));

        // A manifest of a thirteenth month is unreadable, not missing.
        runTask(client->writeBytes(kCloudManifest, QByteArray("{\"dbTime\":\"2024-13-01T00:00:00.000Z\"}")));
        // Three outcomes are told apart: a normal return fails the test, a WebDavError would mean
        // the transfer was blamed, and another std::exception is the expected one. The specific
        // handler stands first because handlers are tried in order.
        try {
            runTask(readRemoteManifest(client, clock()));
            QFAIL("read a thirteenth month");
        } catch (const WebDavError &) {
            QFAIL("taken for a transfer failure");
        } catch (const std::exception &) {
        }

        // A failed upload is only a debug line; the stored time stays.
        tz::test::LogCapture log;
        runTask(service.saveConnectionSettings(m_peer.origin() + base, m_peer.user(), QStringLiteral("wrong"), false));
        QVERIFY(service.getWebDavClient() != client); // saving dropped the cache
        // With the key removed first, finding it below shows that the failing call itself stored
        // the time again.
        store->remove(SyncService::kLastLocalTimeKey);
        runTask(service.updateManifest(service.getWebDavClient()));
        QVERIFY(log.anyStartsWith(QStringLiteral("Sync: Error updating manifest: ")));
        QVERIFY(store->values().contains(SyncService::kLastLocalTimeKey));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("right-pass")) && !line.contains(QLatin1String("wrong")), qPrintable(line));

        // Without a database file nothing is sent.
        test::await(database->closeDatabase());
        QFile::remove(file);
        service.setDatabase(nullptr);
        // updateManifest reports a failed upload only in the log, so the proof that nothing was
        // sent is the peer's unchanged request count for this folder.
        const auto before = m_peer.requests(base).size();
        runTask(service.updateManifest(service.getWebDavClient()));
        QCOMPARE(m_peer.requests(base).size(), before);
    }

    // The sync log tells when the server takes the password over plain http.
    void unencryptedPasswordInTheLog() {
        const QString base = m_peer.newFolder(QStringLiteral("basic"));
        QString origin = m_peer.origin();
        origin.replace(QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"));
        SyncService service(std::make_shared<test::MemorySecureStore>(), online);
        runTask(service.waitForSettings());
        runTask(service.saveConnectionSettings(origin + base, m_peer.user(), m_peer.password(), false));
        // A request has to succeed with the password before the flag and the log line can be
        // checked.
        runTask(service.getWebDavClient()->createFolder(kCloudFolder));
        QVERIFY(service.passwordSentUnencrypted());
        QCOMPARE(service.syncLogLines().size(), 1);
        QVERIFY(service.syncLogLines().first().contains(QStringLiteral("без шифрования")));
        QVERIFY(!service.syncLogLines().first().contains(m_peer.password()));
    }
};

QTEST_GUILESS_MAIN(TestSyncManifest)
#include "tst_syncmanifest.moc"
