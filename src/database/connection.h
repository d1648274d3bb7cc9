#pragma once

#include "database/executor.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tz::db {

class SqlConnection;

// A watched query as seen by its owner: delivers its result when started and again after every
// committed write to a table it reads. Owned by the screen that uses it (QObject parent).
class WatchBase : public QObject {
    Q_OBJECT
public:
    ~WatchBase() override;

    bool hasDelivered() const { return m_deliveries > 0; }
    int deliveries() const { return m_deliveries; }
    bool isEnded() const { return m_ended; }
    const QString &errorText() const { return m_error; }

    // Ends the stream from the owner's side (the query stops re-running).
    void cancel();

signals:
    void delivered();
    void failed(const QString &errorText);
    void ended();

protected:
    explicit WatchBase(QObject *parent) : QObject(parent) {}
    void markDelivered() {
        ++m_deliveries;
        emit delivered();
    }

public:
    // Feeding from a combinator or from the connection.
    void fail(const QString &text);
    void end();

private:
    friend class SqlConnection;
    QPointer<SqlConnection> m_conn;
    quint64 m_id = 0;
    int m_deliveries = 0;
    bool m_ended = false;
    QString m_error;
};

template <class T>
class Watch : public WatchBase {
public:
    explicit Watch(QObject *parent = nullptr) : WatchBase(parent) {}

    // The latest result; only meaningful once hasDelivered().
    const T &value() const { return *m_value; }
    const std::optional<T> &latest() const { return m_value; }

    // Calls f with every delivery (connected to delivered()).
    void onData(std::function<void(const T &)> f) {
        connect(this, &WatchBase::delivered, this, [this, f = std::move(f)] { f(*m_value); });
    }
    // Hands the latest result over to its one reader: no copy stays here to be shared (a list
    // the reader then changes is not copied). value() is empty until the next delivery.
    T take() {
        T out = std::move(*m_value);
        m_value.reset();
        return out;
    }

    void deliver(T value) {
        if (isEnded())
            return;
        m_value = std::move(value);
        markDelivered();
    }

private:
    std::optional<T> m_value;
};

// The state that lives on the connection's thread: the sqlite3 handle, the executor, the
// registered watched queries.
class ConnectionCore {
public:
    using Opener = std::function<sqlite3 *()>;
    using OnOpen = std::function<void(SqlExecutor &)>;

    ConnectionCore(Opener opener, OnOpen onOpen);
    ~ConnectionCore();

    // Opens at the first request; a failed opening is tried again by the next request.
    SqlExecutor &executor();
    bool isOpen() const { return m_db != nullptr; }
    bool isClosed() const { return m_closed; }
    // A file in write-ahead-log mode is left as one file again, the log folded in.
    void close();
    // The log of a write-ahead-log file is synced beside the connection's thread instead of
    // inside each commit, so that a commit's re-runs reach the window while its sync is under way.
    // Set before the first request.
    void syncLogAside() { m_syncAside = true; }
    // Hands a finished request's answer over once every commit made before it is on the disk
    // (at once when none waits for its sync); answers keep the order of their requests. The
    // argument is the sync's failure, or null.
    void report(std::function<void(std::exception_ptr)> done);
    // For a connection that has been idle a while: folds the write-ahead log into the file (so
    // the file alone holds every commit), hands SQLite's page cache back and the allocator's
    // free pages to the system (the next read fills the cache again).
    void settleIdle();

    struct WatchEntry {
        QSet<QString> tables;
        std::function<void(SqlExecutor &)> run; // runs the query and posts its result
        std::function<void(const QString &)> failed;
        std::optional<TableChanges> since; // what changed since the last run; none before the first
    };
    void addWatch(quint64 id, WatchEntry entry);
    void removeWatch(quint64 id) {
        m_watches.remove(id);
        m_dirty.remove(id);
    }
    void runWatch(quint64 id);
    // Marks the watched queries over the tables that committed writes touched, and re-runs the
    // marked ones once no further request waits in the queue: a burst of writes re-runs each
    // watched query once, after the last of them.
    void afterJob();

    // Requests posted and not started yet (counted on the posting thread, so that a request on
    // its way is never missed).
    void requestPosted() { m_queued.fetch_add(1, std::memory_order_release); }
    void requestStarted() { m_queued.fetch_sub(1, std::memory_order_acq_rel); }

