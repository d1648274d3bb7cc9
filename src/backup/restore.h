#pragma once

#include "backup/replacementguard.h"

#include "core/clock.h"
#include "core/delay.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "database/databasemanager.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace tz::backup {

inline const QString kRestoredText = QStringLiteral("Данные успешно восстановлены");
inline const QString kRestoreCancelledText = QStringLiteral("Восстановление отменено, данные не изменены");

// Lets whoever started a restore call it off until the swap begins (the insurance copy and the
// replacement file are made, the database is about to be swapped): after that it completes.
class RestoreCancel {
public:
    // True when the restore will end with nothing changed (it throws RestoreCancelled); false
    // once the swap has begun.
    bool cancel() {
        if (m_swapBegun)
            return false;
        m_cancelled = true;
        return true;
    }
    bool isCancelled() const { return m_cancelled; }
    bool swapBegun() const { return m_swapBegun; }
    // The restore's point of no return: false when it was cancelled first.
    bool beginSwap() {
        m_swapBegun = !m_cancelled;
        return m_swapBegun;
    }

private:
    bool m_cancelled = false;
    bool m_swapBegun = false;
};

// What a cancelled restore throws.
class RestoreCancelled : public Error {
public:
    RestoreCancelled() : Error(kRestoreCancelledText) {}
};

// What a restore or an import works with. What follows it belongs to the sync, which this
// library stays below: the screen (or its installer) hands it in.
struct RestoreServices {
    std::shared_ptr<db::DatabaseManager> databases;
    std::shared_ptr<ReplacementGuard> guard;
    std::shared_ptr<Delay> delay; // the pause after the reload
    std::shared_ptr<FileSystem> files = realFileSystem();
    NowSource now = systemNow; // dates the insurance copy
    // Awaited while the guard is held, right before the swap: the next run is to make the
    // chosen data the data of every computer. Its failure fails the restore with nothing changed.
    std::function<QCoro::Task<void>()> markRestored;
    // Awaited when the swap did not happen after the mark was made.
    std::function<QCoro::Task<void>()> unmarkRestored;
    // Started once the guard is free, not awaited.
    std::function<void()> startSync;
    // Stops a sync run that holds the guard (it then ends in error and lets the guard go).
    std::function<void()> stopSync;
};

// Puts a backup or an imported database file in place of the working database: stops a sync
// run that holds the guard, takes the guard before it checks or touches anything (a sync run may
// be working on the replacement file), checks a copy of the file of its own (copyOutsideFile,
// takeInOutsideFile: a file in WAL mode becomes one file), then, while new
// requests to the database wait, makes the insurance copy ("BEFORE_RESTORE") and the replacement
// file, marks the restore and reloads expecting the file; waits 200 ms, touches the new
// database, releases the guard and starts the sync. Throws on failure; the database is then as the reload
// left it, and a replacement file that this call made and that was not moved in is removed (no
// other). Called off through `cancel` before the swap began, it throws RestoreCancelled with
// nothing changed (an insurance copy it made goes too).
QCoro::Task<void> restoreDatabase(QString file, RestoreServices services, std::shared_ptr<RestoreCancel> cancel = {});

} // namespace tz::backup
