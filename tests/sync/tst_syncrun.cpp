#include "davfront.h"
#include "davpeer.h"
#include "fakehttpserver.h"
#include "oldschemafile.h"
#include "testsupport.h"
#include "twocomputers.h"

#include "ai/apikeystore.h"
#include "backup/restore.h"
#include "core/filesystem.h"
#include "database/clientrepository.h"
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "core/tasks.h"
#include "database/profilerepository.h"
#include "database/schedulerepository.h"
#include "database/sessionrepository.h"
#include "database/snapshot.h"
#include "memorysecurestore.h"
#include "recordingdelay.h"
#include "security/credentials.h"
#include "security/secrethash.h"
#include "sync/cloudlayout.h"
#include "sync/syncmanifest.h"
#include "sync/syncservice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tz::db;
using namespace tz::sync;
using tz::test::await;
using tz::test::Computer;
using tz::test::contentOf;
using tz::test::countOf;
using tz::test::DavFront;
using tz::test::DavPeer;
using tz::test::FakeHttpRequest;
using tz::test::FakeHttpResponse;
using tz::test::replaceThrough;
using tz::test::runTask;

namespace {

// What the picture check takes for a JPEG: its start and end markers around `inner`.
QByteArray jpeg(const QByteArray &inner) { return tz::test::jpegBytes(inner); }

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

// A manifest a run wrote: it always names its time.
SyncManifest manifestIn(const QByteArray &bytes) { return SyncManifest::fromBytes(bytes, {}); }

// The practice of a database file (a copy of it is read, so the file stays as it is; a working
// file's newest commits may still sit in its log, which the copy takes along).
QStringList contentOfFile(const QString &path) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    writeFileSnapshot(path, copy);
    auto db = PracticeDatabase::direct(copy);
    const QStringList out = contentOf(db);
    await(db->closeDatabase());
    return out;
}

// The run's preparation of a replacement, then its replacement file damaged.
QCoro::Task<void> placeThenDamage(std::function<QCoro::Task<void>()> prepare, QString temporary) {
    auto placing = prepare();
    co_await placing;
    QFile f(temporary);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("damaged");
}

// Runs an action on the window's loop the first time a debug line starting with `prefix` is
// written (a seam into the middle of a run); `atOnce`: right there, before the code that wrote
// the line goes on (the line must come from the window's thread).
class OnLogLine {
public:
    OnLogLine(QString prefix, std::function<void()> action, bool atOnce = false) {
        s_prefix = std::move(prefix);
        s_action = std::move(action);
        s_atOnce = atOnce;
        m_previous = qInstallMessageHandler(&OnLogLine::handler);
    }
    ~OnLogLine() {
        qInstallMessageHandler(m_previous);
        s_action = nullptr;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
        if (s_action && msg.startsWith(s_prefix)) {
            const std::function<void()> action = std::exchange(s_action, nullptr);
            if (s_atOnce)
                action();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), action, Qt::QueuedConnection);
        }
    }
    static inline QString s_prefix;
    static inline std::function<void()> s_action;
    static inline bool s_atOnce = false;
    QtMessageHandler m_previous;
};

// The profile row of a database file (read as contentOfFile reads it).
TherapistProfileData profileInFile(const QString &path) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    writeFileSnapshot(path, copy);
    auto db = PracticeDatabase::direct(copy);
    const TherapistProfileData profile = await(db->readAllRows<TherapistProfileData>()).first();
    await(db->closeDatabase());
    return profile;
}

// A WebDAV server of the tests' own, on a thread of its own, serving the folder "/dav": it keeps
// what is put, lists the media folder with entries that only its listing holds, and answers
// chosen requests as told.
class TinyDav {
public:
    static inline const QString kFolder = QStringLiteral("/dav");
    static inline const QString kMedia = QStringLiteral("/dav/tiderest_zizoz/media/");

    QString origin() const { return m_thread.baseUrl().adjusted(QUrl::RemovePath).toString(); }
    // A listing entry of the media folder, as its href ends; the file behind it is what GET says.
    void list(const QByteArray &encodedName, qint64 size) {
        QMutexLocker lock(&m_mutex);
        m_listed += entry(kMedia.toUtf8() + encodedName, size);
    }
    // The answer to `method` for a path below the origin.
    void answer(const QByteArray &method, const QString &path, const FakeHttpResponse &response) {
        QMutexLocker lock(&m_mutex);
        m_answers.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, response);
    }
    void putFile(const QString &path, const QByteArray &bytes) {
        QMutexLocker lock(&m_mutex);
        m_files.insert(path, bytes);
    }
    void forgetAnswer(const QByteArray &method, const QString &path) {
        QMutexLocker lock(&m_mutex);
        m_answers.remove(QString::fromLatin1(method) + QLatin1Char(' ') + path);
    }
    // The listing gives this size for a stored file, whatever it holds.
    void listSizeAs(const QString &path, qint64 size) {
        QMutexLocker lock(&m_mutex);
        m_listedSizes.insert(path, size);
    }
    QByteArray file(const QString &path) const {
        QMutexLocker lock(&m_mutex);
        return m_files.value(path);
    }
    // "METHOD path" of every request so far, the path decoded.
    QStringList requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    static QByteArray entry(const QByteArray &href, qint64 size) {
        return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" +
               QByteArray::number(size) + "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                                           "</D:propstat></D:response>\n";
    }
    // On the server's thread.
    std::optional<FakeHttpResponse> serve(const FakeHttpRequest &r) {
        QMutexLocker lock(&m_mutex);
        const QString path = r.path();
        const QString request = QString::fromLatin1(r.method) + QLatin1Char(' ') + path;
        m_requests << request;
        if (const auto told = m_answers.constFind(request); told != m_answers.cend())
            return *told;
        if (r.method == "OPTIONS")
            return FakeHttpResponse::text(200, "");
        if (r.method == "MKCOL")
            return FakeHttpResponse::text(201, "");
        if (r.method == "PUT") {
            m_files.insert(path, r.body);
            return FakeHttpResponse::text(201, "");
        }
        if (r.method == "GET")
            return m_files.contains(path) ? FakeHttpResponse::withBody(200, m_files.value(path), "application/octet-stream")
                                          : FakeHttpResponse::text(404, "");
        if (r.method != "PROPFIND")
            return FakeHttpResponse::text(405, "");
        QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n<D:response><D:href>" +
                          r.target + "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
                                     "</D:prop></D:propstat></D:response>\n";
        if (path == kMedia) {
            for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
                if (it.key().startsWith(kMedia))
                    body += entry((kMedia + encodeUriComponent(it.key().mid(kMedia.size()))).toUtf8(),
                                  m_listedSizes.value(it.key(), it.value().size()));
            body += m_listed;
        }
        return FakeHttpResponse::withBody(207, body + "</D:multistatus>\n", "application/xml; charset=utf-8");
    }

    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_files;
    QHash<QString, FakeHttpResponse> m_answers;
    QHash<QString, qint64> m_listedSizes;
    QByteArray m_listed;
    QStringList m_requests;
    // Last: stopped before everything it serves from goes.
    tz::test::FakeHttpServerThread m_thread{[this](const FakeHttpRequest &r) { return serve(r); }};
};

