#include "database/connection.h"

#include "database/briefspin.h"

#include "core/filesystem.h"
#include "core/logging.h"

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tz::db {

namespace {
// How long the worker waits after its last request before it hands its caches back.
constexpr auto kIdleRelease = std::chrono::milliseconds(1000);
// The log is folded into the file when the worker is idle; a run of writes without a pause
// folds it once it holds this many pages (about 16 MB), so that it cannot grow without limit.
constexpr int kLogFoldFrames = 4000;
// Where waking a sleeping thread is slow: how long the worker stays awake for a next request
// (a pause of less than a millisecond between two requests of a burst, as when the window shows
// a first page and asks for the rest), and the window for an answer it waits for (what a short
// read takes, counted from the request).
constexpr auto kWorkerStaysAwake = std::chrono::microseconds(500);
constexpr auto kWindowStaysAwake = std::chrono::microseconds(500);
} // namespace

// Syncs the write-ahead log on a thread of its own and hands the answers that wait for it over
// in their order. One sync serves every commit made before it started.
class ConnectionCore::LogSyncer {
public:
    LogSyncer(QByteArray log, QByteArray folder) : m_log(std::move(log)), m_folder(std::move(folder)) {
        m_thread = std::thread([this] { serve(); });
    }
    ~LogSyncer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    bool idle() {
        std::lock_guard lock(m_mutex);
        return m_entries.empty() && !m_busy;
    }
    void push(bool sync, std::function<void(std::exception_ptr)> done) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({sync, std::move(done)});
        }
        m_wake.notify_one();
    }
    // Waits until every answer pushed so far is handed over.
    void drain() {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_entries.empty() && !m_busy; });
    }

private:
    struct Entry {
        bool sync;
        std::function<void(std::exception_ptr)> done;
    };

    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_entries.empty() || m_stopping; });
            if (m_entries.empty())
                return;
            std::deque<Entry> batch = std::exchange(m_entries, {});
            m_busy = true;
            lock.unlock();
            std::exception_ptr failed;
            bool synced = false;
            for (Entry &e : batch) {
                if (e.sync && !synced) {
                    synced = true;
                    if (const int error = syncLog())
                        failed = std::make_exception_ptr(SqliteException(
                            SQLITE_IOERR_FSYNC, QString::fromUtf8(sqlite3_errstr(SQLITE_IOERR_FSYNC)) +
                                                    QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error))));
                }
                // An answer before the first commit of the batch waited only for the syncs before.
                e.done(synced ? failed : std::exception_ptr());
                e.done = nullptr;
            }
            batch.clear();
            lock.lock();
            m_busy = false;
            if (m_entries.empty())
                m_drained.notify_all();
        }
    }

    // Returns 0 or the error number.
    int syncLog() {
        const int fd = ::open(m_log.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? 0 : errno; // folded into the file meanwhile, and the file synced
        struct stat st{};
        int error = fstat(fd, &st) == 0 && fdatasync(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (error == 0 && (st.st_ino != m_syncedInode || st.st_dev != m_syncedDevice)) {
            // A log made anew: its entry in the folder must reach the disk too.
            const int dir = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            error = dir < 0 ? errno : (fsync(dir) == 0 ? 0 : errno);
            if (dir >= 0)
                ::close(dir);
            if (error == 0) {
                m_syncedInode = st.st_ino;
                m_syncedDevice = st.st_dev;
            }
        }
        return error;
    }

    const QByteArray m_log, m_folder;
    ino_t m_syncedInode = 0; // the log whose folder entry is on the disk (syncer thread only)
    dev_t m_syncedDevice = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_drained;
    std::deque<Entry> m_entries; // guarded by m_mutex
    bool m_busy = false;         // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    std::thread m_thread;
};

WatchBase::~WatchBase() {
    if (m_conn)
        m_conn->unregisterWatch(m_id);
}

void WatchBase::cancel() {
    if (m_conn)
        m_conn->unregisterWatch(m_id);
    m_conn = nullptr;
    end();
}

void WatchBase::fail(const QString &text) {
    if (m_ended)
        return;
    m_error = text;
    emit failed(text);
    end();
}

void WatchBase::end() {
    if (m_ended)
        return;
    m_ended = true;
    emit ended();
}

namespace {

QByteArray pragmaText(sqlite3 *db, const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    QByteArray out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        out = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))).toLower();
    sqlite3_finalize(stmt);
    return out;
}

bool inWriteAheadLog(sqlite3 *db) { return pragmaText(db, "PRAGMA journal_mode") == "wal"; }

} // namespace

ConnectionCore::ConnectionCore(Opener opener, OnOpen onOpen)
    : m_opener(std::move(opener)), m_onOpen(std::move(onOpen)) {}

