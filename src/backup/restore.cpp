#include "backup/restore.h"

#include "backup/backuplist.h"
#include "backup/backups.h"

#include "core/errors.h"
#include "core/logging.h"
#include "database/datafolder.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tz::backup {

using namespace std::chrono_literals;

namespace {

void throwIfCancelled(const std::shared_ptr<RestoreCancel> &cancel) {
    if (cancel && cancel->isCancelled())
        throw RestoreCancelled();
}

// Runs while the old handle is sealed, so that the insurance copy (of the file: the handle's
// requests wait) holds every change that was reported saved. The swap begins when it ends; a
// cancel before that leaves nothing of this restore behind.
QCoro::Task<void> prepareReplacement(QString file, QString temporary, std::shared_ptr<FileSystem> fs,
                                     std::shared_ptr<bool> made, std::shared_ptr<RestoreCancel> cancel,
                                     std::function<QCoro::Task<void>()> mark, std::shared_ptr<bool> marked,
                                     NowSource now) {
    throwIfCancelled(cancel);
    auto backingUp = createRollingBackup(nullptr, kBeforeRestoreLabel, now);
    const BackupResult insurance = co_await backingUp;
    if (!insurance.made)
        throw AppException(QStringLiteral("не удалось сделать страховочную копию текущих данных, база не изменена"));
    try {
        throwIfCancelled(cancel);
        QFuture<void> copying = runFileWork([fs, file, temporary] { copyFileSafely(*fs, file, temporary); });
        co_await copying;
        *made = true;
        throwIfCancelled(cancel);
        // Marked before the swap: a restore the next run could not impose would be merged away.
        if (mark) {
            auto marking = mark();
            co_await marking;
            *marked = true;
        }
        if (cancel && !cancel->beginSwap())
            throw RestoreCancelled();
    } catch (const RestoreCancelled &) {
        // A restore that did not happen leaves no insurance copy of its own.
        QFile::remove(insurance.path);
        throw;
    }
}

} // namespace

QCoro::Task<void> restoreDatabase(QString file, RestoreServices services, std::shared_ptr<RestoreCancel> cancel) {
    // A run under way would hold the restore up for as long as its transfers last: it is stopped.
    if (services.guard->isHeld() && services.stopSync)
        services.stopSync();
    auto acquiring = services.guard->acquire();
    ReplacementGuard::Lease lease = co_await acquiring;

    const auto made = std::make_shared<bool>(false);
    const auto marked = std::make_shared<bool>(false);
    bool replaced = false;
    QString temporary, checked;
    std::exception_ptr failure;
    try {
        throwIfCancelled(cancel);
        const QString dataFolder = db::getAppDirectory();
        temporary = db::DatabaseFiles::in(dataFolder).temporary;
        // The checks run on a copy of the program's own: the chosen file is only read, and what
        // is checked is exactly what takes the database's place.
        checked = QDir(dataFolder)
                      .filePath(QStringLiteral(".restore-") + QUuid::createUuid().toString(QUuid::Id128) +
                                kPartialCopySuffix);
        const QString shownName = QFileInfo(file).fileName();
        QFuture<void> checking = runFileWork([file, checked, shownName] {
            copyOutsideFile(file, checked);
            takeInOutsideFile(checked, shownName);
        });
        co_await checking;
        throwIfCancelled(cancel);
        const std::shared_ptr<FileSystem> fs = services.files;
        const std::function<QCoro::Task<void>()> mark = services.markRestored;
        auto reloading =
            services.databases->reloadDatabase(db::ReloadMode::expectReplacement, [checked, temporary, fs, made, cancel,
                                                                                   mark, marked, now = services.now] {
                return prepareReplacement(checked, temporary, fs, made, cancel, mark, marked, now);
            });
        co_await reloading;
        replaced = true;
        auto pausing = services.delay->wait(200ms);
        co_await pausing;
        QFuture<void> touching = services.databases->database()->touch();
        co_await touching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!checked.isEmpty())
        removeOutsideCopy(checked);
    if (failure) {
        logLine(lcSync, (cancel && cancel->isCancelled() && !cancel->swapBegun() ? QStringLiteral("Restore: ")
                                                                                 : QStringLiteral("Restore Error: ")) +
                            errorText(failure));
        // Only the copy this restore made, when the reload did not take it.
        try {
            if (*made && services.files->exists(temporary))
                services.files->remove(temporary);
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Restore: the replacement file could not be removed: ") + errorText(e));
        }
        if (*marked && !replaced && services.unmarkRestored) {
            try {
                auto unmarking = services.unmarkRestored();
                co_await unmarking;
            } catch (const std::exception &e) {
                logLine(lcSync, QStringLiteral("Restore: the mark of the restore could not be dropped: ") + errorText(e));
            }
        }
        lease.release();
        std::rethrow_exception(failure);
    }
    lease.release();
    if (services.startSync)
        services.startSync();
}

} // namespace tz::backup