    // Requests someone waits for that have been answered (their result reported or posted).
    quint64 answered() const { return m_answered.load(std::memory_order_acquire); }
    void answerGiven() { m_answered.fetch_add(1, std::memory_order_release); }
    // The cores the connection's thread last ran a request on, and its caller last asked from:
    // two threads on one core would only take turns, so neither stays awake for the other.
    int workingCpu() const { return m_workingCpu.load(std::memory_order_relaxed); }
    int askingCpu() const { return m_askingCpu.load(std::memory_order_relaxed); }
    void noteWorkingCpu();
    void noteAskingCpu();

private:
    class LogSyncer;
    void markChanged(const TableChanges &changes);
    void runEntry(quint64 id);
    void startSyncingAside(sqlite3 *db);
    static int committed(void *core, sqlite3 *db, const char *schema, int frames);

    Opener m_opener;
    OnOpen m_onOpen;
    sqlite3 *m_db = nullptr;
    std::unique_ptr<SqlExecutor> m_exec;
    bool m_closed = false;
    QHash<quint64, WatchEntry> m_watches;
    QSet<quint64> m_dirty; // watched queries to re-run
    std::atomic<int> m_queued{0};
    std::atomic<quint64> m_answered{0};
    std::atomic<int> m_workingCpu{-1};
    std::atomic<int> m_askingCpu{-1};
    bool m_syncAside = false;
    std::unique_ptr<LogSyncer> m_syncer; // while the file keeps a log synced aside
    bool m_unsynced = false;             // a commit since the last sync was asked for
    int m_logFrames = 0;                 // in the log after the last commit
};

// Opens a database file with SQLite (creating it when missing); throws SqliteException.
sqlite3 *openSqliteFile(const QString &path, bool readOnly = false);

// A read-only connection of its own to a database file, on the calling thread, for a file from
// elsewhere or one read beside its working connection: nothing the file holds may change how it
// behaves (defensive, schema not trusted). Throws SqliteException when it cannot be opened.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
    SqlExecutor &executor() { return *m_executor; }

private:
    sqlite3 *m_db;
    std::unique_ptr<SqlExecutor> m_executor;
};

// A database connection. Requests run in order on the connection's thread and come back as
// futures; errors arrive as exceptions. Lives on the window thread.
class SqlConnection : public QObject {
    Q_OBJECT
public:
    ~SqlConnection() override;

    template <class F>
    auto run(F f) -> QFuture<std::invoke_result_t<F, SqlExecutor &>> {
        using R = std::invoke_result_t<F, SqlExecutor &>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        submit(
            [core = m_core, promise, f = std::move(f)]() mutable {
                // The result is reported right before the end, after the re-runs a write causes:
                // a result reported on its own wakes whoever waits once more.
                std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
                std::exception_ptr error;
                try {
                    if (core->isClosed())
                        throw closedError();
                    SqlExecutor &ex = core->executor();
                    if constexpr (std::is_void_v<R>)
                        f(ex);
                    else
                        result.emplace(f(ex));
                } catch (...) {
                    error = std::current_exception();
                }
                core->afterJob();
                // A write's answer waits for its log's sync (ConnectionCore::report).
                core->report([promise, error, result = std::make_shared<decltype(result)>(std::move(result))](
                                 std::exception_ptr unsynced) {
                    if (error || unsynced)
                        promise->setException(error ? error : unsynced);
                    else if constexpr (!std::is_void_v<R>)
                        promise->addResult(std::move(**result));
                    promise->finish();
                });
            },
            [promise](std::exception_ptr error) {
                promise->setException(error);
                promise->finish();
            },
            true);
        return future;
    }

    template <class F>
    auto transaction(F f) -> QFuture<std::invoke_result_t<F, SqlExecutor &>> {
        return run([f = std::move(f)](SqlExecutor &ex) mutable { return ex.transaction(f); });
    }

    // Starts a watched query over the given tables.
    template <class T>
    Watch<T> *watch(const QSet<QString> &tables, std::function<T(SqlExecutor &)> query, QObject *parent) {
        auto *w = new Watch<T>(parent);
        const quint64 id = registerWatch(w);
        if (m_closed) {
            QMetaObject::invokeMethod(w, [w] { w->end(); }, Qt::QueuedConnection);
            return w;
        }
        SqlConnection *self = this; // outlives its worker: the worker is joined first
        // The latest result waits here until the window thread takes it: results that come
        // faster than the window takes them are merged into one delivery.
        struct Latest {
            std::mutex mutex;
            std::optional<T> value;
        };
        auto latest = std::make_shared<Latest>();
        ConnectionCore::WatchEntry entry;
        entry.tables = tables;
        entry.run = [self, id, query, latest](SqlExecutor &ex) {
            std::optional<T> value(query(ex));
            bool posted;
            {
                std::lock_guard lock(latest->mutex);
                posted = latest->value.has_value();
                latest->value.swap(value);
            }
            value.reset(); // a result nobody took, dropped outside the lock
            if (posted)
                return;
            QMetaObject::invokeMethod(self, [conn = self, id, latest] {
                std::optional<T> taken;
                {
                    std::lock_guard lock(latest->mutex);
                    taken.swap(latest->value);
                }
                if (!taken)
                    return;
                if (auto *w = conn->findWatch(id))
                    static_cast<Watch<T> *>(w)->deliver(std::move(*taken));
            }, Qt::QueuedConnection);
        };
        entry.failed = [self, id](const QString &text) {
            SqlConnection *conn = self;
            if (!conn)
                return;
            QMetaObject::invokeMethod(conn, [conn, id, text] {
                if (auto *w = conn->findWatch(id))
                    w->fail(text);
            }, Qt::QueuedConnection);
        };
        submit(
            [core = m_core, id, entry = std::move(entry)]() mutable {
                if (core->isClosed())
                    return;
                core->addWatch(id, std::move(entry));
                core->runWatch(id);
            },
            [self, id](std::exception_ptr) {
                if (auto *held = self->findWatch(id))
                    held->end();
            });
        return w;
    }

