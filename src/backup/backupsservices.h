#pragma once

#include "backup/backups.h"
#include "backup/restore.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace tz::backup {

// The three calls of the backups screen into the local copies. The sync, which sits above this
// part, serves them (so that its status follows each change); the shell hands them over.
struct BackupCalls {
    // The paths of the local copies.
    std::function<QCoro::Task<QStringList>()> list;
    // True when the copy was deleted.
    std::function<QCoro::Task<bool>(QString path)> remove;
    // A copy of the working database, with its label.
    std::function<QCoro::Task<BackupResult>(std::optional<QString> label)> create;
};

// What the backups screen works with; the shell registers it (shell::installBackupServices).
struct BackupsServices {
    BackupCalls backups;
    std::shared_ptr<db::DatabaseManager> databases;
    // The restores and imports, with what follows them in the sync.
    RestoreServices restore;
    // What the screen counts the days of the copies from, and dates the rescue copy with.
    NowSource now = systemNow;
};

} // namespace tz::backup
