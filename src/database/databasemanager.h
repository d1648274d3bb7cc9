#pragma once

#include "datafolder.h"
#include "delay.h"
#include "filesystem.h"
#include "practicedatabase.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <memory>

namespace tz::db {

// A new handle whose worker places and opens the database file at its first request
// (openDatabaseFile), then creates or upgrades the schema.
std::shared_ptr<PracticeDatabase> openDatabaseConnection(std::shared_ptr<FileSystem> fs = realFileSystem());

// Owns the practice database for the whole run and replaces it with a new file on request.
class DatabaseManager : public QObject {
    Q_OBJECT
public:
    explicit DatabaseManager(QObject *parent = nullptr);
    DatabaseManager(std::shared_ptr<FileSystem> fs, std::shared_ptr<Delay> delay, QObject *parent = nullptr);
    ~DatabaseManager() override;

    // The current handle; unopened until its first query. Re-read it after changed().
    std::shared_ptr<PracticeDatabase> database() const { return m_database; }

    // Swaps in the replacement file (".tmp") when there is one, with a safety copy of the
    // working file, and installs a new verified handle. On failure the safety copy is put back,
    // a new handle is installed anyway and the error is raised. A reload started while another
    // runs waits for it.
    QCoro::Task<void> reloadDatabase();

signals:
    // The database handle has been replaced.
    void changed();

private:
    QCoro::Task<void> reloadOnce();
    QCoro::Task<void> replaceWithTemporary(DatabaseFiles files);
    QCoro::Task<void> rollback(DatabaseFiles files, bool safetyCopyMade, std::shared_ptr<PracticeDatabase> opened,
                               std::exception_ptr failure);
    // Makes the handle current and notifies, in one step.
    void install(std::shared_ptr<PracticeDatabase> handle);

    std::shared_ptr<FileSystem> m_fs;
    std::shared_ptr<Delay> m_delay;
    std::shared_ptr<PracticeDatabase> m_database;
    QFuture<void> m_lastReload;
};

} // namespace tz::db
