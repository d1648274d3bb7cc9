#pragma once

#include "core/delay.h"
#include "core/filesystem.h"
#include "database/datafolder.h"
#include "database/practicedatabase.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

namespace tz::db {

// A new handle whose worker places and opens the database file at its first request
// (openDatabaseFile), then creates or upgrades the schema.
std::shared_ptr<PracticeDatabase> openDatabaseConnection(std::shared_ptr<FileSystem> fs = realFileSystem(),
                                                         NowSource clock = systemNow);

// What a reload expects to find beside the working file.
enum class ReloadMode {
    // The working file opened again. A replacement file (".tmp") found beside it is nobody's
    // request (left by an interrupted run, say): it stays where it is and is never swapped in.
    reopen,
    // A caller put the replacement file in place: without it the reload fails and changes nothing.
    expectReplacement,
};

// Owns the practice database for the whole run and replaces it with a new file on request.
class DatabaseManager : public QObject {
    Q_OBJECT
public:
    // Work on a newly opened handle that must be done before anything else sees its data (secrets
    // that a file from elsewhere may hold in the clear). Never throws: a failure is logged.
    using OpenHook = std::function<QCoro::Task<void>(std::shared_ptr<PracticeDatabase>)>;
    // Work of the caller between the sealing of the old handle and the check of the replacement
    // file (an insurance copy, putting the replacement file in place). A failure ends the reload
    // with nothing changed. It must not use the old handle: its requests wait for the reload.
    using PrepareStep = std::function<QCoro::Task<void>()>;

    // A request made to the handle a reload replaced, and held meanwhile, fails with this.
    static const QString replacedText;
    // What the one bar about a replacement adds when `count` requests made meanwhile failed.
    static QString refusedActionsText(int count);

    explicit DatabaseManager(QObject *parent = nullptr);
    // clock: the clock of every handle it makes.
    DatabaseManager(std::shared_ptr<FileSystem> fs, std::shared_ptr<Delay> delay, NowSource clock = systemNow,
                    QObject *parent = nullptr);
    ~DatabaseManager() override;

    // The current handle; unopened until its first query. Re-read it after changed().
    std::shared_ptr<PracticeDatabase> database() const { return m_database; }

    // Runs on every handle from now on: on the new one of a reload before it becomes current, on
    // the first one before settledDatabase() gives it or a copy of it is made (the snapshots of
    // backups and uploads wait for it). The program's managers come from makeDatabaseManager
    // (security/credentials.h), which adds the plain-PIN hook first.
    void addOpenHook(OpenHook hook);

    // Replaces the handle. From its start, requests to the old handle wait; the old handle's
    // requests already under way run first. Then: `prepare`, the check of the replacement file,
    // aboutToReplace when a file is swapped in, the close, a safety copy of the working file,
    // the swap, and a new handle, verified and prepared by the open hooks, made current. The
    // requests that waited run on the old handle when the reload stops before the close (a
    // refused or missing replacement file, a failed `prepare`: nothing changed), and fail with
    // replacedText otherwise, so that none is reported done on a file that is then replaced. On
    // a failure after the close the safety copy is put back, a new handle is installed anyway
    // and the error is raised. Reloads run one after another.
    QCoro::Task<void> reloadDatabase(ReloadMode mode = ReloadMode::reopen, PrepareStep prepare = {});

    bool isReloading() const { return !m_lastReload.isFinished(); }
    // The current handle once no reload runs and the open hooks are done on it.
    QCoro::Task<std::shared_ptr<PracticeDatabase>> settledDatabase();

    // The requests made while reloads ran that failed with replacedText since the last call
    // (actions asked for and not done; their screens may be gone). A reload that fails after the
    // close says so in its own error instead.
    int takeRefusedRequests() { return std::exchange(m_refused, 0); }
    // Tells the window, in one message, that the data was replaced (the text of the caller that
    // replaced it), with the requests that the replacement refused (takeRefusedRequests).
    void announceReplacement(const QString &text) { emit replacementAnnounced(text, takeRefusedRequests()); }

signals:
    // A replacement file is about to take the working file's place: the row ids of the old
    // data mean nothing afterwards.
    void aboutToReplace();
    // The database handle has been replaced.
    void changed();
    void replacementAnnounced(const QString &text, int refusedRequests);

private:
    QCoro::Task<void> reloadOnce(ReloadMode mode, PrepareStep prepare);
    QCoro::Task<void> replaceWithTemporary(DatabaseFiles files);
    QCoro::Task<void> rollback(DatabaseFiles files, bool safetyCopyMade, std::shared_ptr<PracticeDatabase> opened,
                               std::exception_ptr failure);
    // A new unopened handle whose copies wait for its open hooks.
    std::shared_ptr<PracticeDatabase> newHandle();
    // Makes the handle current and notifies, in one step.
    void install(std::shared_ptr<PracticeDatabase> handle);
    // The open hooks on the handle, started at the first call for it.
    QFuture<void> prepareHandle(const std::shared_ptr<PracticeDatabase> &handle);

    std::shared_ptr<FileSystem> m_fs;
    std::shared_ptr<Delay> m_delay;
    NowSource m_clock;
    std::shared_ptr<PracticeDatabase> m_database;
    QFuture<void> m_lastReload;
    QList<OpenHook> m_openHooks;
    struct Preparation {
        std::weak_ptr<PracticeDatabase> handle;
        QFuture<void> done;
    };
    QList<Preparation> m_preparations;
    int m_refused = 0;
};

} // namespace tz::db
