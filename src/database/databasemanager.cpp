#include "database/databasemanager.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "database/datafolder.h"
#include "database/outsidefile.h"
#include "database/profilerepository.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace tz::db {

using namespace std::chrono_literals;

namespace {
constexpr int kSwapAttempts = 5;

// The closed working file as one file before it is copied or another takes its place: a log its
// connection could not fold in is folded now, and nothing stays beside it that SQLite would read
// into whatever file next stands under its name.
void leaveOneFile(const QString &path) {
    const QString log = path + QStringLiteral("-wal");
    if (QFileInfo::exists(path)) {
        const auto refusal = [&path] {
            return AppException(QStringLiteral("Журнал базы данных %1 не удалось влить в файл: файл открыт ещё "
                                               "где-то. База данных не заменена")
                                    .arg(QFileInfo(path).fileName()));
        };
        try {
            foldIntoRollbackMode(path);
        } catch (const std::exception &) {
            throw refusal();
        }
        if (QFileInfo::exists(log))
            throw refusal();
    } else {
        QFile::remove(log); // a log without its file belongs to nothing
    }
    QFile::remove(path + QStringLiteral("-shm"));
}
} // namespace

std::shared_ptr<PracticeDatabase> openDatabaseConnection(std::shared_ptr<FileSystem> fs, NowSource clock) {
    return PracticeDatabase::onWorker([fs = std::move(fs)] { return openDatabaseFile(*fs); }, std::move(clock));
}

const QString DatabaseManager::replacedText =
    QStringLiteral("База данных заменялась, действие не выполнено. Повторите его.");

QString DatabaseManager::refusedActionsText(int count) {
    return QStringLiteral("Во время замены данных не выполнено действий: %1. Если вы что-то сохраняли, повторите.")
        .arg(count);
}

namespace {

// Every hook, one after another; a failing one does not keep the others from running.
QCoro::Task<void> runOpenHooks(QList<DatabaseManager::OpenHook> hooks, std::shared_ptr<PracticeDatabase> handle,
                               std::shared_ptr<QPromise<void>> done) {
    for (const DatabaseManager::OpenHook &hook : hooks) {
        try {
            auto running = hook(handle);
            co_await running;
        } catch (const std::exception &e) {
            logLine(lcDatabase, QStringLiteral("Database: Work on the newly opened database failed: ") + errorText(e));
        }
    }
    done->finish();
}

} // namespace

DatabaseManager::DatabaseManager(QObject *parent)
    : DatabaseManager(realFileSystem(), timerDelay(), systemNow, parent) {}

DatabaseManager::DatabaseManager(std::shared_ptr<FileSystem> fs, std::shared_ptr<Delay> delay, NowSource clock,
                                 QObject *parent)
    : QObject(parent), m_fs(std::move(fs)), m_delay(std::move(delay)), m_clock(std::move(clock)),
      m_database(newHandle()) {}

DatabaseManager::~DatabaseManager() = default;

void DatabaseManager::addOpenHook(OpenHook hook) { m_openHooks.append(std::move(hook)); }

std::shared_ptr<PracticeDatabase> DatabaseManager::newHandle() {
    std::shared_ptr<PracticeDatabase> handle = openDatabaseConnection(m_fs, m_clock);
    // Every copy of the handle waits for its open hooks, whoever asks for it.
    handle->setPreparation([self = QPointer<DatabaseManager>(this), weak = std::weak_ptr(handle)] {
        const std::shared_ptr<PracticeDatabase> h = weak.lock();
        if (self && h)
            return self->prepareHandle(h);
        QPromise<void> ready;
        ready.start();
        ready.finish();
        return ready.future();
    });
    return handle;
}

QFuture<void> DatabaseManager::prepareHandle(const std::shared_ptr<PracticeDatabase> &handle) {
    m_preparations.removeIf([](const Preparation &p) { return p.handle.expired(); });
    for (const Preparation &p : std::as_const(m_preparations))
        if (p.handle.lock() == handle)
            return p.done;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    m_preparations.append({handle, done->future()});
    startDetached(lcDatabase, runOpenHooks(m_openHooks, handle, done), QStringLiteral("Database: "));
    return done->future();
}

