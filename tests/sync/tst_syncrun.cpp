#include "davpeer.h"
#include "testsupport.h"

#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "database/filesystem.h"
#include "sync/syncmanifest.h"
#include "sync/syncservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace tz::db;
using namespace tz::sync;
using tz::test::await;
using tz::test::DavPeer;
using tz::test::runTask;

namespace {

QCoro::Task<bool> online() { co_return true; }

QString md5Of(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
}

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One computer: its own home with its data folder, secure store, database and sync service,
// syncing with the peer's folder. Everything it does runs with its home set.
class Computer {
public:
    Computer(const DavPeer &peer, const QString &folder, const QString &name, const QString &origin = {}) {
        enter();
        store->put(SyncService::kUrlKey, (origin.isEmpty() ? peer.origin() : origin) + folder + QLatin1Char('/'));
        store->put(SyncService::kUserKey, peer.user());
        store->put(SyncService::kPasswordKey, peer.password());
        store->put(SyncService::kEnabledKey, QStringLiteral("true"));
        store->put(SyncService::kDeviceNameKey, name);
        manager = std::make_unique<DatabaseManager>(realFileSystem(), std::make_shared<RecordingDelay>());
        await(manager->database()->getLogicalTime()); // opens the file in this home
        runTask(manager->settledDatabase());          // as the PIN check of an unlock does
        sync = std::make_unique<SyncService>(store, online);
        runTask(sync->waitForSettings());
        sync->setDatabase(manager->database());
        QObject::connect(manager.get(), &DatabaseManager::changed, sync.get(),
                         [this] { sync->setDatabase(manager->database()); });
        DatabaseManager *m = manager.get();
        sync->setOnDatabaseReplaced([m]() -> QCoro::Task<void> { co_await m->reloadDatabase(); });
    }
    ~Computer() {
        enter();
        sync.reset();
        await(manager->database()->closeDatabase());
    }

    void enter() const {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toUtf8());
    }
    SyncRunEnd run() {
        enter();
        return runTask(sync->performSync());
    }
    std::shared_ptr<PracticeDatabase> db() const { return manager->database(); }
    QString dataFolder() const { return home.path() + QStringLiteral("/Documents/TiderestZizoz"); }
    QString databaseFile() const { return DatabaseFiles::in(dataFolder()).database; }
    QString mediaFile(const QString &name) const { return dataFolder() + QStringLiteral("/media/") + name; }