    template <class T>
    Watch<T> *watch(const Select &q, std::function<T(const QList<SqlRow> &)> map, QObject *parent) {
        return watch<T>(q.tables(), [q, map](SqlExecutor &ex) { return map(ex.select(q)); }, parent);
    }

    // Closes the connection after the requests already made; ends every watched query.
    QFuture<void> close();
    bool isClosed() const { return m_closed; }

    // Holding, while the database is being replaced: every request made from now on (reads,
    // writes, watched queries) waits on this side, in order, until releaseHeld() sends it on or
    // failHeld() fails it. Requests made before run as usual; drain() completes after them.
    void hold();
    bool isHolding() const { return m_holding; }
    QFuture<void> drain();
    void releaseHeld();
    // Fails every held request with `text` (watched queries end), and every later one too once
    // the connection is closed. Gives the number of held one-shot requests (reads and writes,
    // not watched queries) that failed: actions that were asked for and not done.
    int failHeld(const QString &text);
    int heldCount() const { return int(m_held.size()); }

    static AppException closedError();

protected:
    SqlConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen);
    // Queues a job on the connection's thread (counted, see ConnectionCore::afterJob). A job
    // that nobody waits for is queued without waking the worker (`wake` false): it runs before
    // the next request, in order.
    void post(std::function<void()> job, bool wake = true);
    // Posts the job, or keeps it while holding; reject fails its request instead of running it
    // (held requests that fail, requests on a closed connection). `action`: a one-shot request
    // of a caller, not the plumbing of a watched query.
    void submit(std::function<void()> job, std::function<void(std::exception_ptr)> reject, bool action = false,
                bool wake = true);
    virtual void dispatch(std::function<void()> job, bool wake) = 0;
    std::shared_ptr<ConnectionCore> m_core;
    // Requests posted that someone waits for (compared with ConnectionCore::answered()), and
    // when the last of them was posted.
    quint64 m_awaited = 0;
    std::chrono::steady_clock::time_point m_askedAt{};

private:
    friend class WatchBase;
    quint64 registerWatch(WatchBase *w);
    void unregisterWatch(quint64 id);
    WatchBase *findWatch(quint64 id) const { return m_watches.value(id); }
    void endAllWatches();

    struct HeldRequest {
        std::function<void()> job;
        std::function<void(std::exception_ptr)> reject;
        bool action = false;
        bool wake = true;
    };
    bool m_closed = false;
    bool m_holding = false;
    std::vector<HeldRequest> m_held;
    std::optional<QString> m_closedText; // why later requests fail, when not the plain close
    quint64 m_nextId = 1;
    QHash<quint64, WatchBase *> m_watches;
};

// The connection of the practice database: one worker thread serves it for the whole life of
// the handle. The opener runs on that thread at the first request. The worker waits on a queue
// of its own rather than an event loop: a request costs one wake-up, nothing more.
class WorkerConnection : public SqlConnection {
    Q_OBJECT
public:
    WorkerConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen);
    ~WorkerConnection() override;

protected:
    void dispatch(std::function<void()> job, bool wake) override;

private:
    struct Queue;
    void serve();
    // Called when the window's event loop is about to sleep: while an answer it waits for is
    // being worked on, where waking is slow, the window stays awake a short while for it.
    void stayAwakeForAnswer();

    std::unique_ptr<Queue> m_queue; // the requests waiting for the worker
    std::unique_ptr<QThread> m_thread;
};

// A connection that runs every request at once on the calling thread (used to open a second
// database file directly). Futures are finished when returned.
class DirectConnection : public SqlConnection {
    Q_OBJECT
public:
    DirectConnection(ConnectionCore::Opener opener, ConnectionCore::OnOpen onOpen);
    ~DirectConnection() override;

protected:
    void dispatch(std::function<void()> job, bool) override { job(); }
};

} // namespace tz::db
