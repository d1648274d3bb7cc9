/*
 * Builds the computers of a sync test, each with its own home folder, settings store, database
 * manager and sync service. The constructor opens the database and starts the service on it; tests
 * then seed rows and files, run a sync and compare the results through contentOf(). The home
 * folder is chosen through environment variables of the whole process, so enter() switches them to
 * one computer before work that depends on them.
 */
#include "twocomputers.h"

#include "core/filesystem.h"
#include "recordingdelay.h"
#include "repofixture.h"
#include "security/credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tz::db;
using namespace tz::sync;

namespace tz::test {

namespace {

QCoro::Task<bool> online() { co_return true; }

} // namespace

// The notice goes out only after the reload succeeds; an exception from it leaves this coroutine
// before the announcement.
QCoro::Task<void> replaceThrough(DatabaseManager *manager, SyncService::DatabaseReplacement what) {
    auto reloading = manager->reloadDatabase(ReloadMode::expectReplacement, what.prepare);
    co_await reloading;
    manager->announceReplacement(what.notice);
}

// Rows are told apart by names, creation stamps and file names instead of ids, so databases that
// numbered the same rows differently give equal lists.
QStringList contentOf(const std::shared_ptr<PracticeDatabase> &db) {
    QStringList out;
    QHash<qint64, Client> clients;
    for (const Client &c : allRows<Client>(db)) {
        // System clients stay out of the list but are kept here, since a session may belong to
        // one.
        clients.insert(c.id, c);
        if (!c.isSystem)
            out << QStringLiteral("client %1 %2 deleted=%3").arg(c.fullName, c.createdAt).arg(c.isDeleted);
    }
    QHash<qint64, Session> sessions;
    for (const Session &s : allRows<Session>(db)) {
        sessions.insert(s.id, s);
        out << QStringLiteral("session %1 of %2 on %3 notes=%4 deleted=%5")
                   .arg(s.createdAt, clients.value(s.clientId).fullName, s.sessionDate,
                        s.therapyNotes.value_or(QString()))
                   .arg(s.isDeleted);
    }
    for (const ImageItem &i : allRows<ImageItem>(db))
        out << QStringLiteral("photo %1 of session %2 tags=%3")
                   .arg(QFileInfo(i.filePath).fileName(), sessions.value(i.sessionId).createdAt,
                        i.aiTags.value_or(QString()));
    // Makes the comparison independent of the order the rows were read in.
    out.sort();
    return out;
}

int countOf(const QStringList &content, const QString &kind) {
    // The added space keeps a kind from matching a longer word that begins with it.
    return int(std::count_if(content.cbegin(), content.cend(),
                             [&](const QString &line) { return line.startsWith(kind + QLatin1Char(' ')); }));
}

Computer::Computer(const QString &url, const QString &user, const QString &password, const QString &name) {
    // The home must be this computer's before the manager opens its database below.
    enter();
    store->put(SyncService::kUrlKey, url);
    store->put(SyncService::kUserKey, user);
    store->put(SyncService::kPasswordKey, password);
    store->put(SyncService::kEnabledKey, QStringLiteral("true"));
    store->put(SyncService::kDeviceNameKey, name);
    manager = security::makeDatabaseManager(realFileSystem(), std::make_shared<RecordingDelay>(), clock());
    await(manager->database()->getLogicalTime()); // opens the file in this home
    runTask(manager->settledDatabase());          // as the PIN check of an unlock does
    QObject::connect(manager.get(), &DatabaseManager::replacementAnnounced,
                     [this](const QString &text) { replacementBars << text; });
    startService();
}

void Computer::startService() {
    sync = std::make_unique<SyncService>(store, online, clock());
    runTask(sync->waitForSettings());
    sync->setDatabase(manager->database());
    // The service is the connection's context, so destroying it in restart() also drops this link
    // and the next service makes its own.
    QObject::connect(manager.get(), &DatabaseManager::changed, sync.get(),
                     [this] { sync->setDatabase(manager->database()); });
    DatabaseManager *m = manager.get();
    sync->setOnDatabaseReplaced([m](SyncService::DatabaseReplacement what) { return replaceThrough(m, what); });
}

void Computer::restart() {
    enter();
    // The old service goes first, so two never work on the same database.
    sync.reset();
    startService();
}

Computer::~Computer() {
    enter();
    sync.reset();
    await(manager->database()->closeDatabase());
}

void Computer::enter() const {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toUtf8());
}

SyncRunEnd Computer::run(int timeoutMs) {
    enter();
    return runTask(sync->performSync(), timeoutMs);
}

qint64 Computer::client(const QString &name, const QString &stamp) { return seedClient(*db(), name, {.stamp = stamp}); }

qint64 Computer::session(qint64 client, const QString &stamp) {
    return seedSession(*db(), client,
                       {.date = QStringLiteral("2026-03-05"), .status = QStringLiteral("PLANNED"), .stamp = stamp});
}

QByteArray jpegBytes(const QByteArray &inner) {
    return QByteArray("\xFF\xD8\xFF\xE0", 4) + inner + QByteArray("\xFF\xD9", 2);
}

qint64 Computer::photo(qint64 session, const QString &name, const QString &stamp, const QByteArray &bytes) {
    // Only a null array gets the made-up picture; an empty one that is not null is written as an
    // empty file.
    mediaBytes(name, bytes.isNull() ? jpegBytes("picture " + name.toUtf8()) : bytes);
    return photoRow(session, name, stamp);
}

// Adds the row alone, which lets a test have a photo whose file is absent.
qint64 Computer::photoRow(qint64 session, const QString &name, const QString &stamp) {
    return seedImage(*db(), session, QStringLiteral("media/") + name, name, stamp);
}

void Computer::mediaBytes(const QString &name, const QByteArray &bytes) {
    enter();
    QDir().mkpath(dataFolder() + QStringLiteral("/media"));
    // Opening for writing only empties a file already there, so a second call replaces its bytes.
    QFile f(mediaFile(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

void Computer::restoreFrom(const QString &backup) {
    enter();
    runTask(backup::restoreDatabase(backup, restoreServices()));
}

backup::RestoreServices Computer::restoreServices() const {
    backup::RestoreServices services;
    services.databases = manager;
    services.guard = sync->replacementGuard();
    services.delay = std::make_shared<RecordingDelay>();
    services.now = clock();
    // A plain pointer: the returned services must not be used once restart() or the destructor has
    // destroyed this sync service.
    SyncService *s = sync.get();
    services.markRestored = [s] { return s->markRestored(); };
    return services;
}

QStringList Computer::backups() const {
    return QDir(dataFolder() + QStringLiteral("/backups")).entryList(QDir::Files, QDir::Name);
}

qint64 Computer::idOf(const QString &name) const {
    for (const Client &c : all<Client>())
        if (c.fullName == name)
            return c.id;
    // qFatal ends the program, so no path leaves without a value.
    qFatal("no client %s", qPrintable(name));
}

Session Computer::sessionCreated(const QString &createdAt) const {
    for (const Session &s : all<Session>())
        if (s.createdAt == createdAt)
            return s;
    qFatal("no session created %s", qPrintable(createdAt));
}

} // namespace tz::test