    template <class Row>
    qint64 put(Row row) {
        return await(db()->insertRow(std::move(row)));
    }
    qint64 client(const QString &name, const QString &stamp) {
        return put(forInsert(ClientInsert{name, stamp, stamp}));
    }
    qint64 session(qint64 client, const QString &stamp) {
        return put(forInsert(SessionInsert{client, QStringLiteral("2026-03-05"), stamp, stamp}));
    }
    // A photograph file in the media folder and its row.
    qint64 photo(qint64 session, const QString &name, const QString &stamp) {
        enter();
        QDir().mkpath(dataFolder() + QStringLiteral("/media"));
        QFile f(mediaFile(name));
        f.open(QIODevice::WriteOnly);
        f.write("picture " + name.toUtf8());
        f.close();
        return put(forInsert(ImageInsert{session, QStringLiteral("media/") + name, name, stamp, stamp}));
    }
    // A file of the media folder with these bytes and no row.
    void mediaBytes(const QString &name, const QByteArray &bytes) {
        enter();
        QDir().mkpath(dataFolder() + QStringLiteral("/media"));
        QFile f(mediaFile(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    template <class Rec>
    QList<Rec> all() const {
        return await(db()->readAllRows<Rec>());
    }
    template <class Rec>
    Rec row(qint64 id) const {
        for (const Rec &r : all<Rec>())
            if (r.id == id)
                return r;
        qFatal("no row %lld", id);
    }

    // What the practice holds, whatever the ids: clients, sessions under their client's name,
    // photographs under their session.
    QStringList content() const {
        QStringList out;
        QHash<qint64, Client> clients;
        for (const Client &c : all<Client>()) {
            clients.insert(c.id, c);
            if (!c.isSystem)
                out << QStringLiteral("client %1 %2 deleted=%3").arg(c.fullName, c.createdAt).arg(c.isDeleted);
        }
        QHash<qint64, Session> sessions;
        for (const Session &s : all<Session>()) {
            sessions.insert(s.id, s);
            out << QStringLiteral("session %1 of %2 notes=%3 deleted=%4")
                       .arg(s.createdAt, clients.value(s.clientId).fullName, s.therapyNotes.value_or(QString()))
                       .arg(s.isDeleted);
        }
        for (const ImageItem &i : all<ImageItem>())
            out << QStringLiteral("photo %1 of session %2").arg(i.filePath, sessions.value(i.sessionId).createdAt);
        out.sort();
        return out;
    }

    QTemporaryDir home;
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::unique_ptr<DatabaseManager> manager;
    std::unique_ptr<SyncService> sync;
};

int countOf(const QStringList &content, const QString &kind) {
    return int(std::count_if(content.cbegin(), content.cend(),
                             [&](const QString &line) { return line.startsWith(kind + QLatin1Char(' ')); }));
}

// A loopback proxy in front of the peer that, while armed, cuts the connection part-way through
// the requests whose request line holds `cutTarget`: after `after` bytes of a PUT, or of the answer
// to a GET.
class CuttingProxy : public QObject {
public:
    explicit CuttingProxy(quint16 upstreamPort) : m_upstream(upstreamPort) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void arm(const QString &method, const QString &target, qint64 after = cutAfter) {
        m_method = method.toLatin1();
        m_target = target.toUtf8();
        m_after = after;
    }
    void disarm() { m_target.clear(); }
    int cuts() const { return m_cuts; }
    static constexpr qint64 cutAfter = 2000;

private:
    struct Link {
        QPointer<QTcpSocket> client, server;
        bool cutUpload = false, cutAnswer = false;
        qint64 sent = 0;
    };
    void cut(const std::shared_ptr<Link> &link) {
        ++m_cuts;
        if (link->client)
            link->client->abort();
        if (link->server)
            link->server->abort();
    }
    void relay(QTcpSocket *client) {
        auto link = std::make_shared<Link>();
        link->client = client;
        auto *server = new QTcpSocket(client);
        link->server = server;
        server->connectToHost(QHostAddress::LocalHost, m_upstream);
        connect(client, &QTcpSocket::readyRead, this, [this, link] {
            if (!link->client || !link->server)
                return;
            if (link->server->state() != QAbstractSocket::ConnectedState && !link->server->waitForConnected(2000))
                return;
            const QByteArray bytes = link->client->readAll();
            if (!m_target.isEmpty() && bytes.contains(m_method + ' ') && bytes.contains(m_target)) {
                if (m_method == "PUT") {
                    link->cutUpload = true;
                    link->sent = 0;
                } else {
                    link->cutAnswer = true;
                    link->sent = 0;
                }
            }
            link->server->write(bytes);
            if (link->cutUpload && (link->sent += bytes.size()) > m_after)
                cut(link);
        });
        connect(server, &QTcpSocket::readyRead, this, [this, link] {
            if (!link->client || !link->server)
                return;
            const QByteArray bytes = link->server->readAll();
            if (link->cutAnswer && link->sent + bytes.size() > m_after) {
                link->client->write(bytes.left(m_after - link->sent));
                link->client->flush();
                cut(link);
                return;
            }
            if (link->cutAnswer)
                link->sent += bytes.size();
            link->client->write(bytes);
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(server, &QTcpSocket::disconnected, client, [link] {
            if (link->client)
                link->client->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    quint16 m_upstream;
    QByteArray m_method, m_target;
    qint64 m_after = cutAfter;
    int m_cuts = 0;
};

// Runs an action on the window's loop the first time a debug line starting with `prefix` is
// written (a seam into the middle of a run).
class OnLogLine {
public:
    OnLogLine(QString prefix, std::function<void()> action) {
        s_prefix = std::move(prefix);
        s_action = std::move(action);
        m_previous = qInstallMessageHandler(&OnLogLine::handler);
    }
    ~OnLogLine() {
        qInstallMessageHandler(m_previous);
        s_action = nullptr;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
        if (s_action && msg.startsWith(s_prefix)) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), s_action, Qt::QueuedConnection);
            s_action = nullptr;
        }
    }
    static inline QString s_prefix;
    static inline std::function<void()> s_action;
    QtMessageHandler m_previous;
};

QString stamp(int minute) { return QStringLiteral("2026-03-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')); }

} // namespace

class SyncRunTest : public QObject {
    Q_OBJECT

    DavPeer m_peer = DavPeer::fromEnvironment();
    QByteArray m_home = qgetenv("HOME");

    QString cloudFile(const QString &folder, const QString &name) const {
        return m_peer.servedFile(folder + QStringLiteral("/tiderest_zizoz/") + name);
    }
    QStringList databaseTransfers(const QString &folder) const {
        QStringList out;
        for (const QString &line : m_peer.answered(folder))
            if (line.contains(QStringLiteral("sand_therapy.db")) &&
                (line.startsWith(QStringLiteral("PUT")) || line.startsWith(QStringLiteral("GET"))))
                out << line;
        return out;
    }
    // Each computer runs once more, successfully, and no database travels.
    bool settled(const QString &folder, std::initializer_list<Computer *> computers) const {
        const int before = databaseTransfers(folder).size();
        for (Computer *c : computers)
            if (c->run() != SyncRunEnd::succeeded)
                return false;
        return databaseTransfers(folder).size() == before;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanupTestCase() { qputenv("HOME", m_home); }

    // Two computers with data of their own, offline edits on both, then A, B, A and a second
    // round: every row once, under its owner; a soft delete against a later edit goes by time.
    void twoComputersConverge_data() {
        QTest::addColumn<int>("bAhead");
        QTest::newRow("same clocks") << 0;
        QTest::newRow("B ten minutes ahead") << 10;
    }
    void twoComputersConverge() {
        QFETCH(int, bAhead);
        const auto stampB = [bAhead](int minute) { return stamp(minute + bAhead); };
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("Кабинет"));
        Computer b(m_peer, folder, QStringLiteral("Ноутбук"));

        const qint64 anna = a.client(QStringLiteral("Анна"), stamp(1));
        const qint64 annaSession = a.session(anna, stamp(1));
        a.photo(annaSession, QStringLiteral("снимок поля 1.jpg"), stamp(1));
        // B has its own practice before it ever synced: same ids, other people.
        const qint64 boris = b.client(QStringLiteral("Борис"), stampB(2));
        const qint64 borisSession = b.session(boris, stampB(2));
        b.photo(borisSession, QStringLiteral("b1.jpg"), stampB(2));
        QCOMPARE(anna, boris);

        QCOMPARE(a.run(), SyncRunEnd::succeeded); // first upload to the empty folder
        QCOMPARE(b.run(), SyncRunEnd::succeeded); // data on both sides, no baseline: a merge
        QVERIFY(b.sync->syncLogLines().join('\n').contains(QStringLiteral("КОНФЛИКТ")));
        QCOMPARE(a.run(), SyncRunEnd::succeeded); // takes the merged database
        QCOMPARE(a.content(), b.content());
        QCOMPARE(countOf(a.content(), QStringLiteral("client")), 2);
        QVERIFY(QFileInfo::exists(a.mediaFile(QStringLiteral("b1.jpg"))));
        QVERIFY(QFileInfo::exists(b.mediaFile(QStringLiteral("снимок поля 1.jpg"))));

        // Offline on both: new rows, and a session deleted on A but edited later on B.
        const Client annaOnB = [&] {
            for (const Client &c : b.all<Client>())
                if (c.fullName == QStringLiteral("Анна"))
                    return c;
            qFatal("Анна missing on B");
        }();
        a.client(QStringLiteral("Вера"), stamp(10));
        b.session(annaOnB.id, stampB(11));
        Session aSide = a.row<Session>(annaSession);
        aSide.isDeleted = 1;
        aSide.updatedAt = stamp(12);
        await(a.db()->replaceRow(aSide));
        for (Session s : b.all<Session>()) {
            if (s.createdAt == stamp(1)) {
                s.therapyNotes = QStringLiteral("дописано позже");
                s.updatedAt = stampB(13);
                await(b.db()->replaceRow(s));
            }
        }
        for (Computer *c : {&a, &b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(a.content(), b.content());
        QVERIFY(a.content().contains(
            QStringLiteral("session %1 of Анна notes=дописано позже deleted=0").arg(stamp(1))));
        QCOMPARE(countOf(a.content(), QStringLiteral("session")), 3);

        // A second round, then nothing left to carry: no database travels and all three agree.
        b.client(QStringLiteral("Глеб"), stampB(20));
        a.client(QStringLiteral("Дина"), stamp(21));
        for (Computer *c : {&a, &b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(a.content(), b.content());
        QCOMPARE(countOf(a.content(), QStringLiteral("client")), 5);
        QVERIFY(settled(folder, {&b, &a}));
        const SyncManifest manifest = SyncManifest::fromJson(
            QJsonDocument::fromJson(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json")))).object());
        QCOMPARE(md5Of(cloudFile(folder, QStringLiteral("sand_therapy.db"))), manifest.dbHash);
        QCOMPARE(md5Of(a.databaseFile()), manifest.dbHash);
    }

    // A computer with nothing but a new database takes the cloud's practice as it is.
    void freshComputerTakesTheCloud() {
        const QString folder = m_peer.newFolder(QStringLiteral("digest"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.session(a.client(QStringLiteral("Ева"), stamp(1)), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        Computer b(m_peer, folder, QStringLiteral("B"));

        // A cloud file that is not what the manifest describes is refused before anything changes.
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        const QByteArray good = bytesOf(cloudDb);
        auto dav = m_peer.client(folder);
        runTask(dav->writeBytes(kCloudDatabase, good.left(good.size() / 2)));
        const QByteArray bBefore = bytesOf(b.databaseFile());
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(b.sync->lastError()->contains(QStringLiteral("контрольная сумма")));
        QCOMPARE(bytesOf(b.databaseFile()), bBefore);
        QVERIFY(!QFileInfo::exists(DatabaseFiles::in(b.dataFolder()).temporary));
        runTask(dav->writeBytes(kCloudDatabase, good));

        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(!b.sync->syncLogLines().join('\n').contains(QStringLiteral("КОНФЛИКТ")));
        QCOMPARE(b.content(), a.content());
        QCOMPARE(md5Of(b.databaseFile()), md5Of(cloudFile(folder, QStringLiteral("sand_therapy.db"))));
        // Nothing changed: the next run transfers no database.
        QVERIFY(settled(folder, {&b}));
    }

    // A row written while the photographs travel stays, and the next run carries it to the cloud.
    void writeDuringTheMediaStepSurvives() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        const qint64 client = a.client(QStringLiteral("Ирина"), stamp(1));
        a.photo(a.session(client, stamp(1)), QStringLiteral("p1.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        a.photo(a.session(client, stamp(2)), QStringLiteral("p2.jpg"), stamp(2));
        bool duringRun = false;
        {
            OnLogLine hook(QStringLiteral("SyncLog: Выгрузка фото: p2.jpg"), [&a, &duringRun] {
                duringRun = a.sync->isSyncing();
                a.db()->insertRow(forInsert(ClientInsert{QStringLiteral("Записана во время выгрузки"), stamp(3), stamp(3)}));
            });
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
        }
        QVERIFY(duringRun);
        QVERIFY(a.content().contains(QStringLiteral("client Записана во время выгрузки %1 deleted=0").arg(stamp(3))));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QVERIFY(a.content().contains(QStringLiteral("client Записана во время выгрузки %1 deleted=0").arg(stamp(3))));
        Computer b(m_peer, folder, QStringLiteral("B"));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());
    }

    // A connection cut part-way through the database upload, the database download or a photo
    // download: the run ends in error with nothing applied, and the next healthy run converges.
    void interruptedTransfers() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        CuttingProxy proxy(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), proxy.origin());
        Computer b(m_peer, folder, QStringLiteral("B"), proxy.origin());
        // Enough rows that the file is far larger than where the cut falls.
        for (int i = 0; i < 60; ++i)
            a.session(a.client(QStringLiteral("Клиент %1").arg(i), stamp(1)), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        const QString manifestFile = cloudFile(folder, QStringLiteral("sync_manifest.json"));

        a.client(QStringLiteral("Новая"), stamp(5));
        proxy.arm(QStringLiteral("PUT"), QStringLiteral("sand_therapy.db"));
        const QByteArray cloudBefore = bytesOf(cloudDb), manifestBefore = bytesOf(manifestFile);
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(proxy.cuts() > 0);
        QCOMPARE(bytesOf(cloudDb), cloudBefore);
        QCOMPARE(bytesOf(manifestFile), manifestBefore);
        proxy.disarm();
        QCOMPARE(a.run(), SyncRunEnd::succeeded);

        // B's download of the new database is cut.
        const QByteArray bBefore = bytesOf(b.databaseFile());
        proxy.arm(QStringLiteral("GET"), QStringLiteral("sand_therapy.db"));
        const int cutsBefore = proxy.cuts();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(proxy.cuts() > cutsBefore);
        QCOMPARE(bytesOf(b.databaseFile()), bBefore);
        proxy.disarm();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());

        // A photograph's download is cut: no part of it appears in the media folder.
        a.mediaBytes(QStringLiteral("large.jpg"), QByteArray(200000, 'p'));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        proxy.arm(QStringLiteral("GET"), QStringLiteral("large.jpg"));
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("large.jpg"))));
        QCOMPARE(QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
        proxy.disarm();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(QFileInfo(b.mediaFile(QStringLiteral("large.jpg"))).size(), 200000);

        const SyncManifest manifest =
            SyncManifest::fromJson(QJsonDocument::fromJson(bytesOf(manifestFile)).object());
        QCOMPARE(md5Of(cloudDb), manifest.dbHash);
        QCOMPARE(md5Of(b.databaseFile()), manifest.dbHash);
    }

    // Whatever fails after the database upload, the cloud's database and its manifest agree: a
    // failed photo step leaves the new manifest written, and a manifest the server did not take
    // fails the run and is written by the next run of the same computer.
    void manifestFollowsTheDatabaseUpload() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        CuttingProxy proxy(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), proxy.origin());
        Computer b(m_peer, folder, QStringLiteral("B"), proxy.origin());
        a.client(QStringLiteral("Алла"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        const QString manifestFile = cloudFile(folder, QStringLiteral("sync_manifest.json"));
        const auto described = [&] { return SyncManifest::fromBytes(bytesOf(manifestFile)).dbHash == md5Of(cloudDb); };

        a.client(QStringLiteral("Белла"), stamp(2));
        a.mediaBytes(QStringLiteral("large.jpg"), QByteArray(200000, 'p'));
        proxy.arm(QStringLiteral("PUT"), QStringLiteral("large.jpg"));
        QCOMPARE(a.run(), SyncRunEnd::failed);
        proxy.disarm();
        QVERIFY(described());
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(b.content().contains(QStringLiteral("client Белла %1 deleted=0").arg(stamp(2))));

        a.client(QStringLiteral("Варя"), stamp(3));
        proxy.arm(QStringLiteral("PUT"), QStringLiteral("sync_manifest.json"), 0);
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(a.sync->lastError()->contains(QStringLiteral("манифест")));
        proxy.disarm();
        QVERIFY(!described());
        QVERIFY(a.store->values().contains(SyncService::kUnconfirmedManifestKey));
        QCOMPARE(b.run(), SyncRunEnd::succeeded); // the manifest still names B's database
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QVERIFY(a.sync->syncLogLines().join('\n').contains(QStringLiteral("Манифест облака восстановлен")));
        QVERIFY(described());
        QVERIFY(!a.store->values().contains(SyncService::kUnconfirmedManifestKey));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());
        QVERIFY(b.content().contains(QStringLiteral("client Варя %1 deleted=0").arg(stamp(3))));
        // The manifest is lost again, and B replaces the cloud database before A runs: A does not
        // put its manifest back over B's database, it merges B's.
        a.client(QStringLiteral("Галя"), stamp(4));
        proxy.arm(QStringLiteral("PUT"), QStringLiteral("sync_manifest.json"), 0);
        QCOMPARE(a.run(), SyncRunEnd::failed);
        proxy.disarm();
        b.client(QStringLiteral("Дана"), stamp(5));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QVERIFY(described());
        QVERIFY(!a.store->values().contains(SyncService::kUnconfirmedManifestKey));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());
        QCOMPARE(countOf(a.content(), QStringLiteral("client")), 5);
        QVERIFY(settled(folder, {&a, &b}));
    }

    // Two photographs of one name made apart: the manifest keeps naming the bytes the cloud holds,
    // so a third computer takes the cloud's photograph instead of calling it damaged.
    void sameNameDifferentPhotos() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Галина"), stamp(1));
        a.mediaBytes(QStringLiteral("IMG_0001.jpg"), "taken on A");
        b.mediaBytes(QStringLiteral("IMG_0001.jpg"), "taken on B");
        const QString cloudPhoto = cloudFile(folder, QStringLiteral("media/IMG_0001.jpg"));
        const auto recorded = [&] {
            return SyncManifest::fromBytes(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))))
                .mediaHashes.value(QStringLiteral("IMG_0001.jpg"));
        };
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(recorded(), md5Of(cloudPhoto));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(recorded(), md5Of(cloudPhoto));
        Computer c(m_peer, folder, QStringLiteral("C"));
        QCOMPARE(c.run(), SyncRunEnd::succeeded);
        QCOMPARE(bytesOf(c.mediaFile(QStringLiteral("IMG_0001.jpg"))), QByteArray("taken on A"));
    }

    // A merge that fails ends the run in error and leaves both databases byte for byte.
    void failedMergeChangesNothing() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.session(a.client(QStringLiteral("Жанна"), stamp(1)), stamp(1));
        b.client(QStringLiteral("Зоя"), stamp(2));
        await(b.db()->run([](SqlExecutor &ex) {
            ex.executeScript(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN "
                                            "SELECT RAISE(ABORT, 'refused'); END;"));
        }));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QByteArray cloudBefore = bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db")));
        const QByteArray localBefore = bytesOf(b.databaseFile());
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QCOMPARE(b.sync->status(), SyncStatus::error);
        QVERIFY(b.sync->lastError()->contains(QStringLiteral("Ошибка при слиянии: ")));
        QCOMPARE(b.sync->syncLogLines().filter(QStringLiteral("Ошибка при слиянии: ")).size(), 1);
        QCOMPARE(bytesOf(b.databaseFile()), localBefore);
        QCOMPARE(bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db"))), cloudBefore);
        QVERIFY(QFileInfo::exists(DatabaseFiles::in(b.dataFolder()).temporary));
        QVERIFY(!b.sync->lastHash());
    }

    // Photograph names from the server never leave the media folder; a run holds the guard, and
    // a run asked for while someone else holds it does not start.
    void unsafeNamesAndTheGuard() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        auto dav = m_peer.client(folder);
        runTask(dav->createFolder(kCloudFolder));
        runTask(dav->createFolder(kCloudMediaFolder));
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/..%5Cescape.jpg"), "x"));
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/c%3Aname.jpg"), "x"));
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/ok.jpg"), "ok"));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(QDir(a.dataFolder() + QStringLiteral("/media")).entryList(QDir::Files), QStringList{"ok.jpg"});
        QVERIFY(!QFileInfo::exists(a.dataFolder() + QStringLiteral("/escape.jpg")));

        // A photograph whose cloud bytes differ from the hash in the manifest is not kept, the
        // others are, and the run says it failed.
        a.photo(a.session(a.client(QStringLiteral("Кира"), stamp(1)), stamp(1)), QStringLiteral("p.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/p.jpg"), "other bytes"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(b.sync->lastError().value_or(QString()).contains(QStringLiteral("p.jpg")));
        QVERIFY(b.sync->syncLogLines().join('\n').contains(QStringLiteral("Фото повреждено при загрузке и не сохранено: p.jpg")));
        QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("p.jpg"))));
        QVERIFY(QFileInfo::exists(b.mediaFile(QStringLiteral("ok.jpg"))));
        a.enter();

        auto lease = runTask(a.sync->replacementGuard()->acquire());
        QCOMPARE(a.run(), SyncRunEnd::skipped);
        lease.release();
        bool held = false;
        QObject::connect(a.sync.get(), &SyncService::changed, [&] {
            held = held || (a.sync->isSyncing() && a.sync->replacementGuard()->isHeld());
        });
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QVERIFY(held);
        QVERIFY(!a.sync->replacementGuard()->isHeld());
    }
};

QTEST_GUILESS_MAIN(SyncRunTest)
#include "tst_syncrun.moc"