QString stamp(int minute) { return QStringLiteral("2026-03-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')); }

// A change of one row made now on a computer, stamped as its repositories stamp.
template <class Comp> void edit(Computer &c, Comp changes, qint64 id) {
    changes.updatedAt = c.db()->stamp();
    QCOMPARE(await(c.db()->updateRowsWithId(changes, id)), 1);
}

// New notes of the session of Анна that both computers share, written now.
void writeNotes(Computer &c, const QString &text) {
    SessionsCompanion notes;
    notes.therapyNotes = std::optional<QString>(text);
    edit(c, notes, c.sessionCreated(stamp(1)).id);
}

// Two computers that synced a practice each started on its own (so their ids differ): A's client
// Анна with a session and its photograph, B's client Борис with a planned session. Both then hold
// the base they agreed on with the cloud.
struct AgreedComputers {
    AgreedComputers(const DavPeer &peer, const QString &folder)
        : a(peer, folder, QStringLiteral("Кабинет")), b(peer, folder, QStringLiteral("Ноутбук")) {
        a.session(a.client(QStringLiteral("Анна"), stamp(1)), stamp(1));
        a.photo(a.sessionCreated(stamp(1)).id, QStringLiteral("a.jpg"), stamp(1));
        b.client(QStringLiteral("Ведущий"), stamp(0)); // B's ids differ from A's
        b.session(b.client(QStringLiteral("Борис"), stamp(2)), stamp(2));
        for (Computer *c : {&a, &b, &a})
            if (c->run() != SyncRunEnd::succeeded)
                qFatal("the computers did not agree");
    }
    // Each runs in turn, twice.
    bool syncBoth(bool aFirst = true) {
        for (int round = 0; round < 2; ++round)
            for (Computer *c :
                 aFirst ? std::initializer_list<Computer *>{&a, &b} : std::initializer_list<Computer *>{&b, &a})
                if (c->run() != SyncRunEnd::succeeded)
                    return false;
        return true;
    }
    Computer a, b;
};

// While it lives, the computer's clock runs behind by so many seconds.
struct ClockBehind {
    ClockBehind(Computer &computer, int seconds) : behind(computer.secondsBehind) { *behind = seconds; }
    ~ClockBehind() { *behind = 0; }
    std::shared_ptr<std::atomic<int>> behind;
};

} // namespace

class SyncRunTest : public QObject {
    Q_OBJECT

    DavPeer m_peer = DavPeer::fromEnvironment();
    QByteArray m_home = qgetenv("HOME");

    // The tests with the tests' own server run with the first of the peers only.
    bool firstPeer() const { return m_peer.kind() == DavPeer::kinds().first(); }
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
    // The cloud's database changed by the SQL, behind the computers' backs, with a manifest that
    // names its new bytes.
    // `sql` through the program's connection, then `rawSql` through a bare one.
    void changeCloudDatabase(const QString &folder, const QString &sql, const QString &rawSql = {}) const {
        QTemporaryDir dir;
        const QString changed = dir.filePath(QStringLiteral("changed.db"));
        QVERIFY(QFile::copy(cloudFile(folder, QStringLiteral("sand_therapy.db")), changed));
        if (!sql.isEmpty()) {
            auto db = PracticeDatabase::direct(changed);
            await(db->run([sql](SqlExecutor &ex) { ex.executeScript(sql); }));
            await(db->closeDatabase());
        }
        if (!rawSql.isEmpty())
            tz::test::rawSql(changed, rawSql);
        auto dav = m_peer.client(folder);
        runTask(dav->writeBytes(kCloudDatabase, bytesOf(changed)));
        SyncManifest manifest = manifestIn(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))));
        manifest.dbHash = md5Of(changed);
        runTask(dav->writeBytes(kCloudManifest, manifest.toJson()));
    }
    // Each computer runs once more, successfully, and no database travels.
    bool settled(const QString &folder, std::initializer_list<Computer *> computers) const {
        const int before = databaseTransfers(folder).size();
        for (Computer *c : computers)
            if (c->run() != SyncRunEnd::succeeded)
                return false;
        return databaseTransfers(folder).size() == before;
    }

    // A and B in step with A's one client, and a restore point of that state on A.
    static QString syncedWithRestorePoint(Computer &a, Computer &b) {
        a.client(QStringLiteral("Ольга"), stamp(1));
        if (a.run() != SyncRunEnd::succeeded || b.run() != SyncRunEnd::succeeded)
            qFatal("the first runs failed");
        const tz::backup::BackupResult point = runTask(a.sync->createRollingBackup(QStringLiteral("точка")));
        if (!point.made)
            qFatal("no restore point");
        return point.path;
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
            QStringLiteral("session %1 of Анна on 2026-03-05 notes=дописано позже deleted=1").arg(stamp(1))));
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
            QJsonDocument::fromJson(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json")))).object(), {});
        QCOMPARE(md5Of(cloudFile(folder, QStringLiteral("sand_therapy.db"))), manifest.dbHash);
        // The computers merge into their open databases: the files differ (ids), the practice not.
        QCOMPARE(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db"))), a.content());
    }

    // A computer with nothing but a new database takes the cloud's practice as it is.
    void freshComputerTakesTheCloud() {
        const QString folder = m_peer.newFolder(m_peer.hasDigest() ? QStringLiteral("digest") : QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.session(a.client(QStringLiteral("Ева"), stamp(1)), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        Computer b(m_peer, folder, QStringLiteral("B"));

        // A cloud file that is not what the manifest describes and fails the checks is refused
        // before anything changes, named as the user knows it.
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        const QByteArray good = bytesOf(cloudDb);
        auto dav = m_peer.client(folder);
        runTask(dav->writeBytes(kCloudDatabase, good.left(good.size() / 2)));
        const QStringList bBefore = b.content();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY2(b.sync->lastError()->contains(QStringLiteral("База данных из облака не является исправной")),
                 qPrintable(*b.sync->lastError()));
        QVERIFY(!b.sync->lastError()->contains(QStringLiteral(".part")));
        QCOMPARE(b.content(), bBefore);
        QVERIFY(!QFileInfo::exists(DatabaseFiles::in(b.dataFolder()).temporary));
        runTask(dav->writeBytes(kCloudDatabase, good));

        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(!b.sync->syncLogLines().join('\n').contains(QStringLiteral("КОНФЛИКТ")));
        QCOMPARE(b.content(), a.content());
        QCOMPARE(contentOfFile(b.databaseFile()), contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db"))));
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

    // The ids of the two computers differ once they merge: a page that holds an id on A across
    // B's merge and A's next run writes into the same record, on A and then on B.
    void heldIdsStayOnTheirRecord() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("Кабинет"));
        Computer b(m_peer, folder, QStringLiteral("Ноутбук"));
        const qint64 anna = a.client(QStringLiteral("Анна"), stamp(1));
        const qint64 annaSession = a.session(anna, stamp(2));
        const qint64 boris = b.client(QStringLiteral("Борис"), stamp(3));
        const qint64 borisSession = b.session(boris, stamp(4));
        QCOMPARE(annaSession, borisSession);
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded); // merges Анна in under a new id
        QCOMPARE(a.run(), SyncRunEnd::succeeded); // merges Борис in under a new id
        QVERIFY(a.idOf(QStringLiteral("Борис")) != b.idOf(QStringLiteral("Борис")));

        // The open pages: A's on Анна's session, B's on Борис's.
        SessionsCompanion notes;
        notes.therapyNotes = std::optional<QString>(QStringLiteral("заметки Анны"));
        notes.updatedAt = stamp(10);
        QCOMPARE(await(a.db()->updateRowsWithId(notes, annaSession)), 1);
        notes.therapyNotes = std::optional<QString>(QStringLiteral("заметки Бориса"));
        QCOMPARE(await(b.db()->updateRowsWithId(notes, borisSession)), 1);
        for (Computer *c : {&a, &b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        for (Computer *c : {&a, &b}) {
            const Session s = c->sessionCreated(stamp(2));
            QCOMPARE(s.clientId, c->idOf(QStringLiteral("Анна")));
            QCOMPARE(s.therapyNotes, std::optional<QString>(QStringLiteral("заметки Анны")));
            QCOMPARE(c->sessionCreated(stamp(4)).therapyNotes, std::optional<QString>(QStringLiteral("заметки Бориса")));
        }
        QCOMPARE(a.sessionCreated(stamp(2)).id, annaSession);
        QCOMPARE(b.sessionCreated(stamp(4)).id, borisSession);
        QCOMPARE(a.content(), b.content());
        QVERIFY(settled(folder, {&a, &b}));
    }

    // Edits that change what an equal id would have been taken for: a renamed client, a session
    // moved to another day and client, an express session identified, a photograph tagged. Each
    // stays one row on both computers.
    void editsOnTheOtherComputerStayOneRow() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        // B's own rows first, so that the shared ones get other ids there.
        b.session(b.client(QStringLiteral("Своя"), stamp(1)), stamp(1));
        const qint64 vera = a.client(QStringLiteral("Вера"), stamp(2));
        const qint64 gleb = a.client(QStringLiteral("Глеб"), stamp(3));
        const qint64 planned = a.session(vera, stamp(4));
        const qint64 express = await(a.db()->clientRepository().ensureExpressClient());
        const qint64 quick = a.session(express, stamp(5));
        a.photo(planned, QStringLiteral("p.jpg"), stamp(6));
        Q_UNUSED(gleb);
        Q_UNUSED(quick);
        for (Computer *c : {&a, &b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QVERIFY(b.idOf(QStringLiteral("Вера")) != vera);

        Client renamed = b.row<Client>(b.idOf(QStringLiteral("Вера")));
        renamed.fullName = QStringLiteral("Вера Николаевна");
        renamed.updatedAt = stamp(20);
        await(b.db()->replaceRow(renamed));
        Session moved = b.sessionCreated(stamp(4));
        moved.sessionDate = QStringLiteral("2026-03-12");
        moved.clientId = b.idOf(QStringLiteral("Глеб"));
        moved.updatedAt = stamp(21);
        await(b.db()->replaceRow(moved));
        Session identified = b.sessionCreated(stamp(5));
        identified.clientId = b.idOf(QStringLiteral("Вера Николаевна"));
        identified.updatedAt = stamp(22);
        await(b.db()->replaceRow(identified));
        ImageItem tagged = b.all<ImageItem>().first();
        tagged.aiTags = QStringLiteral("[\"дерево\"]");
        tagged.updatedAt = stamp(23);
        await(b.db()->replaceRow(tagged));
        for (Computer *c : {&b, &a, &b})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);

        QCOMPARE(a.content(), b.content());
        QCOMPARE(countOf(a.content(), QStringLiteral("client")), 3);
        QCOMPARE(countOf(a.content(), QStringLiteral("session")), 3);
        QCOMPARE(countOf(a.content(), QStringLiteral("photo")), 1);
        QVERIFY(a.content().contains(QStringLiteral("session %1 of Глеб on 2026-03-12 notes= deleted=0").arg(stamp(4))));
        QVERIFY(a.content().contains(QStringLiteral("session %1 of Вера Николаевна on 2026-03-05 notes= deleted=0").arg(stamp(5))));
        QCOMPARE(a.sessionCreated(stamp(4)).id, planned);
        QVERIFY(settled(folder, {&a, &b}));
    }

    // A row written while the run merges the cloud's changes into the open database is kept and
    // reaches the other computer.
    void writeDuringTheMergeSurvives() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Лада"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        b.client(QStringLiteral("Мира"), stamp(2));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        std::optional<QFuture<qint64>> written;
        {
            OnLogLine hook(QStringLiteral("SyncLog: Слияние баз данных (Merge)..."), [&a, &written] {
                written = a.db()->insertRow(forInsert(ClientInsert{QStringLiteral("Нина"), stamp(3), stamp(3)}));
            });
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
        }
        QVERIFY(written);
        QVERIFY(await(*written) > 0);
        QVERIFY(a.content().contains(QStringLiteral("client Нина %1 deleted=0").arg(stamp(3))));
        QVERIFY(a.content().contains(QStringLiteral("client Мира %1 deleted=0").arg(stamp(2))));
        for (Computer *c : {&a, &b})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());
        QVERIFY(settled(folder, {&a, &b}));
    }

    // Each computer changed other fields of the same records since they agreed: notes on A and
    // status and cost on B, Monday's start on A and a break on B, the PIN on B and a touch of the
    // profile on A. Both computers keep every change, whichever runs first.
    void changesOfOtherFieldsAreAllKept_data() {
        QTest::addColumn<bool>("aFirst");
        QTest::newRow("A runs first") << true;
        QTest::newRow("B runs first") << false;
    }
    void changesOfOtherFieldsAreAllKept() {
        QFETCH(bool, aFirst);
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        const QString notes = QStringLiteral("Построила мост через реку; впервые говорила об отце.");
        SessionsCompanion written;
        written.therapyNotes = std::optional<QString>(notes);
        SessionsCompanion held;
        held.status = QStringLiteral("COMPLETED");
        held.sessionCost = qint64(3500);
        WorkingHoursCompanion start;
        start.startTime = QStringLiteral("09:00");
        WorkingHoursCompanion pause;
        pause.breakStartTime = std::optional<QString>(QStringLiteral("13:00"));
        pause.breakEndTime = std::optional<QString>(QStringLiteral("14:00"));
        const auto monday = [](Computer &c, WorkingHoursCompanion changes) {
            await(tz::db::ScheduleRepository(c.db()).updateWorkingHour(1, changes));
        };
        // The computer that runs first made its edits first.
        if (aFirst) {
            edit(p.a, written, p.a.sessionCreated(stamp(1)).id);
            monday(p.a, start);
            await(p.a.db()->touch());
            QVERIFY(await(tz::db::ProfileRepository(p.b.db()).savePin(QStringLiteral("2468"))));
            edit(p.b, held, p.b.sessionCreated(stamp(1)).id);
            monday(p.b, pause);
        } else {
            QVERIFY(await(tz::db::ProfileRepository(p.b.db()).savePin(QStringLiteral("2468"))));
            edit(p.b, held, p.b.sessionCreated(stamp(1)).id);
            monday(p.b, pause);
            edit(p.a, written, p.a.sessionCreated(stamp(1)).id);
            monday(p.a, start);
            await(p.a.db()->touch());
        }
        QVERIFY(p.syncBoth(aFirst));
        for (Computer *c : {&p.a, &p.b}) {
            const Session s = c->sessionCreated(stamp(1));
            QCOMPARE(s.therapyNotes, std::optional<QString>(notes));
            QCOMPARE(s.status, QStringLiteral("COMPLETED"));
            QCOMPARE(s.sessionCost, qint64(3500));
            const WorkingHour hours = [&] {
                for (const WorkingHour &w : c->all<WorkingHour>())
                    if (w.dayOfWeek == 1)
                        return w;
                qFatal("no Monday");
            }();
            QCOMPARE(hours.startTime, QStringLiteral("09:00"));
            QCOMPARE(hours.breakStartTime, std::optional<QString>(QStringLiteral("13:00")));
            const TherapistProfileData profile = c->all<TherapistProfileData>().first();
            // As the PIN screen checks it (the computer that saved it may still hold it as typed).
            QVERIFY2(runTask(tz::security::checkStoredPin(profile.pinCode, QStringLiteral("2468"))) !=
                         tz::security::SecretCheck::Mismatch,
                     qPrintable(c->sync->deviceName().value_or(QString())));
        }
        QCOMPARE(p.a.content(), p.b.content());
    }

    // The same notes edited on both computers: both texts are kept, B's under a line naming it.
    void notesEditedOnBothKeepBothTexts() {
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        writeNotes(p.a, QStringLiteral("Песок мокрый, много воды."));
        writeNotes(p.b, QStringLiteral("Поставила маяк у края."));
        QVERIFY(p.syncBoth(false));
        const QString notes = p.a.sessionCreated(stamp(1)).therapyNotes.value_or(QString());
        QCOMPARE(p.b.sessionCreated(stamp(1)).therapyNotes.value_or(QString()), notes);
        QVERIFY2(notes.startsWith(QStringLiteral("Песок мокрый, много воды.\n\n——— Версия с устройства «Ноутбук»")),
                 qPrintable(notes));
        QVERIFY(notes.endsWith(QStringLiteral("———\nПоставила маяк у края.")));
    }

    // B's clock runs ten minutes behind; it edits the notes after it synced A's edit: B's wins.
    void anEditAfterSyncingWinsWhateverTheClock() {
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        writeNotes(p.a, QStringLiteral("с A"));
        QCOMPARE(p.a.run(), SyncRunEnd::succeeded);
        QCOMPARE(p.b.run(), SyncRunEnd::succeeded);
        {
            const ClockBehind behind(p.b, 600);
            writeNotes(p.b, QStringLiteral("с B, позже"));
        }
        QVERIFY(p.syncBoth(false));
        for (Computer *c : {&p.a, &p.b})
            QCOMPARE(c->sessionCreated(stamp(1)).therapyNotes, std::optional<QString>(QStringLiteral("с B, позже")));
    }

    // A session deleted on A (its photograph with it) and its notes edited later on B: deleted,
    // with the edit, its photograph deleted too. A client archived on A and its phone edited
    // later on B: archived with the new phone, its planned session still cancelled.
    void aDeletionOrArchiveStaysThroughALaterEdit() {
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        QCOMPARE(await(tz::db::SessionRepository(p.a.db()).deleteSession(p.a.sessionCreated(stamp(1)).id)), 1);
        await(p.a.db()->clientRepository().archiveClient(p.a.idOf(QStringLiteral("Борис")), std::nullopt,
                                                         QStringLiteral("Завершила терапию")));
        writeNotes(p.b, QStringLiteral("дописано позже"));
        ClientsCompanion phone;
        phone.phone = std::optional<QString>(QStringLiteral("+7 900 123-45-67"));
        edit(p.b, phone, p.b.idOf(QStringLiteral("Борис")));
        QVERIFY(p.syncBoth());
        for (Computer *c : {&p.a, &p.b}) {
            const Session s = c->sessionCreated(stamp(1));
            QCOMPARE(s.isDeleted, qint64(1));
            QCOMPARE(s.therapyNotes, std::optional<QString>(QStringLiteral("дописано позже")));
            for (const ImageItem &i : c->all<ImageItem>())
                QCOMPARE(i.isDeleted, qint64(1));
            const Client boris = c->row<Client>(c->idOf(QStringLiteral("Борис")));
            QCOMPARE(boris.isDeleted, qint64(1));
            QCOMPARE(boris.phone, std::optional<QString>(QStringLiteral("+7 900 123-45-67")));
            const Session planned = c->sessionCreated(stamp(2));
            QCOMPARE(planned.isDeleted, qint64(1));
            QCOMPARE(planned.deletionReason, std::optional<QString>(QStringLiteral("CLIENT_ARCHIVED")));
        }
        QCOMPARE(p.a.content(), p.b.content());
    }

    // Two clients created in the same millisecond on the two computers stay two, each with its
    // own session; the same name given to one client under the same stamp on both ends alike.
    void sameMillisecondAndEqualStampsConverge() {
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        const QString moment = QStringLiteral("2026-03-04T15:00:00.123");
        p.a.session(p.a.client(QStringLiteral("Анна К."), moment), moment);
        p.b.session(p.b.client(QStringLiteral("Борислав"), moment), moment);
        ClientsCompanion onA, onB;
        onA.fullName = QStringLiteral("Анна A");
        onB.fullName = QStringLiteral("Анна B");
        onA.updatedAt = onB.updatedAt = QStringLiteral("2026-03-04T16:00:00.000");
        QCOMPARE(await(p.a.db()->updateRowsWithId(onA, p.a.idOf(QStringLiteral("Анна")))), 1);
        QCOMPARE(await(p.b.db()->updateRowsWithId(onB, p.b.idOf(QStringLiteral("Анна")))), 1);
        QVERIFY(p.syncBoth());
        QCOMPARE(p.a.content(), p.b.content());
        for (Computer *c : {&p.a, &p.b}) {
            QStringList owners;
            for (const Session &s : c->all<Session>())
                if (s.createdAt == moment)
                    owners << c->row<Client>(s.clientId).fullName;
            owners.sort();
            QCOMPARE(owners, (QStringList{QStringLiteral("Анна К."), QStringLiteral("Борислав")}));
        }
        QCOMPARE(p.a.row<Client>(p.a.sessionCreated(stamp(1)).clientId).fullName,
                 p.b.row<Client>(p.b.sessionCreated(stamp(1)).clientId).fullName);
    }

    // A save while a run merges asks for a sync as the session page does: the run under way does
    // not carry it, the one run after it does, and the other computer gets it with no other trigger.
    void aSaveDuringARunReachesTheOtherComputer() {
        AgreedComputers p(m_peer, m_peer.newFolder(QStringLiteral("basic")));
        p.b.client(QStringLiteral("Мира"), p.b.db()->stamp());
        QCOMPARE(p.b.run(), SyncRunEnd::succeeded);
        p.a.client(QStringLiteral("Лада"), p.a.db()->stamp());
        std::optional<QFuture<qint64>> written;
        {
            OnLogLine hook(QStringLiteral("SyncLog: Слияние баз данных (Merge)..."), [&p, &written] {
                written = p.a.db()->insertRow(forInsert(ClientInsert{QStringLiteral("Нина"), stamp(3), stamp(3)}));
                tz::startDetached(tz::lcSync, p.a.sync->performSync(), QStringLiteral("test: "));
            });
            QCOMPARE(p.a.run(), SyncRunEnd::succeeded);
        }
        QVERIFY(written);
        QTRY_VERIFY_WITH_TIMEOUT(!p.a.sync->isSyncing(), 60000);
        QCOMPARE(p.b.run(), SyncRunEnd::succeeded);
        QVERIFY(p.b.content().contains(QStringLiteral("client Нина %1 deleted=0").arg(stamp(3))));
    }

    // A restore keeps its promise: the restored version becomes the data of every computer. The
    // run after it sends it as it is; the other computer takes it whole and first keeps a copy of
    // what it had not synced yet.
    void restoreBecomesTheDataOfEveryComputer() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        const QString point = syncedWithRestorePoint(a, b);
        const QStringList restored = a.content();

        // Changes after the restore point on both computers; B's never reach the cloud.
        a.client(QStringLiteral("Лишняя"), stamp(2));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        b.client(QStringLiteral("Только на B"), stamp(3));
        const QStringList bBefore = b.content();

        a.restoreFrom(point);
        QCOMPARE(a.content(), restored);
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QVERIFY(!a.sync->pendingRestore());
        QCOMPARE(a.content(), restored); // nothing merged back
        QCOMPARE(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db"))), restored);

        const QStringList bBackups = b.backups();
        b.replacementBars.clear();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), restored);
        QCOMPARE(b.replacementBars.size(), 1);
        QVERIFY(b.replacementBars.first().contains(QStringLiteral("сохранена в бэкапах")));
        // B's insurance copy holds what it had not synced.
        QStringList added = b.backups();
        for (const QString &name : bBackups)
            added.removeAll(name);
        const QStringList insurance = added.filter(QStringLiteral("ДО_ОТКАТА"));
        QCOMPARE(insurance.size(), 1);
        QCOMPARE(contentOfFile(b.dataFolder() + QStringLiteral("/backups/") + insurance.first()), bBefore);

        QVERIFY(settled(folder, {&a, &b}));
        // Later edits travel as usual.
        b.client(QStringLiteral("После отката"), stamp(4));
        for (Computer *c : {&b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(a.content(), b.content());
        QVERIFY(settled(folder, {&a, &b}));
    }

    // A server that keeps showing a restore (the restored database back in place under a new
    // restore id at every run) replaces the computer's data once: later runs merge, the work done
    // since stays, and insurance copies do not pile up.
    void restoreReplacesEachComputerOnce() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        const QString point = syncedWithRestorePoint(a, b);
        a.restoreFrom(point);
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QByteArray restoredDb = bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db")));
        const SyncManifest restoredManifest =
            manifestIn(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))));
        QVERIFY(restoredManifest.restoreId);

        b.replacementBars.clear();
        for (int round = 0; round < 4; ++round) {
            if (round > 0) {
                SyncManifest again = restoredManifest;
                again.restoreId = QUuid::createUuid().toString(QUuid::WithoutBraces);
                auto dav = m_peer.client(folder);
                runTask(dav->writeBytes(kCloudDatabase, restoredDb));
                runTask(dav->writeBytes(kCloudManifest, again.toJson()));
            }
            QCOMPARE(b.run(), SyncRunEnd::succeeded);
            b.client(QStringLiteral("Работа B %1").arg(round), stamp(10 + round));
            QCOMPARE(b.run(), SyncRunEnd::succeeded);
        }
        QCOMPARE(b.replacementBars.size(), 1);
        for (int round = 0; round < 4; ++round)
            QVERIFY(b.content().join('\n').contains(QStringLiteral("Работа B %1").arg(round)));
        QCOMPARE(b.backups().filter(QStringLiteral("ДО_ОТКАТА")).size(), 1);
    }

    // A restore marked for one server is not imposed on another: switching the address drops the
    // mark, and the run on the new server merges (and says so).
    void restoreMarkBelongsToItsServer() {
        const QString first = m_peer.newFolder(QStringLiteral("basic"));
        const QString second = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, first, QStringLiteral("A"));
        Computer b(m_peer, second, QStringLiteral("B"));
        a.client(QStringLiteral("Ольга"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        b.client(QStringLiteral("На втором сервере"), stamp(2));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        const tz::backup::BackupResult point = runTask(a.sync->createRollingBackup(QStringLiteral("точка")));
        a.restoreFrom(point.path);
        QVERIFY(a.sync->pendingRestore());

        a.enter();
        SyncRunEnd end = SyncRunEnd::skipped;
        runTask(a.sync->saveConnectionSettings(m_peer.origin() + second + QLatin1Char('/'), m_peer.user(),
                                               m_peer.password(), true, &end));
        QCOMPARE(end, SyncRunEnd::succeeded);
        QVERIFY(!a.sync->pendingRestore());
        QVERIFY(a.sync->syncLogLines().join('\n').contains(SyncService::kRestoreNotImposedText));
        QVERIFY(a.content().join('\n').contains(QStringLiteral("На втором сервере")));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(b.content().join('\n').contains(QStringLiteral("На втором сервере")));
        QVERIFY(b.content().join('\n').contains(QStringLiteral("Ольга")));
        QVERIFY(b.replacementBars.isEmpty());
    }

    // A restore made while sync was off stays this computer's affair: switching sync on merges
    // the other computer's work in instead of throwing it into a backup.
    void restoreWithSyncOffIsMergedLater() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        const QString point = syncedWithRestorePoint(a, b);
        const QString url = m_peer.origin() + folder + QLatin1Char('/');
        a.enter();
        runTask(a.sync->saveConnectionSettings(url, m_peer.user(), m_peer.password(), false));
        b.client(QStringLiteral("Месяц заметок B"), stamp(2));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        a.restoreFrom(point);
        QVERIFY(!a.sync->pendingRestore());

        a.enter();
        SyncRunEnd end = SyncRunEnd::skipped;
        runTask(a.sync->saveConnectionSettings(url, m_peer.user(), m_peer.password(), true, &end));
        QCOMPARE(end, SyncRunEnd::succeeded);
        QVERIFY(a.sync->syncLogLines().join('\n').contains(SyncService::kRestoreNotImposedText));
        QVERIFY(a.content().join('\n').contains(QStringLiteral("Месяц заметок B")));
        b.replacementBars.clear();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(b.replacementBars.isEmpty());
        QVERIFY(b.content().join('\n').contains(QStringLiteral("Месяц заметок B")));
        QCOMPARE(b.backups().filter(QStringLiteral("ДО_ОТКАТА")).size(), 0);
        // Not imposed once, not imposed later either.
        QVERIFY(settled(folder, {&a, &b}));
        QCOMPARE(a.content(), b.content());
    }

    // "No manifest" is the server's 404 and nothing else: a dropped request for a folder whose
    // name holds "404" is a failed read, and the cloud database is never overwritten unseen.
    void onlyA404MeansNoManifest() {
        const QString parent = m_peer.newFolder(QStringLiteral("basic"));
        auto root = m_peer.client(QString());
        const QString folder = parent + QStringLiteral("/anna404");
        runTask(root->createFolder(folder));
        DavFront proxy(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), proxy.origin());
        a.client(QStringLiteral("Рита"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QByteArray cloudBefore = bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db")));
        a.client(QStringLiteral("Соня"), stamp(2));
        const auto firstUploads = [&a] { return a.sync->syncLogLines().filter(QStringLiteral("Первая синхронизация")).size(); };
        QCOMPARE(firstUploads(), 1);
        proxy.arm({"GET", "sync_manifest.json", DavFront::At::answerCut, {}, -1, 0});
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(a.sync->lastError()->contains(QStringLiteral("Не удалось прочитать манифест")));
        QCOMPARE(firstUploads(), 1);
        QCOMPARE(bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db"))), cloudBefore);
    }

    // A database from the cloud is checked against the whole schema of its version before any of
    // it is used: a trigger, a view or a missing column, and the run stops with nothing changed.
    void outsideDatabaseIsChecked_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("trigger") << "CREATE TRIGGER erase AFTER UPDATE OF therapy_notes ON sessions BEGIN "
                                    "UPDATE sessions SET therapy_notes = 'стерто'; END;";
        QTest::newRow("view") << "CREATE VIEW everyone AS SELECT full_name FROM clients;";
        QTest::newRow("missing column") << "ALTER TABLE clients DROP COLUMN notes;";
        QTest::newRow("profile of id 2") << "UPDATE therapist_profile SET id = 2;";
        QTest::newRow("largest id") << "UPDATE clients SET id = 9223372036854775807 WHERE full_name = 'Эля';";
    }
    void outsideDatabaseIsChecked() {
        QFETCH(QString, sql);
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Эля"), stamp(1));
        b.client(QStringLiteral("Юля"), stamp(2));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        // The cloud database gains something of its own, and a manifest that names its bytes.
        changeCloudDatabase(folder, sql);

        const QStringList before = b.content();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY2(b.sync->lastError()->contains(QStringLiteral(".part")) ||
                     b.sync->lastError()->contains(QStringLiteral("не является")),
                 qPrintable(*b.sync->lastError()));
        QCOMPARE(b.content(), before);
        QCOMPARE(QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
    }

    // A cloud database in WAL mode is merged as one file: once closed, nothing of a log stays
    // beside the practice's database, which is one file in rollback mode.
    void cloudDatabaseInWalModeIsFolded() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Эля"), stamp(1));
        b.client(QStringLiteral("Юля"), stamp(2));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        // Left in WAL mode by another program (the program's own connections fold it on closing).
        changeCloudDatabase(folder, {}, QStringLiteral("PRAGMA journal_mode = WAL;"));
        QCOMPARE(int(bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db"))).at(18)), 2);

        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(b.content().join('\n').contains(QStringLiteral("Эля")));
        await(b.manager->database()->closeDatabase());
        const QStringList files = QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(files.filter(QStringLiteral("-wal")).isEmpty() && files.filter(QStringLiteral("-shm")).isEmpty(),
                 qPrintable(files.join(' ')));
        QCOMPARE(int(bytesOf(b.databaseFile()).at(18)), 1);
    }

    // A PIN in the clear and an AI key in a restored database are migrated when it is opened, so
    // neither reaches the server or a backup.
    void restoredSecretsNeverReachTheServer() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        const std::shared_ptr<tz::test::MemorySecureStore> keys = std::make_shared<tz::test::MemorySecureStore>();
        a.manager->addOpenHook([keys](std::shared_ptr<PracticeDatabase> db) {
            return tz::ai::AiApiKeyStore::moveOutOfDatabase(db, keys);
        });
        a.client(QStringLiteral("Яна"), stamp(1));
        const tz::backup::BackupResult old = runTask(a.sync->createRollingBackup(QStringLiteral("старая")));
        QVERIFY(old.made);
        {
            auto db = PracticeDatabase::direct(old.path);
            await(db->run([](SqlExecutor &ex) {
                ex.executeScript(QStringLiteral("UPDATE therapist_profile SET pin_code = '1234', "
                                                "ai_api_key = 'AIza-restored-secret';"));
            }));
            await(db->closeDatabase());
        }
        a.restoreFrom(old.path);
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(keys->values().value(tz::ai::AiApiKeyStore::kStoreKey), QStringLiteral("AIza-restored-secret"));
        const QStringList files{cloudFile(folder, QStringLiteral("sand_therapy.db")), a.databaseFile()};
        for (const QString &file : files) {
            QTemporaryDir dir;
            const QString copy = dir.filePath(QStringLiteral("copy.db"));
            writeFileSnapshot(file, copy); // the working file's newest commits may sit in its log
            auto db = PracticeDatabase::direct(copy);
            const TherapistProfileData profile = await(db->readAllRows<TherapistProfileData>()).first();
            QVERIFY2(profile.pinCode.startsWith(QStringLiteral("$argon2id$")), qPrintable(file));
            QVERIFY2(!profile.aiApiKey, qPrintable(file));
            await(db->closeDatabase());
        }
        QVERIFY(!bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db"))).contains("AIza-restored-secret"));
    }

    // A restore refused while a run works waits for the run and changes nothing: the next runs
    // upload no stale database over the other computer's work.
    void refusedRestoreDuringARun() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Ада"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        b.client(QStringLiteral("Работа B"), stamp(2));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QTemporaryDir dir;
        const QString bogus = dir.filePath(QStringLiteral("Tiderest_Rescue_Backup_1.db"));
        {
            QFile f(bogus);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a database");
        }
        std::optional<QString> refused;
        const tz::backup::RestoreServices services = a.restoreServices();
        bool started = false;
        auto restoring = [&]() -> QCoro::Task<void> {
            started = true;
            try {
                auto attempt = tz::backup::restoreDatabase(bogus, services);
                co_await attempt;
            } catch (const std::exception &e) {
                refused = tz::errorText(e);
            }
        };
        {
            OnLogLine hook(QStringLiteral("SyncLog: Слияние баз данных (Merge)..."), [&restoring] { restoring(); });
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
        }
        QVERIFY(started);
        QVERIFY(tz::test::waitUntil([&] { return refused.has_value(); }));
        QVERIFY(!a.sync->pendingRestore());
        for (Computer *c : {&a, &b, &a})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(a.content(), b.content());
        QVERIFY(a.content().contains(QStringLiteral("client Работа B %1 deleted=0").arg(stamp(2))));
        QCOMPARE(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db"))), b.content());
        QVERIFY(settled(folder, {&a, &b}));
    }

    // Nothing leaves the computer while the window is locked; the trigger waits for the unlock.
    void noRunWhileLocked() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.client(QStringLiteral("Тая"), stamp(1));
        a.sync->setLocked(true);
        QCOMPARE(a.run(), SyncRunEnd::skipped);
        QVERIFY(a.sync->hasPendingTrigger());
        QCOMPARE(m_peer.requests(folder).size(), 0);
        a.sync->setLocked(false);
        QVERIFY(tz::test::waitUntil([&] { return a.sync->status() == SyncStatus::success && !a.sync->isSyncing(); }));
        QVERIFY(QFileInfo::exists(cloudFile(folder, QStringLiteral("sand_therapy.db"))));
    }

    // A run makes an automatic copy only when the database changed since the newest one.
    void automaticBackupsOnlyAfterAChange() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.client(QStringLiteral("Уля"), stamp(1));
        const auto automatic = [&a] { return a.backups().filter(QRegularExpression(QStringLiteral("^Авто_"))).size(); };
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(automatic(), 1);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(automatic(), 1);
        a.client(QStringLiteral("Фая"), stamp(2));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(automatic(), 2);
    }

    // A connection cut part-way through the database upload, the database download or a photo
    // download: the run ends in error with nothing applied, and the next healthy run converges.
    void interruptedTransfers() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        DavFront proxy(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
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
        proxy.arm({"PUT", "sand_therapy.db", DavFront::At::cutDuring, {}, -1, 2000});
        const QByteArray cloudBefore = bytesOf(cloudDb), manifestBefore = bytesOf(manifestFile);
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(proxy.hits() > 0);
        QCOMPARE(bytesOf(cloudDb), cloudBefore);
        QCOMPARE(bytesOf(manifestFile), manifestBefore);
        proxy.disarm();
        QCOMPARE(a.run(), SyncRunEnd::succeeded);

        // B's download of the new database is cut.
        const QStringList bBefore = b.content();
        proxy.arm({"GET", "sand_therapy.db", DavFront::At::answerCut, {}, -1, 2000});
        const int cutsBefore = proxy.hits();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(proxy.hits() > cutsBefore);
        QCOMPARE(b.content(), bBefore);
        proxy.disarm();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());

        // A photograph's download is cut: no part of it appears in the media folder.
        a.photo(a.session(a.idOf(QStringLiteral("Клиент 0")), stamp(6)), QStringLiteral("large.jpg"), stamp(6),
                jpeg(QByteArray(200000 - 6, 'p')));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        proxy.arm({"GET", "large.jpg", DavFront::At::answerCut, {}, -1, 2000});
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("large.jpg"))));
        QCOMPARE(QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
        proxy.disarm();
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(QFileInfo(b.mediaFile(QStringLiteral("large.jpg"))).size(), 200000);

        const SyncManifest manifest =
            SyncManifest::fromJson(QJsonDocument::fromJson(bytesOf(manifestFile)).object(), {});
        QCOMPARE(md5Of(cloudDb), manifest.dbHash);
        QCOMPARE(contentOfFile(cloudDb), b.content());
    }

    // Whatever fails after the database upload, the cloud's database and its manifest agree: a
    // failed photo step leaves the new manifest written, and a manifest the server did not take
    // fails the run and is written by the next run of the same computer.
    void manifestFollowsTheDatabaseUpload() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        DavFront proxy(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), proxy.origin());
        Computer b(m_peer, folder, QStringLiteral("B"), proxy.origin());
        a.client(QStringLiteral("Алла"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        const QString manifestFile = cloudFile(folder, QStringLiteral("sync_manifest.json"));
        const auto described = [&] { return manifestIn(bytesOf(manifestFile)).dbHash == md5Of(cloudDb); };

        a.photo(a.session(a.client(QStringLiteral("Белла"), stamp(2)), stamp(2)), QStringLiteral("large.jpg"), stamp(2),
                jpeg(QByteArray(200000 - 6, 'p')));
        proxy.arm({"PUT", "large.jpg", DavFront::At::cutDuring, {}, -1, 2000});
        QCOMPARE(a.run(), SyncRunEnd::failed);
        proxy.disarm();
        QVERIFY(described());
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QVERIFY(b.content().contains(QStringLiteral("client Белла %1 deleted=0").arg(stamp(2))));

        a.client(QStringLiteral("Варя"), stamp(3));
        proxy.arm({"PUT", "sync_manifest.json", DavFront::At::cutBefore});
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(a.sync->lastError()->contains(QStringLiteral("манифест")));
        proxy.disarm();
        QVERIFY(!described());
        QVERIFY(a.store->values().contains(SyncService::kUnconfirmedManifestKey));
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
        proxy.arm({"PUT", "sync_manifest.json", DavFront::At::cutBefore});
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

    // One run of the computer; when it says its database is current, the cloud holds all it has.
    SyncRunEnd runChecked(Computer &c, const QString &folder) const {
        const SyncRunEnd end = c.run();
        const QStringList log = c.sync->syncLogLines();
        const qsizetype start = log.indexOf(QRegularExpression(QStringLiteral(".*--- Запуск синхронизации ---")));
        if (end == SyncRunEnd::succeeded &&
            !log.mid(0, start).filter(QStringLiteral("База данных актуальна")).isEmpty()) {
            const QStringList cloud = contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db")));
            for (const QString &line : c.content())
                if (!cloud.contains(line))
                    qWarning("current, but the cloud lacks: %s", qPrintable(line));
            for (const QString &line : c.content())
                if (!cloud.contains(line))
                    return SyncRunEnd::failed;
        }
        return end;
    }
    // Both computers hold every row once, the cloud's manifest names the cloud's database, and
    // nothing travels any more.
    void convergedOnce(const QString &folder, Computer &a, Computer &b, int clients) const {
        QCOMPARE(b.content(), a.content());
        QCOMPARE(countOf(a.content(), QStringLiteral("client")), clients);
        QCOMPARE(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db"))), a.content());
        const SyncManifest manifest = manifestIn(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))));
        QCOMPARE(manifest.dbHash, md5Of(cloudFile(folder, QStringLiteral("sand_therapy.db"))));
        QVERIFY(settled(folder, {&a, &b}));
    }

    // A merge run cut off at each step of its uploads, the program killed there or the run only
    // failing: the next runs of both computers succeed and bring every row to both, once.
    void killedAtEachStepOfAMergeUpload_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("skip"); // requests of that target let through first
        QTest::addColumn<bool>("kill");
        const auto add = [](const char *name, const char *target, DavFront::At at, int skip, bool kill) {
            QTest::newRow(name) << QByteArray(target) << int(at) << skip << kill;
        };
        add("database PUT never sent, killed", "sand_therapy.db", DavFront::At::cutBefore, 0, true);
        add("database PUT cut half-way, killed", "sand_therapy.db", DavFront::At::cutDuring, 0, true);
        add("database PUT cut half-way", "sand_therapy.db", DavFront::At::cutDuring, 0, false);
        add("database PUT taken, its answer lost, killed", "sand_therapy.db", DavFront::At::answerLost, 0, true);
        add("database PUT taken, its answer lost", "sand_therapy.db", DavFront::At::answerLost, 0, false);
        add("manifest PUT never sent, killed", "sync_manifest.json", DavFront::At::cutBefore, 0, true);
        add("manifest PUT taken, its answer lost, killed", "sync_manifest.json", DavFront::At::answerLost, 0, true);
        add("photograph PUT taken, its answer lost, killed", "/media/", DavFront::At::answerLost, 0, true);
        add("last manifest PUT never sent, killed", "sync_manifest.json", DavFront::At::cutBefore, 1, true);
        add("last manifest PUT taken, its answer lost, killed", "sync_manifest.json", DavFront::At::answerLost, 1,
            true);
    }
    void killedAtEachStepOfAMergeUpload() {
        QFETCH(QByteArray, target);
        QFETCH(int, at);
        QFETCH(int, skip);
        QFETCH(bool, kill);
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        DavFront front(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), front.origin());
        Computer b(m_peer, folder, QStringLiteral("B"), front.origin());
        for (int i = 0; i < 30; ++i) // a database far larger than half of one page
            a.client(QStringLiteral("Клиент %1").arg(i), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        b.client(QStringLiteral("Борис"), stamp(2));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        a.photo(a.session(a.client(QStringLiteral("Вера"), stamp(3)), stamp(3)), QStringLiteral("vera.jpg"), stamp(3));

        int passed = 0;
        DavFront::Rule rule{"PUT", target, DavFront::At(at), {}, 1};
        rule.onHit = [&] {
            if (kill)
                a.kill();
        };
        if (skip > 0) {
            // The rule itself lets the first requests through: armed anew at the next one.
            DavFront::Rule pass{"PUT", target, DavFront::At::hold, {}, skip};
            pass.onHit = [&] {
                ++passed;
                QMetaObject::invokeMethod(
                    &front,
                    [&front, rule] {
                        front.arm(rule);
                        front.release();
                    },
                    Qt::QueuedConnection);
            };
            front.arm(pass);
        } else {
            front.arm(rule);
        }
        a.run(); // killed, failed, or healed by a round of its own
        QCOMPARE(front.hits(), skip + 1);
        QCOMPARE(passed, skip);
        front.disarm();
        if (kill)
            a.restart();

        // From here every run succeeds, and a computer that says its database is current has
        // everything in the cloud.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(runChecked(b, folder), SyncRunEnd::succeeded);
            QCOMPARE(runChecked(a, folder), SyncRunEnd::succeeded);
        }
        convergedOnce(folder, a, b, 32);
        QCOMPARE(countOf(a.content(), QStringLiteral("photo")), 1);
        QCOMPARE(bytesOf(b.mediaFile(QStringLiteral("vera.jpg"))), bytesOf(a.mediaFile(QStringLiteral("vera.jpg"))));
    }

    // Two computers with changes run at the same moment: one of them waits at a PUT of its
    // database or of its manifest while the other runs through. Both end well, each has the
    // other's change, and neither calls itself current while the cloud lacks its change.
    void runsAtTheSameMoment_data() {
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("the database PUT held") << QByteArray("sand_therapy.db");
        QTest::newRow("the manifest PUT held") << QByteArray("sync_manifest.json");
    }
    void runsAtTheSameMoment() {
        QFETCH(QByteArray, held);
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        DavFront front(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), front.origin());
        Computer b(m_peer, folder, QStringLiteral("B"), front.origin());
        a.client(QStringLiteral("Алла"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        a.client(QStringLiteral("Вера"), stamp(2));
        b.client(QStringLiteral("Борис"), stamp(3));

        front.arm({"PUT", held, DavFront::At::hold, {}, 1});
        a.enter();
        QCoro::Task<SyncRunEnd> aRun = a.sync->performSync();
        QTRY_VERIFY_WITH_TIMEOUT(front.holding(), 30000);
        QCOMPARE(runChecked(b, folder), SyncRunEnd::succeeded);
        a.enter();
        front.release();
        QCOMPARE(runTask(std::move(aRun)), SyncRunEnd::succeeded);
        const QStringList aLog = a.sync->syncLogLines();
        if (!aLog.filter(QStringLiteral("База данных актуальна")).isEmpty())
            QVERIFY(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db")))
                        .contains(QStringLiteral("client Вера %1 deleted=0").arg(stamp(2))));
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(runChecked(b, folder), SyncRunEnd::succeeded);
            QCOMPARE(runChecked(a, folder), SyncRunEnd::succeeded);
        }
        convergedOnce(folder, a, b, 3);
    }

    // The manifest written anew while the database goes up (a run elsewhere that wrote only its
    // manifest): the round starts again and leaves no copy of what it sent in the data folder.
    void aManifestWrittenDuringTheUploadLeavesNoCopy() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        DavFront front(quint16(m_peer.value(QStringLiteral("port")).toUInt()));
        Computer a(m_peer, folder, QStringLiteral("A"), front.origin());
        a.client(QStringLiteral("Алла"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        a.client(QStringLiteral("Вера"), stamp(2));

        front.arm({"PUT", "sand_therapy.db", DavFront::At::hold, {}, 1});
        a.enter();
        QCoro::Task<SyncRunEnd> aRun = a.sync->performSync();
        QTRY_VERIFY_WITH_TIMEOUT(front.holding(), 30000);
        auto dav = m_peer.client(folder);
        runTask(
            dav->writeBytes(kCloudManifest, bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))) + "\n"));
        front.release();
        QCOMPARE(runTask(std::move(aRun)), SyncRunEnd::succeeded);
        QVERIFY(!a.sync->syncLogLines().filter(QStringLiteral("повторное сравнение")).isEmpty());
        const QStringList copies =
            QDir(a.dataFolder()).entryList({QStringLiteral(".sync-*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(copies.isEmpty(), qPrintable(copies.join(QStringLiteral(", "))));
        QVERIFY(contentOfFile(cloudFile(folder, QStringLiteral("sand_therapy.db")))
                    .contains(QStringLiteral("client Вера %1 deleted=0").arg(stamp(2))));
    }

    // Two photographs of one name made apart: the manifest keeps naming the bytes the cloud holds,
    // so a third computer takes the cloud's photograph instead of calling it damaged; neither is
    // sent over the other, whatever their sizes.
    void sameNameDifferentPhotos_data() {
        QTest::addColumn<QByteArray>("onB");
        QTest::newRow("same size") << jpeg("taken on B");
        QTest::newRow("other size") << jpeg("taken on B, a larger one");
    }
    void sameNameDifferentPhotos() {
        QFETCH(QByteArray, onB);
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.photo(a.session(a.client(QStringLiteral("Галина"), stamp(1)), stamp(1)), QStringLiteral("IMG_0001.jpg"), stamp(1),
                jpeg("taken on A"));
        b.photo(b.session(b.client(QStringLiteral("Гоша"), stamp(2)), stamp(2)), QStringLiteral("IMG_0001.jpg"), stamp(2), onB);
        const QString cloudPhoto = cloudFile(folder, QStringLiteral("media/IMG_0001.jpg"));
        const auto recorded = [&] {
            return manifestIn(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))))
                .mediaHashes.value(QStringLiteral("IMG_0001.jpg"));
        };
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(recorded(), md5Of(cloudPhoto));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(recorded(), md5Of(cloudPhoto));
        QCOMPARE(bytesOf(cloudPhoto), jpeg("taken on A"));
        QCOMPARE(bytesOf(b.mediaFile(QStringLiteral("IMG_0001.jpg"))), onB);
        Computer c(m_peer, folder, QStringLiteral("C"));
        QCOMPARE(c.run(), SyncRunEnd::succeeded);
        QCOMPARE(bytesOf(c.mediaFile(QStringLiteral("IMG_0001.jpg"))), jpeg("taken on A"));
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
        const QStringList localBefore = b.content();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QCOMPARE(b.sync->status(), SyncStatus::error);
        QVERIFY(b.sync->lastError()->contains(QStringLiteral("Ошибка при слиянии: ")));
        QCOMPARE(b.sync->syncLogLines().filter(QStringLiteral("Ошибка при слиянии: ")).size(), 1);
        QCOMPARE(b.content(), localBefore);
        QCOMPARE(bytesOf(cloudFile(folder, QStringLiteral("sand_therapy.db"))), cloudBefore);
        // The run's copy of the cloud database goes with the failure; no replacement file is made.
        QVERIFY(!QFileInfo::exists(DatabaseFiles::in(b.dataFolder()).temporary));
        QCOMPARE(QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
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
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/ok.jpg"), jpeg("ok")));
        // A file no photo row names is not fetched either.
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(QDir(a.dataFolder() + QStringLiteral("/media")).entryList(QDir::Files), QStringList());
        QVERIFY(!QFileInfo::exists(a.dataFolder() + QStringLiteral("/escape.jpg")));
        // nginx lists no name that begins with a point.
        QCOMPARE(a.sync->syncLogLines().filter(QStringLiteral("Фото из облака пропущено")).size(),
                 m_peer.kind() == QLatin1String("nginx") ? 1 : 2);

        // A photograph whose cloud bytes differ from the hash in the manifest is not kept, the
        // others are; one line says so, and the run goes on.
        a.photo(a.session(a.client(QStringLiteral("Кира"), stamp(1)), stamp(1)), QStringLiteral("p.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        runTask(dav->writeBytes(kCloudMediaFolder + QStringLiteral("/p.jpg"), jpeg("other bytes")));
        Computer b(m_peer, folder, QStringLiteral("B"));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.sync->syncLogLines().filter(QStringLiteral("Фото повреждено при загрузке и не сохранено: p.jpg")).size(), 1);
        QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("p.jpg"))));
        QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("ok.jpg"))));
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

    // A new computer starts to take the cloud's database whole, and a row is written there just
    // before its database stops taking requests: the check that it holds only seeds is made on
    // the sealed file, so the row is merged with the cloud's instead of being swapped away.
    void writeJustBeforeAFirstDownloadIsMerged() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.session(a.client(QStringLiteral("Ева"), stamp(1)), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        Computer b(m_peer, folder, QStringLiteral("B"));
        QFuture<qint64> late;
        {
            OnLogLine hook(
                QStringLiteral("SyncLog: Применение обновлений базы данных..."),
                [&b, &late] {
                    late = b.db()->insertRow(forInsert(ClientInsert{QStringLiteral("Поздняя запись"), stamp(2), stamp(2)}));
                },
                true);
            QCOMPARE(b.run(), SyncRunEnd::succeeded);
        }
        QVERIFY(await(late) > 0);
        QVERIFY(b.sync->syncLogLines().join('\n').contains(QStringLiteral("Слияние завершено успешно.")));
        QVERIFY(b.replacementBars.isEmpty());
        QVERIFY(b.content().contains(QStringLiteral("client Поздняя запись %1 deleted=0").arg(stamp(2))));
        QVERIFY(b.content().contains(QStringLiteral("client Ева %1 deleted=0").arg(stamp(1))));
        QVERIFY(!QFileInfo::exists(DatabaseFiles::in(b.dataFolder()).temporary));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(a.content(), b.content());
    }

    // A replacement file that the reload refuses after the run put it in place does not stay.
    void refusedReplacementLeavesNoReplacementFile() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.client(QStringLiteral("Ася"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        Computer b(m_peer, folder, QStringLiteral("B"));
        const QString temporary = DatabaseFiles::in(b.dataFolder()).temporary;
        DatabaseManager *m = b.manager.get();
        // The run's file is in place; then it is damaged, as a failing disk would, and refused.
        b.sync->setOnDatabaseReplaced([m, temporary](SyncService::DatabaseReplacement what) {
            what.prepare = [prepare = what.prepare, temporary] { return placeThenDamage(prepare, temporary); };
            return replaceThrough(m, what);
        });
        const QStringList before = b.content();
        QCOMPARE(b.run(), SyncRunEnd::failed);
        QVERIFY2(b.sync->lastError()->contains(QStringLiteral("sand_therapy.db.tmp")), qPrintable(*b.sync->lastError()));
        QVERIFY(!QFileInfo::exists(temporary));
        QCOMPARE(b.content(), before);
        QCOMPARE(QDir(b.dataFolder()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
                 QStringList());
    }

    // A cloud database whose newer profile holds a PIN in the clear and an AI key: what the merge
    // takes of it has the PIN in the Argon2id form and no key, in the live database, the upload
    // and the automatic copies.
    void plainPinArrivingByMergeIsHashed() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.client(QStringLiteral("Рита"), stamp(1));
        b.client(QStringLiteral("Соня"), stamp(2));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QString cloudDb = cloudFile(folder, QStringLiteral("sand_therapy.db"));
        changeCloudDatabase(folder, QStringLiteral("UPDATE therapist_profile SET pin_code = '2468', ai_api_key = "
                                                   "'AIza-cloud-secret', updated_at = '2099-01-01T00:00:00.000';"));

        QCOMPARE(b.run(), SyncRunEnd::succeeded); // both sides hold data: a merge, then an upload
        QVERIFY(b.sync->syncLogLines().join('\n').contains(QStringLiteral("Слияние завершено успешно.")));
        QCOMPARE(b.all<TherapistProfileData>().first().updatedAt, QStringLiteral("2099-01-01T00:00:00.000"));
        b.client(QStringLiteral("Тоня"), stamp(3));
        QCOMPARE(b.run(), SyncRunEnd::succeeded); // its automatic copy holds the merged profile
        QStringList files{b.databaseFile(), cloudDb};
        for (const QString &name : b.backups())
            files << b.dataFolder() + QStringLiteral("/backups/") + name;
        QVERIFY(files.size() >= 4);
        for (const QString &file : files) {
            const TherapistProfileData profile = profileInFile(file);
            QVERIFY2(tz::security::isArgon2Hash(profile.pinCode), qPrintable(file));
            QVERIFY2(!profile.aiApiKey, qPrintable(file));
            QVERIFY2(!bytesOf(file).contains("AIza-cloud-secret"), qPrintable(file));
        }
        QVERIFY(tz::security::verifySecret(profileInFile(b.databaseFile()).pinCode, QStringLiteral("2468")));
    }

    // What arrives from the cloud is as private as what was made here.
    void downloadedDatabaseAndPhotoAreOwnerOnly() {
        tz::test::useUsualUmask();
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.photo(a.session(a.client(QStringLiteral("Лев"), stamp(1)), stamp(1)), QStringLiteral("поле.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        Computer b(m_peer, folder, QStringLiteral("B"));
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.content(), a.content());
        QCOMPARE(tz::test::permissionBits(b.databaseFile()), QStringLiteral("0600"));
        QCOMPARE(tz::test::permissionBits(b.mediaFile(QStringLiteral("поле.jpg"))), QStringLiteral("0600"));
    }

    // A photograph whose cloud copy is damaged is sent again by the computer whose own file holds
    // the bytes the manifest names: at once when the listing gives another size, or after a
    // computer that fetched it found other bytes. The other computer then has it whole.
    void damagedCloudPhotoIsSentAgainByItsOwner_data() {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<bool>("ownerSeesIt");
        QTest::newRow("other size") << QByteArray("pict") << true;
        QTest::newRow("same size") << jpeg("picture p.jpX") << false;
    }
    void damagedCloudPhotoIsSentAgainByItsOwner() {
        QFETCH(QByteArray, damage);
        QFETCH(bool, ownerSeesIt);
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        Computer b(m_peer, folder, QStringLiteral("B"));
        a.photo(a.session(a.client(QStringLiteral("Нора"), stamp(1)), stamp(1)), QStringLiteral("p.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QString cloudPhoto = cloudFile(folder, QStringLiteral("media/p.jpg"));
        const QByteArray good = bytesOf(cloudPhoto);
        const auto manifest = [&] {
            return manifestIn(bytesOf(cloudFile(folder, QStringLiteral("sync_manifest.json"))));
        };
        const auto sends = [](Computer &c) { return c.sync->syncLogLines().filter(QStringLiteral("Выгрузка фото: p.jpg")).size(); };
        runTask(m_peer.client(folder)->writeBytes(cloudMediaPath(QStringLiteral("p.jpg")), damage));

        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(sends(a), ownerSeesIt ? 2 : 1);
        QCOMPARE(bytesOf(cloudPhoto), ownerSeesIt ? good : damage);
        QCOMPARE(b.run(), SyncRunEnd::succeeded);
        QCOMPARE(b.sync->syncLogLines().filter(QStringLiteral("Фото повреждено при загрузке")).size(), ownerSeesIt ? 0 : 1);
        QCOMPARE(manifest().damagedMedia, ownerSeesIt ? QStringList() : QStringList{"p.jpg"});
        if (!ownerSeesIt) {
            QVERIFY(!QFileInfo::exists(b.mediaFile(QStringLiteral("p.jpg"))));
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
            QCOMPARE(sends(a), 2);
            QCOMPARE(bytesOf(cloudPhoto), good);
            QCOMPARE(manifest().damagedMedia, QStringList());
            QCOMPARE(b.run(), SyncRunEnd::succeeded);
        }
        QCOMPARE(bytesOf(b.mediaFile(QStringLiteral("p.jpg"))), good);
        QCOMPARE(manifest().mediaHashes.value(QStringLiteral("p.jpg")), md5Of(cloudPhoto));
        // Once whole, nobody sends it again.
        for (Computer *c : {&a, &b})
            QCOMPARE(c->run(), SyncRunEnd::succeeded);
        QCOMPARE(sends(a), 2);
        QCOMPARE(sends(b), 0);
    }

    // Only complete photographs of the practice travel: a file still being written, a hidden one
    // and one that no row names yet stay on this computer; a soft-deleted row's photograph goes.
    void onlyCompletePhotographsTravel() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        const qint64 session = a.session(a.client(QStringLiteral("Оля"), stamp(1)), stamp(1));
        a.photo(session, QStringLiteral("p.jpg"), stamp(1));
        ImageItem gone = a.row<ImageItem>(a.photo(session, QStringLiteral("deleted.jpg"), stamp(1)));
        gone.isDeleted = 1;
        await(a.db()->replaceRow(gone));
        a.photo(session, QStringLiteral("import.jpg.part"), stamp(1)); // even with a row
        a.mediaBytes(QStringLiteral(".hidden.jpg"), "hidden");
        a.mediaBytes(QStringLiteral("unnamed.jpg"), "no row yet");
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QDir cloudMedia(cloudFile(folder, QStringLiteral("media")));
        QCOMPARE(cloudMedia.entryList(QDir::Files | QDir::Hidden), (QStringList{"deleted.jpg", "p.jpg"}));
        a.put(forInsert(ImageInsert{session, QStringLiteral("media/unnamed.jpg"), QStringLiteral("unnamed.jpg"), stamp(2), stamp(2)}));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(cloudMedia.entryList(QDir::Files | QDir::Hidden), (QStringList{"deleted.jpg", "p.jpg", "unnamed.jpg"}));
        QCOMPARE(QDir(a.dataFolder() + QStringLiteral("/media")).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }

    // What interrupted runs leave (a snapshot's copy with its journal, a photograph's partial
    // download, in the data folder or the media folder) goes at the start of the next run, and
    // nothing else does.
    void leftoversOfInterruptedRunsAreRemoved() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.photo(a.session(a.client(QStringLiteral("Поля"), stamp(1)), stamp(1)), QStringLiteral("p.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QStringList leftovers{".sync-snapshot-" + id + ".part", ".sync-snapshot-" + id + ".part-journal",
                                    ".sync-media-" + id + ".part.part", "media/.media-" + id + ".part.part",
                                    "media/.p.jpg.part"};
        const QStringList kept{"notes.part", ".settings", "media/import.jpg.part", "media/.thumbnails", "media/p.jpg"};
        for (const QString &name : leftovers + kept) {
            QFile f(a.dataFolder() + QLatin1Char('/') + name);
            if (!f.exists()) {
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("left");
            }
        }
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        for (const QString &name : leftovers)
            QVERIFY2(!QFileInfo::exists(a.dataFolder() + QLatin1Char('/') + name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(a.dataFolder() + QLatin1Char('/') + name), qPrintable(name));
        QCOMPARE(QDir(cloudFile(folder, QStringLiteral("media"))).entryList(QDir::Files | QDir::Hidden), QStringList{"p.jpg"});

        // A copy into media that this program is writing while a run starts is no leftover.
        class RunWhileCopying : public tz::FileSystem {
        public:
            explicit RunWhileCopying(Computer &c) : m_computer(c) {}
            bool exists(const QString &path) override { return m_real->exists(path); }
            void copy(const QString &from, const QString &to) override {
                m_real->copy(from, to);
                ran = m_computer.run();
            }
            void rename(const QString &from, const QString &to) override { m_real->rename(from, to); }
            void remove(const QString &path) override { m_real->remove(path); }
            SyncRunEnd ran = SyncRunEnd::skipped;

        private:
            Computer &m_computer;
            std::shared_ptr<FileSystem> m_real = tz::realFileSystem();
        } importing(a);
        QTemporaryDir outside;
        const QString picked = outside.filePath(QStringLiteral("picked.jpg"));
        QFile source(picked);
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write("picture");
        source.close();
        copyFileSafely(importing, picked, a.mediaFile(QStringLiteral("import_1.jpg")));
        QCOMPARE(importing.ran, SyncRunEnd::succeeded);
        QVERIFY(QFileInfo::exists(a.mediaFile(QStringLiteral("import_1.jpg"))));
    }

    // What a server of the tests' own does wrong with one photograph: the run skips what cannot
    // become a photograph here with one line naming it and goes on with the rest; it fails only
    // for what could not travel, once, naming it shortly, after trying everything else.
    void misbehavingCloudEntries_data() {
        QTest::addColumn<QString>("name"); // the entry's decoded name
        QTest::addColumn<qint64>("listedSize");
        QTest::addColumn<FakeHttpResponse>("get"); // the answer to its GET
        QTest::addColumn<int>("putStatus");        // the answer to this computer's photograph
        QTest::addColumn<QString>("line");         // what one line of the log says
        QTest::addColumn<bool>("fails");
        const QString longName = QString(2000, QChar(0x0434)) + QStringLiteral(".jpg");
        QTest::newRow("a name of 4,004 bytes") << longName << qint64(10) << FakeHttpResponse::text(200, "never asked") << 201
                                               << QStringLiteral("Фото из облака пропущено (имя длиннее 255 байт (4004)): ") +
                                                      shortenedName(longName)
                                               << false;
        QTest::newRow("a listed file that answers 404") << QStringLiteral("gone.jpg") << qint64(5) << FakeHttpResponse::text(404, "")
                                                        << 201 << QStringLiteral("Фото из облака пропущено (нет на сервере): gone.jpg")
                                                        << false;
        QTest::newRow("a body that never ends")
            << QStringLiteral("endless.jpg") << qint64(1000) << FakeHttpResponse::stream(200, QByteArray(64 << 10, 'e'), 5) << 201
            << QStringLiteral("Фото из облака пропущено (больше, чем в списке файлов): endless.jpg") << false;
        const QString cut = QString(200, QLatin1Char('c')) + QStringLiteral(".jpg");
        FakeHttpResponse shortBody = FakeHttpResponse::withBody(200, "abc", "image/jpeg");
        shortBody.headers.append({QByteArray("Content-Length"), QByteArray("5000")});
        QTest::newRow("a fetch cut short") << cut << qint64(5000) << shortBody << 201
                                           << QStringLiteral("Не удалось скачать фото ") + shortenedName(cut) << true;
        QTest::newRow("an upload refused") << QStringLiteral("fine.jpg") << qint64(10) << FakeHttpResponse::text(200, jpeg("fine")) << 500
                                           << QStringLiteral("Не удалось выгрузить фото mine.jpg") << true;
    }
    void misbehavingCloudEntries() {
        QFETCH(QString, name);
        QFETCH(qint64, listedSize);
        QFETCH(FakeHttpResponse, get);
        QFETCH(int, putStatus);
        QFETCH(QString, line);
        QFETCH(bool, fails);
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        dav.putFile(TinyDav::kMedia + QStringLiteral("ok.jpg"), jpeg("ok"));
        dav.list(encodeUriComponent(name).toUtf8(), listedSize);
        dav.answer("GET", TinyDav::kMedia + name, get);
        dav.answer("PUT", TinyDav::kMedia + QStringLiteral("mine.jpg"), FakeHttpResponse::text(putStatus, ""));
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        const qint64 raya = a.session(a.client(QStringLiteral("Рая"), stamp(1)), stamp(1));
        a.photo(raya, QStringLiteral("mine.jpg"), stamp(1));
        a.photoRow(raya, QStringLiteral("ok.jpg"), stamp(1));
        a.photoRow(raya, name, stamp(1));
        QElapsedTimer t;
        t.start();
        QCOMPARE(a.run(), fails ? SyncRunEnd::failed : SyncRunEnd::succeeded);
        QVERIFY(t.elapsed() < 20000);
        const QStringList log = a.sync->syncLogLines();
        QVERIFY2(log.filter(line).size() == 1, qPrintable(log.join('\n')));
        // Everything else was tried, and only the lines of the plan name a cloud entry in full.
        QCOMPARE(bytesOf(a.mediaFile(QStringLiteral("ok.jpg"))), jpeg("ok"));
        QVERIFY(dav.requests().contains(QStringLiteral("PUT ") + TinyDav::kMedia + QStringLiteral("mine.jpg")));
        QCOMPARE(dav.requests().contains(QStringLiteral("GET ") + TinyDav::kMedia + name), !cloudNameProblem(name));
        QVERIFY(QFileInfo::exists(a.mediaFile(name)) == (name == QLatin1String("fine.jpg")));
        const QString error = a.sync->lastError().value_or(QString());
        if (fails) {
            QVERIFY2(error.contains(QStringLiteral("ошибок: 1")) && error.size() < 400, qPrintable(error));
            QVERIFY2(error.contains(shortenedName(putStatus == 201 ? name : QStringLiteral("mine.jpg"))), qPrintable(error));
            QVERIFY(!error.contains(name) || name.size() < 60);
        } else {
            QVERIFY(error.isEmpty());
        }
        for (const QString &where : {a.dataFolder(), a.dataFolder() + QStringLiteral("/media")})
            QCOMPARE(QDir(where).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")), QStringList());
    }

    // A run with nothing to carry writes nothing to the cloud, not even the manifest.
    void runWithNothingToCarrySendsNothing() {
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        a.photo(a.session(a.client(QStringLiteral("Эля"), stamp(1)), stamp(1)), QStringLiteral("p.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const qsizetype before = dav.requests().size();
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(dav.requests().mid(before).filter(QStringLiteral("PUT ")), QStringList());
    }

    // A folder the server will not make stops the run at once with its answer and the folder's
    // name, not at a later PUT's 500; nothing is sent.
    void refusedFolderStopsTheRun() {
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        dav.answer("MKCOL", TinyDav::kFolder + QStringLiteral("/tiderest_zizoz/"), FakeHttpResponse::text(409, ""));
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        a.client(QStringLiteral("Яна"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::failed);
        const QString error = a.sync->lastError().value_or(QString());
        QVERIFY2(error.contains(QStringLiteral("409")) && error.contains(QStringLiteral("«tiderest_zizoz»")), qPrintable(error));
        QCOMPARE(dav.requests().filter(QStringLiteral("PUT ")).size(), 0);
    }

    // The cloud cannot fill the disk: files no photo row names are never fetched, nor one over
    // the photograph cap; a named file that is no picture is fetched once, not kept, and left
    // alone (one line, one bar) until its cloud copy changes. While too little is free, no
    // download starts and the run says why.
    void cloudCannotFillTheDisk() {
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        dav.list("big%201.jpg", qint64(1) << 30);
        dav.list("big%202.jpg", qint64(1) << 30);
        dav.list("huge.jpg", 100 << 20);
        dav.putFile(TinyDav::kMedia + QStringLiteral("notes.jpg"), "plain text, no picture");
        dav.putFile(TinyDav::kMedia + QStringLiteral("fine.jpg"), jpeg("fine"));
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        const qint64 session = a.session(a.client(QStringLiteral("Ульяна"), stamp(1)), stamp(1));
        for (const QString &name : {QStringLiteral("huge.jpg"), QStringLiteral("notes.jpg"), QStringLiteral("fine.jpg")})
            a.photoRow(session, name, stamp(1));
        const auto gets = [&](const QString &name) {
            return dav.requests().filter(QStringLiteral("GET ") + TinyDav::kMedia + name).size();
        };
        std::optional<QString> bar;
        for (int run = 0; run < 3; ++run) {
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
            if (run == 0)
                bar = a.sync->takeRunWarning();
            else
                QCOMPARE(a.sync->takeRunWarning(), std::nullopt);
        }
        QCOMPARE(gets(QStringLiteral("big 1.jpg")) + gets(QStringLiteral("big 2.jpg")) + gets(QStringLiteral("huge.jpg")), 0);
        QCOMPARE(gets(QStringLiteral("notes.jpg")), 1);
        QCOMPARE(gets(QStringLiteral("fine.jpg")), 1);
        QCOMPARE(QDir(a.dataFolder() + QStringLiteral("/media")).entryList(QDir::Files), QStringList{"fine.jpg"});
        const QStringList log = a.sync->syncLogLines();
        QCOMPARE(log.filter(QStringLiteral("Фото из облака пропущено (не изображение): notes.jpg")).size(), 1);
        QCOMPARE(log.filter(QStringLiteral("Фото из облака пропущено (больше 64 МБ): huge.jpg")).size(), 3);
        QVERIFY2(bar && bar->contains(QStringLiteral("notes.jpg")), qPrintable(bar.value_or(QString())));

        // Another copy under that name is looked at again.
        dav.putFile(TinyDav::kMedia + QStringLiteral("notes.jpg"), jpeg("now a picture"));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(bytesOf(a.mediaFile(QStringLiteral("notes.jpg"))), jpeg("now a picture"));

        // Too little free space: nothing is fetched, and the run ends saying so.
        dav.putFile(TinyDav::kMedia + QStringLiteral("later.jpg"), jpeg("later"));
        a.photoRow(session, QStringLiteral("later.jpg"), stamp(2));
        a.sync->setFreeSpaceCheck([](const QString &) { return SyncService::kFreeSpaceMargin - 1; });
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY2(a.sync->lastError()->contains(QStringLiteral("Мало места на диске")), qPrintable(*a.sync->lastError()));
        QCOMPARE(gets(QStringLiteral("later.jpg")), 0);
        a.sync->setFreeSpaceCheck([](const QString &) { return qint64(10) << 30; });
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(bytesOf(a.mediaFile(QStringLiteral("later.jpg"))), jpeg("later"));
    }

    // A listing whose size for a photograph is always wrong: the owner sends it again once, then
    // leaves it (one line, one bar) until the cloud copy changes. Photographs sent by a run that
    // failed afterwards get their hashes into the next manifest.
    void confusedServerNoResendLoop() {
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        const qint64 session = a.session(a.client(QStringLiteral("Фаина"), stamp(1)), stamp(1));
        a.photo(session, QStringLiteral("mine.jpg"), stamp(1));
        const QString manifestPath = TinyDav::kFolder + QStringLiteral("/tiderest_zizoz/sync_manifest.json");
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        dav.listSizeAs(TinyDav::kMedia + QStringLiteral("mine.jpg"), 3);
        const auto puts = [&] { return dav.requests().filter(QStringLiteral("PUT ") + TinyDav::kMedia + QStringLiteral("mine.jpg")).size(); };
        for (int run = 0; run < 4; ++run)
            QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(puts(), 2); // the first upload and one re-send
        QCOMPARE(a.sync->syncLogLines().filter(QStringLiteral("по-прежнему повреждено")).size(), 1);

        // A photograph goes up, another one is refused and the run fails: the next manifest has
        // the first one's hash.
        a.photo(session, QStringLiteral("second.jpg"), stamp(2));
        a.photo(session, QStringLiteral("third.jpg"), stamp(2));
        dav.answer("PUT", TinyDav::kMedia + QStringLiteral("third.jpg"), FakeHttpResponse::text(500, ""));
        QCOMPARE(a.run(), SyncRunEnd::failed);
        QVERIFY(dav.requests().contains(QStringLiteral("PUT ") + TinyDav::kMedia + QStringLiteral("second.jpg")));
        QVERIFY(!manifestIn(dav.file(manifestPath)).mediaHashes.contains(QStringLiteral("second.jpg")));
        dav.forgetAnswer("PUT", TinyDav::kMedia + QStringLiteral("third.jpg"));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(manifestIn(dav.file(manifestPath)).mediaHashes.value(QStringLiteral("second.jpg")),
                 md5Of(a.mediaFile(QStringLiteral("second.jpg"))));
    }

    // The photographs' listing is asked for as a run starts, before a first run has made the
    // folder: that answer is not taken, the listing asked again in its place is, and nothing
    // warns. Later runs take the early listing: one a run.
    void listingAskedBeforeTheFolderIsMade() {
        const QString folder = m_peer.newFolder(QStringLiteral("basic"));
        Computer a(m_peer, folder, QStringLiteral("A"));
        a.photo(a.session(a.client(QStringLiteral("Тома"), stamp(1)), stamp(1)), QStringLiteral("mine.jpg"), stamp(1));
        const auto listings = [&] {
            return m_peer.answered(folder).filter(QStringLiteral("PROPFIND /tiderest_zizoz/media/ ")).size();
        };
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(a.sync->syncLogLines().filter(QStringLiteral("Предупреждение")), QStringList());
        QVERIFY(QFileInfo::exists(cloudFile(folder, QStringLiteral("media/mine.jpg"))));
        const qsizetype first = listings();
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        QCOMPARE(listings() - first, 1);
        QVERIFY(!a.sync->syncLogLines().filter(QStringLiteral("Медиафайлы актуальны.")).isEmpty());
    }

    // A listing the server refuses says nothing of what the cloud holds: no photograph travels
    // (one could land on another of the same name) and the run says so. A missing folder holds
    // nothing: everything is sent.
    void cloudListingFails_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("refused") << 500;
        QTest::newRow("no folder") << 404;
    }
    void cloudListingFails() {
        QFETCH(int, status);
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        TinyDav dav;
        dav.answer("PROPFIND", TinyDav::kMedia, FakeHttpResponse::text(status, ""));
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        a.photo(a.session(a.client(QStringLiteral("Тома"), stamp(1)), stamp(1)), QStringLiteral("mine.jpg"), stamp(1));
        QCOMPARE(a.run(), status == 404 ? SyncRunEnd::succeeded : SyncRunEnd::failed);
        QCOMPARE(a.sync->syncLogLines().filter(QStringLiteral("Предупреждение: Не удалось получить список файлов из облака: ")).size(), 1);
        QCOMPARE(dav.requests().contains(QStringLiteral("PUT ") + TinyDav::kMedia + QStringLiteral("mine.jpg")), status == 404);
        if (status != 404)
            QVERIFY(a.sync->lastError()->contains(QStringLiteral("не удалось получить список файлов")));
    }

    // A run through a cloud that holds 60,000 photographs (the listing and the manifest name every
    // one, this computer has them all) never holds the window's thread long.
    void longCloudListingKeepsTheWindowResponsive() {
        if (!firstPeer())
            QSKIP("the tests' own server: once for all peers");
        constexpr int kEntries = 60000;
        TinyDav dav;
        Computer a(m_peer, TinyDav::kFolder, QStringLiteral("A"), dav.origin());
        const qint64 session = a.session(a.client(QStringLiteral("Софья"), stamp(1)), stamp(1));
        a.photo(session, QStringLiteral("first.jpg"), stamp(1));
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const QString manifestPath = TinyDav::kFolder + QStringLiteral("/tiderest_zizoz/sync_manifest.json");
        SyncManifest manifest = manifestIn(dav.file(manifestPath));
        const QString emptyMd5 = QString::fromLatin1(QCryptographicHash::hash("", QCryptographicHash::Md5).toHex());
        for (int i = 0; i < kEntries; ++i) {
            const QString name = QStringLiteral("снимок %1.jpg").arg(i);
            QFile f(a.mediaFile(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            manifest.mediaHashes.insert(name, emptyMd5);
            dav.list(encodeUriComponent(name).toUtf8(), 0);
        }
        dav.putFile(manifestPath, manifest.toJson());
        dav.putFile(TinyDav::kMedia + QStringLiteral("new.jpg"), jpeg("from the cloud"));
        a.photo(session, QStringLiteral("second.jpg"), stamp(2));
        a.photoRow(session, QStringLiteral("new.jpg"), stamp(2));

        const tz::test::ThreadHoldMeter hold;
        QCOMPARE(a.run(), SyncRunEnd::succeeded);
        const qint64 held = hold.longestMs();
        const QStringList log = a.sync->syncLogLines();
        QVERIFY2(log.filter(QStringLiteral("Медиа: 2 локально, %1 в облаке.").arg(kEntries + 2)).size() == 1, qPrintable(log.join('\n')));
        QCOMPARE(log.filter(QStringLiteral("Медиа: +1 выгружено, +1 скачано.")).size(), 1);
        QCOMPARE(bytesOf(a.mediaFile(QStringLiteral("new.jpg"))), jpeg("from the cloud"));
        QCOMPARE(manifestIn(dav.file(manifestPath)).mediaHashes.size(), kEntries + 3);
        QVERIFY2(held <= tz::test::kLongestHoldMs, qPrintable(QStringLiteral("the window was held %1 ms").arg(held)));
    }
};

QTEST_GUILESS_MAIN(SyncRunTest)
#include "tst_syncrun.moc"
