#include "databasemanager.h"

#include "clock.h"
#include "datafolder.h"
#include "errors.h"

#include <QCoroFuture>
#include <QPromise>

namespace tz::db {

using namespace std::chrono_literals;

namespace {
constexpr int kSwapAttempts = 5;
} // namespace

std::shared_ptr<PracticeDatabase> openDatabaseConnection(std::shared_ptr<FileSystem> fs) {
    return PracticeDatabase::onWorker([fs = std::move(fs)] { return openDatabaseFile(*fs); });
}

DatabaseManager::DatabaseManager(QObject *parent) : DatabaseManager(realFileSystem(), timerDelay(), parent) {}

DatabaseManager::DatabaseManager(std::shared_ptr<FileSystem> fs, std::shared_ptr<Delay> delay, QObject *parent)
    : QObject(parent), m_fs(std::move(fs)), m_delay(std::move(delay)), m_database(openDatabaseConnection(m_fs)) {}

DatabaseManager::~DatabaseManager() = default;

QCoro::Task<void> DatabaseManager::reloadDatabase() {
    // Reloads run one after another: each waits for the end of the one started before it.
    const QFuture<void> previous = m_lastReload;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_lastReload = done->future();
    struct Finish {
        std::shared_ptr<QPromise<void>> promise;
        ~Finish() { promise->finish(); }
    } finish{done};
    if (!previous.isFinished())
        co_await previous;
    auto reloading = reloadOnce();
    co_await reloading;
}

QCoro::Task<void> DatabaseManager::reloadOnce() {
    logLine(lcDatabase, QStringLiteral("DatabaseManager: Start reload sequence with safety backup"));
    const DatabaseFiles files = DatabaseFiles::in(getAppDirectory());
    const bool hasReplacement = m_fs->exists(files.temporary);
    if (hasReplacement) {
        // A damaged download or backup must never take the place of a good database.
        try {
            QFuture<void> checking = verifyDatabaseFileAsync(files.temporary);
            co_await checking;
        } catch (const std::exception &e) {
            logLine(lcDatabase, QStringLiteral("DatabaseManager: Replacement file refused: ") + errorText(e));
            throw;
        }
    }

    bool safetyCopyMade = false;
    std::shared_ptr<PracticeDatabase> opened;
    std::exception_ptr failure;
    try {
        QFuture<void> closing = m_database->closeDatabase();
        co_await closing;
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Connection closed"));
        auto settling = m_delay->wait(300ms);
        co_await settling;
        if (m_fs->exists(files.database)) {
            // Not written inside the co_await: g++ 12 destroys a capturing lambda there twice.
            QFuture<void> copying =
                runFileWork([fs = m_fs, from = files.database, to = files.backup] { copyFileSafely(*fs, from, to); });
            co_await copying;
            safetyCopyMade = true;
            logLine(lcDatabase, QStringLiteral("DatabaseManager: Backup created at ") + files.backup);
        }
        if (hasReplacement) {
            auto replacing = replaceWithTemporary(files);
            co_await replacing;
        } else {
            logLine(lcDatabase, QStringLiteral("DatabaseManager: No temp file found, re-opening existing DB"));
        }
        // The new handle takes its place only together with the notification: a lookup made
        // while it is verified still finds the old one, so no listener misses the change.
        opened = openDatabaseConnection(m_fs);
        QFuture<void> verified = opened->run([](SqlExecutor &ex) {
            if (ex.select(QStringLiteral("SELECT 1")).size() != 1)
                throw AppException(QStringLiteral("Проверка новой базы данных не удалась"));
        });
        co_await verified;
        install(std::move(opened));
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Reload complete and verified"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto rollingBack = rollback(files, safetyCopyMade, opened, failure);
        co_await rollingBack;
        std::rethrow_exception(failure);
    }

    // The reload stands; a safety copy that cannot be deleted is only left behind.
    try {
        if (m_fs->exists(files.backup))
            m_fs->remove(files.backup);
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Could not delete the safety copy: ") + errorText(e));
    }
}

QCoro::Task<void> DatabaseManager::replaceWithTemporary(DatabaseFiles files) {
    logLine(lcDatabase, QStringLiteral("DatabaseManager: Replacing DB with sync temp file..."));
    for (int attempt = 1;; ++attempt) {
        bool replaced = false;
        try {
            m_fs->rename(files.temporary, files.database);
            replaced = true;
        } catch (...) {
            if (attempt == kSwapAttempts)
                throw;
        }
        if (replaced) {
            logLine(lcDatabase, QStringLiteral("DatabaseManager: Replacement successful"));
            co_return;
        }
        const int left = kSwapAttempts - attempt;
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Windows file lock detected, retrying... (%1 left)").arg(left));
        auto pausing = m_delay->wait(std::chrono::milliseconds((kSwapAttempts - left) * 200));
        co_await pausing;
    }
}

QCoro::Task<void> DatabaseManager::rollback(DatabaseFiles files, bool safetyCopyMade,
                                            std::shared_ptr<PracticeDatabase> opened, std::exception_ptr failure) {
    logLine(lcDatabase, QStringLiteral("DatabaseManager: CRITICAL ERROR during reload: ") + errorText(failure));
    logLine(lcDatabase, QStringLiteral("DatabaseManager: Attempting rollback..."));
    try {
        QFuture<void> closing = m_database->closeDatabase();
        co_await closing;
        if (opened) {
            QFuture<void> closingNew = opened->closeDatabase();
            co_await closingNew;
        }
        // Only the complete copy this reload made goes back; an older .bak may be stale.
        if (safetyCopyMade && m_fs->exists(files.backup)) {
            m_fs->rename(files.backup, files.database);
            logLine(lcDatabase, QStringLiteral("DatabaseManager: Rollback successful, restored from .bak"));
        }
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Rollback failed: ") + errorText(e));
    }
    install(openDatabaseConnection(m_fs));
}

void DatabaseManager::install(std::shared_ptr<PracticeDatabase> handle) {
    m_database = std::move(handle);
    emit changed();
}

} // namespace tz::db