ConnectionCore::~ConnectionCore() { close(); }

SqlExecutor &ConnectionCore::executor() {
    if (m_closed)
        throw SqlConnection::closedError();
    if (!m_db) {
        sqlite3 *db = m_opener();
        auto exec = std::make_unique<SqlExecutor>(db);
        try {
            if (m_onOpen)
                m_onOpen(*exec);
        } catch (...) {
            exec.reset();
            sqlite3_close_v2(db);
            throw;
        }
        exec->takeCommittedChanges(); // nobody watches yet
        m_db = db;
        m_exec = std::move(exec);
        if (m_syncAside && inWriteAheadLog(db))
            startSyncingAside(db);
    }
    return *m_exec;
}

void ConnectionCore::startSyncingAside(sqlite3 *db) {
    const char *log = sqlite3_filename_wal(sqlite3_db_filename(db, "main"));
    if (!log || !*log)
        return;
    // A commit writes its pages into the log without a sync; the syncer syncs the log before
    // the commit is reported, so a reported commit still survives a power cut.
    if (sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    const QByteArray logPath(log);
    m_syncer = std::make_unique<LogSyncer>(logPath, QFileInfo(QString::fromUtf8(logPath)).absolutePath().toUtf8());
    // Takes the place of SQLite's own fold every 1,000 pages, which would run inside a commit.
    sqlite3_wal_hook(db, &ConnectionCore::committed, this);
}

int ConnectionCore::committed(void *core, sqlite3 *, const char *, int frames) {
    auto *self = static_cast<ConnectionCore *>(core);
    self->m_unsynced = true;
    self->m_logFrames = frames;
    return SQLITE_OK;
}

void ConnectionCore::report(std::function<void(std::exception_ptr)> done) {
    if (!m_syncer || (!m_unsynced && m_syncer->idle())) {
        done(nullptr);
        return;
    }
    m_syncer->push(std::exchange(m_unsynced, false), std::move(done));
    if (m_db && m_logFrames >= kLogFoldFrames) {
        m_logFrames = 0;
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

void ConnectionCore::close() {
    m_watches.clear();
    m_dirty.clear();
    m_closed = true;
    if (m_syncer)
        m_syncer->drain(); // every answer given before the file is left
    if (m_exec) {
        m_exec.reset();
    }
    if (m_db) {
        // Whoever takes the file next (a copy, a replacement, another program) finds it whole,
        // with nothing beside it. Refused while another connection has the file open: the log
        // then stays for SQLite to fold in at the next opening.
        if (inWriteAheadLog(m_db) && pragmaText(m_db, "PRAGMA journal_mode = DELETE") != "delete")
            logLine(lcDatabase, QStringLiteral("Database: the write-ahead log stays beside the file: ") +
                                    QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_syncer.reset();
}

void ConnectionCore::settleIdle() {
    if (m_db && inWriteAheadLog(m_db))
        sqlite3_exec(m_db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    if (m_db)
        sqlite3_db_release_memory(m_db);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void ConnectionCore::addWatch(quint64 id, WatchEntry entry) { m_watches.insert(id, std::move(entry)); }

void ConnectionCore::runEntry(quint64 id) {
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    // The entry's own copy: a re-run may mark further changes.
    const std::optional<TableChanges> since = std::exchange(it->since, TableChanges());
    m_exec->setChangesSinceLastRun(since ? &*since : nullptr);
    try {
        it->run(*m_exec);
        m_exec->setChangesSinceLastRun(nullptr);
    } catch (...) {
        m_exec->setChangesSinceLastRun(nullptr);
        const QString text = errorText(std::current_exception());
        auto failed = m_watches.value(id).failed;
        removeWatch(id); // a failing query ends its stream
        failed(text);
    }
}

void ConnectionCore::runWatch(quint64 id) {
    if (!m_watches.contains(id))
        return;
    try {
        executor();
    } catch (...) {
        const QString text = errorText(std::current_exception());
        auto failed = m_watches.value(id).failed;
        removeWatch(id);
        failed(text);
        return;
    }
    runEntry(id);
    afterJob();
}

void ConnectionCore::markChanged(const TableChanges &changes) {
    if (changes.isEmpty())
        return;
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        bool reads = false;
        for (auto c = changes.cbegin(); c != changes.cend(); ++c) {
            if (!it->tables.contains(c.key()))
                continue;
            reads = true;
            if (it->since)
                (*it->since)[c.key()].unite(c.value());
        }
        if (reads)
            m_dirty.insert(it.key());
    }
}

void ConnectionCore::afterJob() {
    if (!m_exec)
        return;
    markChanged(m_exec->takeCommittedChanges());
    // A request still queued runs this again when it is done.
    if (m_dirty.isEmpty() || m_queued.load(std::memory_order_acquire) > 0)
        return;
    // Watch queries only read, so this settles at once.
    while (!m_dirty.isEmpty()) {
        QList<quint64> ids(m_dirty.cbegin(), m_dirty.cend());
        m_dirty.clear();
        std::sort(ids.begin(), ids.end());
        m_exec->setSharingReads(true);
        for (quint64 id : std::as_const(ids))
            runEntry(id);
        m_exec->setSharingReads(false);
        markChanged(m_exec->takeCommittedChanges());
    }
}

sqlite3 *openSqliteFile(const QString &path, bool readOnly) {
    if (!readOnly && !path.isEmpty() && !path.startsWith(QLatin1Char(':')) && !QFileInfo::exists(path)) {
        // SQLite would create the file with the process umask; its journal takes the permissions
        // of the database file. An empty file is an empty database; one made meanwhile stays.
        QFile file(path);
        openPrivately(file, QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    sqlite3 *db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        if (db)
            sqlite3_close_v2(db);
        throw SqliteException(code, msg);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    return db;
}

ReadOnlyFile::ReadOnlyFile(const QString &path) : m_db(openSqliteFile(path, true)) {
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    m_executor = std::make_unique<SqlExecutor>(m_db);
}

ReadOnlyFile::~ReadOnlyFile() {
    m_executor.reset();
    sqlite3_close_v2(m_db);
}

SqlConnection::SqlConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen)
    : m_core(std::make_shared<ConnectionCore>(std::move(opener), std::move(onOpen))) {}

SqlConnection::~SqlConnection() {
    for (WatchBase *w : std::as_const(m_watches))
        w->m_conn = nullptr;
}

AppException SqlConnection::closedError() {
    return AppException(QStringLiteral("The database connection is closed"));
}

quint64 SqlConnection::registerWatch(WatchBase *w) {
    const quint64 id = m_nextId++;
    w->m_conn = this;
    w->m_id = id;
    m_watches.insert(id, w);
    return id;
}

void SqlConnection::unregisterWatch(quint64 id) {
    if (!m_watches.remove(id))
        return;
    // After the registration, also when that is still held. Nobody waits for it: a screen that
    // closes does not wake the worker, which drops the query before its next request.
    if (!m_closed)
        submit([core = m_core, id] { core->removeWatch(id); }, [](std::exception_ptr) {}, false, false);
}

void SqlConnection::submit(std::function<void()> job, std::function<void(std::exception_ptr)> reject, bool action,
                           bool wake) {
    if (m_holding) {
        m_held.push_back({std::move(job), std::move(reject), action, wake});
        return;
    }
    if (m_closed) {
        reject(std::make_exception_ptr(m_closedText ? AppException(*m_closedText) : closedError()));
        return;
    }
    post(std::move(job), wake);
}

void SqlConnection::hold() { m_holding = true; }

QFuture<void> SqlConnection::drain() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    post([core = m_core, promise] { core->report([promise](std::exception_ptr) { promise->finish(); }); });
    return future;
}

void SqlConnection::releaseHeld() {
    m_holding = false;
    std::vector<HeldRequest> held = std::exchange(m_held, {});
    for (HeldRequest &r : held)
        submit(std::move(r.job), std::move(r.reject), r.action, r.wake);
}

int SqlConnection::failHeld(const QString &text) {
    m_holding = false;
    m_closedText = text;
    std::vector<HeldRequest> held = std::exchange(m_held, {});
    const auto error = std::make_exception_ptr(AppException(text));
    int actions = 0;
    for (HeldRequest &r : held) {
        actions += r.action ? 1 : 0;
        r.reject(error);
    }
    return actions;
}

void SqlConnection::endAllWatches() {
    const auto watches = m_watches;
    m_watches.clear();
    for (WatchBase *w : watches) {
        w->m_conn = nullptr;
        w->end();
    }
}

QFuture<void> SqlConnection::close() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    if (m_closed) {
        promise->finish();
        return future;
    }
    m_closed = true;
    endAllWatches();
    post([core = m_core, promise] {
        core->close();
        promise->finish();
    });
    return future;
}

struct WorkerConnection::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false;                  // guarded by mutex
    bool parked = false;                    // guarded by mutex
    BriefSpin::Clock::time_point wokenAt{}; // guarded by mutex: when a parked worker was woken
    std::atomic<int> count{0};              // jobs.size(), read by a spinning worker
};

WorkerConnection::WorkerConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen)
    : SqlConnection(std::move(opener), std::move(onOpen)), m_queue(std::make_unique<Queue>()) {
    m_core->syncLogAside();
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->setObjectName(QStringLiteral("database"));
    m_thread->start();
    if (auto *events = QAbstractEventDispatcher::instance(thread()))
        connect(
            events, &QAbstractEventDispatcher::aboutToBlock, this, [this] { stayAwakeForAnswer(); },
            Qt::DirectConnection);
}

void WorkerConnection::stayAwakeForAnswer() {
    const quint64 seen = m_core->answered();
    if (seen == m_awaited)
        return;
    const auto now = BriefSpin::Clock::now();
    // Bounded from the request, not from each sleep of the loop: a long request costs one
    // short spin.
    const auto deadline = m_askedAt + kWindowStaysAwake;
    if (now >= deadline || !BriefSpin::worthIt(now) || m_core->workingCpu() == sched_getcpu())
        return;
    BriefSpin::until([&] { return m_core->answered() != seen; }, deadline);
}

WorkerConnection::~WorkerConnection() {
    // The connection is closed on its own thread, after every request already made.
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->jobs.push_back([core = m_core] { core->close(); });
        m_queue->stopping = true;
    }
    m_queue->wake.notify_one();
    m_thread->wait();
}

void WorkerConnection::serve() {
    Queue &q = *m_queue;
    std::unique_lock lock(q.mutex);
    // The reads of a screen come in bursts (an unlock, a tab, a write's re-runs); what they
    // cached is handed back a while after the last of a burst.
    bool cached = false;
    // Right after a request the next one often follows (a screen asks for several, the window
    // asks again once it has shown an answer): on a machine where waking costs more than a short
    // read, the worker stays awake for it a little while. Now and then it parks at once, to see
    // whether wakes are still slow.
    bool mayStayAwake = false;
    unsigned stays = 0;
    const auto woken = [&q] { return !q.jobs.empty() || q.stopping; };
    for (;;) {
        if (q.jobs.empty()) {
            if (q.stopping)
                return;
            if (mayStayAwake && ++stays % 32 != 0 && BriefSpin::worthIt() && m_core->askingCpu() != sched_getcpu()) {
                mayStayAwake = false;
                lock.unlock();
                BriefSpin::until([&q] { return q.count.load(std::memory_order_acquire) > 0; },
                                 BriefSpin::Clock::now() + kWorkerStaysAwake);
                lock.lock();
                continue;
            }
            mayStayAwake = false;
            q.parked = true;
            q.wokenAt = {};
            if (!cached) {
                q.wake.wait(lock, woken);
            } else if (!q.wake.wait_for(lock, kIdleRelease, woken)) {
                cached = false;
                q.parked = false;
                lock.unlock();
                m_core->settleIdle();
                lock.lock();
            }
            q.parked = false;
            if (q.wokenAt != BriefSpin::Clock::time_point{})
                BriefSpin::noteWake(BriefSpin::Clock::now() - q.wokenAt);
            continue;
        }
        std::function<void()> job = std::move(q.jobs.front());
        q.jobs.pop_front();
        q.count.store(int(q.jobs.size()), std::memory_order_relaxed);
        lock.unlock();
        m_core->noteWorkingCpu();
        job();
        job = nullptr; // what the request held is freed outside the lock
        lock.lock();
        cached = true;
        mayStayAwake = true;
    }
}

void SqlConnection::post(std::function<void()> job, bool wake) {
    m_core->requestPosted();
    if (wake) {
        ++m_awaited;
        m_askedAt = std::chrono::steady_clock::now();
        m_core->noteAskingCpu();
    }
    dispatch(
        [core = m_core, job = std::move(job), wake] {
            core->requestStarted();
            job();
            // A job that wrote nothing may still be the last one that the re-runs wait for.
            core->afterJob();
            if (wake)
                core->answerGiven();
        },
        wake);
}

void ConnectionCore::noteWorkingCpu() { m_workingCpu.store(sched_getcpu(), std::memory_order_relaxed); }
void ConnectionCore::noteAskingCpu() { m_askingCpu.store(sched_getcpu(), std::memory_order_relaxed); }

void WorkerConnection::dispatch(std::function<void()> job, bool wake) {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->jobs.push_back(std::move(job));
        m_queue->count.store(int(m_queue->jobs.size()), std::memory_order_release);
        if (wake && m_queue->parked && m_queue->wokenAt == BriefSpin::Clock::time_point{})
            m_queue->wokenAt = BriefSpin::Clock::now();
    }
    // Waking a sleeping thread costs the caller tens of microseconds on some machines.
    if (wake)
        m_queue->wake.notify_one();
}

DirectConnection::DirectConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen)
    : SqlConnection(std::move(opener), std::move(onOpen)) {}

DirectConnection::~DirectConnection() { m_core->close(); }

} // namespace tz::db
