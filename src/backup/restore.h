#pragma once

#include "replacementguard.h"

#include "database/databasemanager.h"
#include "database/delay.h"
#include "database/filesystem.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace tz::backup {

inline const QString kRestoredText = QStringLiteral("Данные успешно восстановлены");

// What a restore or an import works with. What follows it belongs to the sync, which this
// library stays below: the screen (or its installer) hands it in.
struct RestoreServices {
    std::shared_ptr<db::DatabaseManager> databases;
    std::shared_ptr<ReplacementGuard> guard;
    std::shared_ptr<db::Delay> delay; // the pause after the reload
    std::shared_ptr<db::FileSystem> files = db::realFileSystem();
    // Awaited while the guard is still held, once the chosen data is in place: the next run is
    // to make it the data of every computer. Its failure fails the restore.
    std::function<QCoro::Task<void>()> markRestored;
    // Started once the guard is free, not awaited.
    std::function<void()> startSync;
};

// Puts a backup or an imported database file in place of the working database: takes the guard
// before it checks or touches anything (a sync run may be working on the replacement file),
// checks the file (verifyReplacementFile), then, while new requests to the database wait, makes
// the insurance copy ("BEFORE_RESTORE") and the replacement file, and reloads expecting it;
// waits 200 ms, touches the new database, marks the restore, releases the guard and starts the
// sync. Throws on failure; the database is then as the reload left it, and a replacement file
// that this call made and that was not moved in is removed (no other).
QCoro::Task<void> restoreDatabase(QString file, RestoreServices services);

} // namespace tz::backup