QCoro::Task<std::shared_ptr<PracticeDatabase>> DatabaseManager::settledDatabase() {
    QPointer<DatabaseManager> self(this);
    for (;;) {
        if (!self)
            throw AppException(QStringLiteral("служба базы данных завершена"));
        if (isReloading()) {
            const QFuture<void> reloading = m_lastReload;
            co_await reloading;
            continue;
        }
        const std::shared_ptr<PracticeDatabase> handle = m_database;
        QFuture<void> preparing = prepareHandle(handle);
        co_await preparing;
        if (self && !isReloading() && m_database == handle)
            co_return handle;
    }
}

QCoro::Task<void> DatabaseManager::reloadDatabase(ReloadMode mode, PrepareStep prepare) {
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
    auto reloading = reloadOnce(mode, std::move(prepare));
    co_await reloading;
}

QCoro::Task<void> DatabaseManager::reloadOnce(ReloadMode mode, PrepareStep prepare) {
    logLine(lcDatabase, QStringLiteral("DatabaseManager: Start reload sequence with safety backup"));
    const DatabaseFiles files = DatabaseFiles::in(getAppDirectory());
    const std::shared_ptr<PracticeDatabase> old = m_database;
    // A request that reached the old handle before this point lands in the old file and is part
    // of every copy made below; one that comes later waits for the outcome.
    SqlConnection &sealed = old->connection();
    sealed.hold();
    QFuture<void> draining = sealed.drain();
    co_await draining;

    bool hasReplacement = false;
    std::exception_ptr refusal;
    try {
        if (prepare) {
            auto preparing = prepare();
            co_await preparing;
        }
        hasReplacement = mode == ReloadMode::expectReplacement && m_fs->exists(files.temporary);
        if (!hasReplacement && mode == ReloadMode::expectReplacement)
            throw AppException(QStringLiteral("Файл замены базы данных %1 не найден, база данных не изменена")
                                   .arg(QFileInfo(files.temporary).fileName()));
        if (mode == ReloadMode::reopen && m_fs->exists(files.temporary))
            logLine(lcDatabase, QStringLiteral("DatabaseManager: A replacement file nobody asked for stays where it "
                                               "is: ") + QFileInfo(files.temporary).fileName());
        if (hasReplacement) {
            // A damaged download or backup must never take the place of a good database.
            QFuture<void> checking = verifyDatabaseFileAsync(files.temporary);
            co_await checking;
        }
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal) {
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Replacement file refused: ") + errorText(refusal));
        sealed.releaseHeld();
        std::rethrow_exception(refusal);
    }
    if (hasReplacement)
        emit aboutToReplace();

    bool safetyCopyMade = false;
    std::shared_ptr<PracticeDatabase> opened;
    std::exception_ptr failure;
    try {
        QFuture<void> closing = old->closeDatabase();
        co_await closing;
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Connection closed"));
        auto settling = m_delay->wait(300ms);
        co_await settling;
        QFuture<void> folding = runFileWork([path = files.database] { leaveOneFile(path); });
        co_await folding;
        if (m_fs->exists(files.database)) {
            // Named before the co_await, so the capturing lambda is no temporary across the suspension.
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
        // while it is verified and prepared still finds the old one, so no listener misses the
        // change, and nobody sees data the open hooks have not seen first.
        opened = newHandle();
        QFuture<void> verified = opened->run([](SqlExecutor &ex) {
            if (ex.select(QStringLiteral("SELECT 1")).size() != 1)
                throw AppException(QStringLiteral("Проверка новой базы данных не удалась"));
        });
        co_await verified;
        QFuture<void> preparing = prepareHandle(opened);
        co_await preparing;
        install(std::move(opened));
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Reload complete and verified"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto rollingBack = rollback(files, safetyCopyMade, opened, failure);
        co_await rollingBack;
        const int refused = sealed.failHeld(replacedText);
        // No bar tells of a replacement that failed: its error says what was not done meanwhile.
        if (refused > 0)
            throw Error(errorText(failure) + QStringLiteral(". ") + refusedActionsText(refused));
        std::rethrow_exception(failure);
    }
    m_refused += sealed.failHeld(replacedText);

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
            QFuture<void> folding = runFileWork([path = files.database] { leaveOneFile(path); });
            co_await folding;
            m_fs->rename(files.backup, files.database);
            logLine(lcDatabase, QStringLiteral("DatabaseManager: Rollback successful, restored from .bak"));
        }
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("DatabaseManager: Rollback failed: ") + errorText(e));
    }
    install(newHandle());
}

void DatabaseManager::install(std::shared_ptr<PracticeDatabase> handle) {
    m_database = std::move(handle);
    emit changed();
}

} // namespace tz::db
