#include "database/snapshot.h"

#include "core/errors.h"
#include "core/tasks.h"
#include "database/connection.h"
#include "database/outsidefile.h"
#include "database/practicedatabase.h"

#include <QCoroFuture>
#include <QPointer>
#include <QPromise>

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace tz::db {

namespace {

void removeCopy(const QString &path) {
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace

void writeSnapshot(sqlite3 *source, const QString &path) {
    // Inside a transaction the backup would read this connection's uncommitted pages.
    if (!sqlite3_get_autocommit(source))
        throw AppException(QStringLiteral("Копия базы данных не снята: запись в базу ещё не завершена"));
    if (QFileInfo::exists(path))
        throw AppException(QStringLiteral("Копия базы данных не снята: файл %1 уже существует").arg(path));

    sqlite3 *dest = openSqliteFile(path);
    int rc = SQLITE_OK;
    if (sqlite3_backup *backup = sqlite3_backup_init(dest, "main", source, "main")) {
        // Another process may hold a write lock for a moment.
        for (int attempt = 0;; ++attempt) {
            rc = sqlite3_backup_step(backup, -1);
            if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 100) {
                sqlite3_sleep(20);
                continue;
            }
            break;
        }
        sqlite3_backup_finish(backup);
    } else {
        rc = sqlite3_extended_errcode(dest);
    }
    if (rc != SQLITE_DONE) {
        const SqliteException failure(sqlite3_extended_errcode(dest) != SQLITE_OK ? sqlite3_extended_errcode(dest) : rc,
                                      QString::fromUtf8(sqlite3_errmsg(dest)));
        sqlite3_close_v2(dest);
        removeCopy(path);
        throw failure;
    }
    if (sqlite3_close(dest) != SQLITE_OK) {
        const SqliteException failure(sqlite3_extended_errcode(dest), QString::fromUtf8(sqlite3_errmsg(dest)));
        sqlite3_close_v2(dest);
        removeCopy(path);
        throw failure;
    }
    // The copied first page says "write-ahead log" when the source keeps one: the copy travels
    // as one file in rollback mode, as every copy always has.
    try {
        foldIntoRollbackMode(path);
    } catch (...) {
        removeCopy(path);
        throw;
    }
}

namespace {

QFuture<void> snapshotOnWorker(PracticeDatabase &database, const QString &path) {
    return database.run([path](SqlExecutor &ex) { writeSnapshot(ex.handle(), path); });
}

// The handle lives as long as its connection: without the connection there is nothing to copy.
QCoro::Task<void> snapshotWhenPrepared(QFuture<void> ready, PracticeDatabase *database,
                                       QPointer<SqlConnection> connection, QString path,
                                       std::shared_ptr<QPromise<void>> done) {
    try {
        co_await ready;
        if (!connection)
            throw SqlConnection::closedError();
        QFuture<void> writing = snapshotOnWorker(*database, path);
        co_await writing;
    } catch (...) {
        done->setException(std::current_exception());
    }
    done->finish();
}

} // namespace

QFuture<void> writeSnapshot(PracticeDatabase &database, const QString &path) {
    // A secret kept in the clear by a file from elsewhere is stored in its proper form first.
    QFuture<void> ready = database.prepared();
    if (ready.isFinished())
        return snapshotOnWorker(database, path);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    startDetached(lcDatabase,
                  snapshotWhenPrepared(ready, &database, QPointer<SqlConnection>(&database.connection()), path, done),
                  QStringLiteral("Snapshot: "));
    return done->future();
}

void writeFileSnapshot(const QString &sourceFile, const QString &path) {
    if (!QFileInfo(sourceFile).isFile())
        throw AppException(QStringLiteral("Файл базы данных %1 не найден").arg(sourceFile));
    sqlite3 *source = openSqliteFile(sourceFile, true);
    try {
        writeSnapshot(source, path);
    } catch (...) {
        sqlite3_close_v2(source);
        throw;
    }
    sqlite3_close_v2(source);
}

} // namespace tz::db
