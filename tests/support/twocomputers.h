#pragma once

// Computers of one practice that sync through a WebDAV folder, each in a home of its own with its
// data folder, secure store, database and sync service, as the sync tests and the sync benchmark
// use them.

#include "backup/restore.h"
#include "database/databasemanager.h"
#include "database/datafolder.h"
#include "memorysecurestore.h"
#include "sync/syncservice.h"
#include "taskwait.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace tz::test {

template <class Rec> QList<Rec> allRows(const std::shared_ptr<db::PracticeDatabase> &db) {
    return await(db->readAllRows<Rec>());
}

// What a practice holds, whatever the ids: clients, sessions under their client's name,
// photographs (by file name) under their session.
QStringList contentOf(const std::shared_ptr<db::PracticeDatabase> &db);

// Lines of a content that start with the kind ("client", "session", "photo").
int countOf(const QStringList &content, const QString &kind);

// What the sync's picture check takes for a JPEG: its start and end markers around `inner`.
QByteArray jpegBytes(const QByteArray &inner);

// The replacement the window's services make: the reload that expects the run's file, then one bar.
QCoro::Task<void> replaceThrough(db::DatabaseManager *manager, sync::SyncService::DatabaseReplacement what);

// One computer: its own home with its data folder, secure store, database and sync service,
// syncing with `url` (the folder, ending in "/"). Everything it does runs with its home set.
class Computer {
public:
    Computer(const QString &url, const QString &user, const QString &password, const QString &name);
    // A folder below the peer's origin (or another origin in front of the same peer: a proxy).
    template <class Peer>
    Computer(const Peer &peer, const QString &folder, const QString &name, const QString &origin = {})
        : Computer((origin.isEmpty() ? peer.origin() : origin) + folder + QLatin1Char('/'), peer.user(),
                   peer.password(), name) {}
    ~Computer();

    void enter() const;
    // The program ends at once: its sync service goes, with whatever it held only in memory.
    void kill() { sync.reset(); }
    // The program starts again on the same data folder and store.
    void restart();
    sync::SyncRunEnd run(int timeoutMs = 60000);
    std::shared_ptr<db::PracticeDatabase> db() const { return manager->database(); }
    QString dataFolder() const { return home.path() + QStringLiteral("/Documents/TiderestZizoz"); }
    QString databaseFile() const { return db::DatabaseFiles::in(dataFolder()).database; }
    QString mediaFile(const QString &name) const { return dataFolder() + QStringLiteral("/media/") + name; }

    template <class Row> qint64 put(Row row) { return await(db()->insertRow(std::move(row))); }
    qint64 client(const QString &name, const QString &stamp);
    qint64 session(qint64 client, const QString &stamp);
    // A photograph file in the media folder and its row; by default a JPEG (jpegBytes) of its name.
    qint64 photo(qint64 session, const QString &name, const QString &stamp, const QByteArray &bytes = {});
    // A photo row whose file is not here (yet).
    qint64 photoRow(qint64 session, const QString &name, const QString &stamp);
    // A file of the media folder with these bytes and no row.
    void mediaBytes(const QString &name, const QByteArray &bytes);
    template <class Rec> QList<Rec> all() const { return await(db()->readAllRows<Rec>()); }
    template <class Rec> Rec row(qint64 id) const {
        for (const Rec &r : all<Rec>())
            if (r.id == id)
                return r;
        qFatal("no row %lld", id);
    }

    // What the practice holds, whatever the ids: clients, sessions under their client's name,
    // photographs under their session.
    QStringList content() const { return contentOf(db()); }

    // A restore of a backup, as the backups screen starts it; the run it would start is left to
    // the test.
    void restoreFrom(const QString &backup);
    backup::RestoreServices restoreServices() const;
    QStringList backups() const;
    qint64 idOf(const QString &name) const;
    db::Session sessionCreated(const QString &createdAt) const;

    QTemporaryDir home;
    // How far this computer's clock runs behind the system clock, in seconds.
    std::shared_ptr<std::atomic<int>> secondsBehind = std::make_shared<std::atomic<int>>(0);
    // This computer's clock, which its database and its sync service read.
    NowSource clock() const {
        return [behind = secondsBehind] { return QDateTime::currentDateTime().addSecs(-behind->load()); };
    }
    std::shared_ptr<MemorySecureStore> store = std::make_shared<MemorySecureStore>();
    std::shared_ptr<db::DatabaseManager> manager;
    QStringList replacementBars; // what the window's one bar said of each replacement
    std::unique_ptr<sync::SyncService> sync;

private:
    void startService();
};

} // namespace tz::test
