// The database step of a sync run: what the one database file needs, and doing it.

#include "sync/databasestep.h"

#include "sync/databasedecision.h"
#include "sync/databasemerge.h"
#include "sync/manifestpublishing.h"
#include "sync/syncbase.h"

#include "backup/backuplist.h"
#include "backup/backups.h"
#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/clientrepository.h"
#include "database/datafolder.h"
#include "database/snapshot.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>

namespace tz::sync {

namespace {

// Nothing but the rows a new database is created with (categories, working hours, the profile
// and the system clients).
bool onlySeeds(db::SqlExecutor &ex) {
    const QList<db::SqlRow> rows =
        ex.select(QStringLiteral("SELECT (SELECT COUNT(*) FROM clients WHERE full_name NOT IN (?, ?)) + "
                                 "(SELECT COUNT(*) FROM sessions) + (SELECT COUNT(*) FROM images) + "
                                 "(SELECT COUNT(*) FROM schedule_exceptions)"),
                  {db::SqlValue(db::ClientRepository::expressClientName),
                   db::SqlValue(db::ClientRepository::systemEventClientName)});
    return rows.value(0).at(0).intValue() == 0;
}

QCoro::Task<bool> holdsOnlySeeds(std::shared_ptr<db::PracticeDatabase> database) {
    if (!database)
        co_return false;
    QFuture<bool> reading = database->run([](db::SqlExecutor &ex) { return onlySeeds(ex); });
    const bool seedsOnly = co_await reading;
    co_return seedsOnly;
}

// The same of the working file itself, read beside its connection while that one takes no
// requests; a missing file holds nothing.
QCoro::Task<bool> fileHoldsOnlySeeds(QString path) {
    auto seedsOnly = std::make_shared<bool>(true);
    QFuture<void> reading = runFileWork([path, seedsOnly] {
        if (QFileInfo::exists(path)) {
            db::ReadOnlyFile file(path);
            *seedsOnly = onlySeeds(file.executor());
        }
    });
    co_await reading;
    co_return *seedsOnly;
}

// How a check names the cloud's database file.
const QString kCloudDatabaseShown = QStringLiteral("sand_therapy.db из облака");

// A check's text names the file (or the run's hidden copy); the user knows it as the database
// from the cloud.
QString asCloudDatabase(QString text, const QString &hiddenName) {
    text.replace(QStringLiteral("Файл ") + kCloudDatabaseShown, QStringLiteral("База данных из облака"));
    text.replace(QStringLiteral("Файл ") + hiddenName, QStringLiteral("База данных из облака"));
    text.replace(QStringLiteral("«") + hiddenName + QStringLiteral("»"), QStringLiteral("«база данных из облака»"));
    text.replace(hiddenName, QStringLiteral("база данных из облака"));
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text + QStringLiteral(" База данных не изменена.");
}

void removeQuietly(const QString &path) {
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

// A snapshot goes up, so that the cloud gets a committed state whose MD5 and logical time are
// known: they are the baseline of the next run. It replaces only the cloud database this round
// read: the listing is asked again right before (for a server that honours no condition) and the
// PUT carries the condition; then the listing gives the new file's identity for the manifest.
QCoro::Task<DatabaseSettlement> DatabaseStep::upload(std::optional<QString> restoreId) {
    auto taking = m_run.snapshot(true);
    const DatabaseState sent = co_await taking;
    bool moved = false;
    CloudTags after;
    try {
        if (m_run.cloud.listed) {
            auto checking = m_run.listCloudTags();
            const CloudTags now = co_await checking;
            moved = now.listed && (now.database != m_run.cloud.database || now.manifest != m_run.cloud.manifest);
        }
        if (!moved) {
            auto sending = m_run.client()->uploadFile(sent.path, kCloudDatabase, m_run.cloud.databaseCondition());
            co_await sending;
            auto relisting = m_run.listCloudTags();
            after = co_await relisting;
        }
    } catch (const std::exception &e) {
        removeQuietly(sent.path);
        if (!isPreconditionFailed(e))
            throw;
        moved = true;
    }
    if (moved) {
        removeQuietly(sent.path);
        m_run.throwIfStopped();
        throw CloudMoved(QStringLiteral("the cloud database changed before the upload"));
    }
    DatabaseSettlement settled;
    settled.baseCopy = sent.path; // what the cloud holds now: the next base
    try {
        m_run.throwIfStopped();
    } catch (...) {
        removeQuietly(sent.path);
        throw;
    }
    settled.cloudHash = settled.localHash = sent.hash;
    settled.cloudTime = settled.localTime = sent.logicalTime;
    settled.restoreId = restoreId;
    settled.sent = true;
    if (after.listed) {
        settled.cloudTag = after.database;
        // Someone wrote the manifest meanwhile: it describes another file; the next round reads it
        // and makes its own copy.
        if (m_run.cloud.listed && after.manifest != m_run.cloud.manifest) {
            removeQuietly(sent.path);
            throw CloudMoved(QStringLiteral("the cloud manifest changed during the upload"));
        }
        m_run.cloud.database = after.database;
        m_run.cloud.databaseMatch = after.databaseMatch;
    }
    co_return settled;
}

// Downloads the cloud database into a file of this run and checks it: the bytes the manifest
// names, then a database of this program with nothing in it that could act on its own. Gives
// its MD5; on failure the file is gone.
QCoro::Task<QString> DatabaseStep::download(QString target) {
    try {
        auto fetching = m_run.client()->downloadFile(kCloudDatabase, target);
        co_await fetching;
        auto hashing = SyncService::computeFileHash(target);
        const QString got = co_await hashing;
        // Other bytes than the manifest names: a run cut off between the database and its
        // manifest (or one under way) put them there. A sound database is cloud state like any.
        m_cloudUndescribed = m_run.manifest && !m_run.manifest->dbHash.isEmpty() && got != m_run.manifest->dbHash;
        if (m_cloudUndescribed)
            m_run.log(QStringLiteral(
                "База данных в облаке не совпадает с облачным манифестом: она проверяется и объединяется "
                "с данными этого компьютера."));
        std::exception_ptr refused;
        try {
            // The run's own file: one in WAL mode becomes one file before it is checked and used.
            QFuture<void> checking = backup::takeInOutsideFileAsync(target, kCloudDatabaseShown);
            co_await checking;
        } catch (const std::exception &e) {
            refused = std::current_exception();
            if (const auto *app = dynamic_cast<const AppException *>(&e))
                refused = std::make_exception_ptr(
                    AppException(asCloudDatabase(app->message(), QFileInfo(target).fileName())));
        }
        if (refused)
            std::rethrow_exception(refused);
        m_run.throwIfStopped();
        co_return got;
    } catch (...) {
        removeQuietly(target);
        throw;
    }
}

namespace {

// How far the preparation of a replacement came.
struct Placement {
    bool moved = false;         // the download is the replacement file now
    bool moreThanSeeds = false; // the working file holds more than seeds: nothing was replaced
};

// While the database waits for its replacement (its requests held, every one reported done is in
// the file): when asked, the check that the working file still holds only seeds, an insurance
// copy of what it holds, then the checked download as the replacement file. Both read the file,
// since the handle takes no requests then.
QCoro::Task<void> placeReplacement(QString downloaded, db::DatabaseFiles files, bool insure, bool onlyOverSeeds,
                                   std::shared_ptr<Placement> placed, NowSource now) {
    if (onlyOverSeeds) {
        auto checking = fileHoldsOnlySeeds(files.database);
        const bool seedsOnly = co_await checking;
        if (!seedsOnly) {
            placed->moreThanSeeds = true;
            throw AppException(QStringLiteral("в базе данных этого компьютера появились записи, она не будет заменена"));
        }
    }
    if (insure) {
        auto insuring = backup::createRollingBackup(nullptr, backup::kBeforeRestoreLabel, now);
        const backup::BackupResult copy = co_await insuring;
        if (!copy.made)
            throw AppException(QStringLiteral("Не удалось сохранить копию данных этого компьютера перед заменой. "
                                              "База данных не изменена."));
    }
    // The run holds the replacement guard: no restore or import is using the name.
    realFileSystem()->rename(downloaded, files.temporary);
    placed->moved = true;
}

} // namespace

// The checked file takes the place of the database: as the replacement file, which the reload
// moves over the database with its own safety copy. False, with the download left where it is,
// when `onlyOverSeeds` and the working file no longer holds only seeds once its requests wait.
// On failure neither the download nor a replacement file of this run stays behind.
QCoro::Task<bool> DatabaseStep::replaceWith(QString downloaded, QString notice, bool insure, bool onlyOverSeeds) {
    RunHost &host = m_run.host();
    const db::DatabaseFiles files = db::DatabaseFiles::in(m_run.dataFolder());
    const auto placed = std::make_shared<Placement>();
    SyncService::DatabaseReplacement what;
    what.notice = notice;
    what.prepare = [downloaded, files, insure, onlyOverSeeds, placed, now = m_run.clock()] {
        return placeReplacement(downloaded, files, insure, onlyOverSeeds, placed, now);
    };
    m_run.log(QStringLiteral("Применение обновлений базы данных..."));
    try {
        auto reloading = host.replaceDatabase(std::move(what));
        co_await reloading;
    } catch (...) {
        if (placed->moreThanSeeds) {
            logLine(lcSync, QStringLiteral("Sync: the database gained rows before its replacement: a merge instead"));
            co_return false;
        }
        // The replacement file is this run's own (the run holds the guard); a reload that took it
        // left none.
        removeQuietly(placed->moved ? files.temporary : downloaded);
        throw;
    }
    m_run.throwIfGone();
    co_return true;
}

QCoro::Task<MergeOutcome> DatabaseStep::mergeAndSnapshot(QString file) {
    m_run.log(QStringLiteral("Слияние баз данных (Merge)..."));
    const std::shared_ptr<db::PracticeDatabase> db = m_run.database();
    if (!db)
        throw AppException(QStringLiteral("база данных не открыта"));
    // One transaction on the database's worker: the screens' watched queries see the result,
    // writes made meanwhile wait for it, and a failure leaves the local database as it was. The
    // copy is queued right behind it, so it holds the merge and nothing written after it.
    const std::shared_ptr<SyncService::RunStop> stop = m_run.stop();
    MergeOptions options;
    options.baseFile = QFileInfo::exists(m_run.baseFile()) ? m_run.baseFile() : QString();
    options.otherDevice = m_run.manifest ? m_run.manifest->deviceName : QString();
    options.now = m_run.now();
    if (options.baseFile.isEmpty())
        logLine(lcSync, QStringLiteral("Sync: no base for this server, the merge goes row by row"));
    QFuture<MergeCounts> merging = db->transaction([file, stop, options](db::SqlExecutor &ex) mutable {
        options.stop = stop ? &stop->requested : nullptr;
        return mergeFileInto(ex, file, options);
    });
    MergeOutcome out;
    out.state.path = partialFileIn(m_run.dataFolder(), QStringLiteral("merged"));
    QFuture<void> writing = db::writeSnapshot(*db, out.state.path);
    QFuture<QDateTime> timing = db->getLogicalTime();
    std::exception_ptr failure;
    MergeCounts counts;
    try {
        counts = co_await merging;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await writing;
        out.state.logicalTime = co_await timing;
        if (!failure) {
            auto hashing = SyncService::computeFileHash(out.state.path);
            out.state.hash = co_await hashing;
        }
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    removeQuietly(out.state.path);
    out.state.path.clear();
    if (failure)
        std::rethrow_exception(failure);
    m_run.throwIfStopped();
    logLine(lcSync, QStringLiteral("Sync: merge inserted %1 rows, replaced %2").arg(counts.inserted).arg(counts.replaced));
    m_run.log(QStringLiteral("Слияние завершено успешно."));
    out.ahead = counts.localAhead;
    co_return out;
}

QCoro::Task<DatabaseOutcome> DatabaseStep::settle() {
    for (int round = 1;; ++round) {
        bool moved = false;
        try {
            auto settling = settleOnce();
            const DatabaseOutcome outcome = co_await settling;
            co_return outcome;
        } catch (const std::exception &e) {
            if (!dynamic_cast<const CloudMoved *>(&e) && !isPreconditionFailed(e))
                throw;
            logLine(lcSync, QStringLiteral("Sync: the cloud moved during round %1: ").arg(round) + errorText(e));
            moved = true;
        }
        if (moved && round >= kSettleRounds)
            throw AppException(QStringLiteral("Данные в облаке всё время меняются другим компьютером. Синхронизация "
                                              "прервана, она будет повторена при следующем запуске."));
        m_run.log(QStringLiteral("Данные в облаке изменились во время синхронизации: повторное сравнение..."));
        auto rereading = m_run.readManifest();
        co_await rereading;
    }
}

QCoro::Task<DatabaseOutcome> DatabaseStep::settleOnce() {
    RunHost &host = m_run.host();
    const std::shared_ptr<db::PracticeDatabase> db = m_run.database();
    const db::DatabaseFiles files = db::DatabaseFiles::in(m_run.dataFolder());
    m_run.settlement.reset();
    m_cloudUndescribed = false;

    DatabaseDecisionInput in;
    in.localExists = QFileInfo::exists(files.database);
    in.manifest = m_run.manifest.has_value();
    if (m_run.manifest) {
        in.remoteHash = m_run.manifest->dbHash;
        in.remoteRestoreId = m_run.manifest->restoreId;
        // The cloud file is not the one the manifest describes: its bytes are unknown until read.
        if (m_run.manifest->dbTag && m_run.cloud.listed && m_run.cloud.database && *m_run.cloud.database != *m_run.manifest->dbTag) {
            logLine(lcSync, QStringLiteral("Sync: the cloud database is not the one its manifest describes"));
            in.remoteHash.clear();
        }
    }
    in.lastLocalHash = host.baseline().localHash;
    in.lastCloudHash = host.baseline().cloudHash;
    in.restorePending = host.baseline().restorePending.has_value();
    in.lastRestoreId = host.baseline().lastRestoreId;
    in.restoreAlreadyMet = m_run.manifest && host.baseline().restoreMet(m_run.manifest->restoreId, m_run.manifest->dbHash);
    const std::optional<QString> pendingRestore = host.baseline().restorePending;
    if (host.baseline().restoreNotImposed) {
        m_run.log(SyncService::kRestoreNotImposedText);
        host.baseline().restoreNotImposed = false;
        auto forgetting = m_run.store()->remove(SyncService::kRestoreNotImposedKey);
        co_await forgetting;
        m_run.throwIfStopped();
    }
    const std::optional<QString> carriedRestore =
        m_run.manifest && m_run.manifest->restoreId ? m_run.manifest->restoreId : host.baseline().lastRestoreId;

    DatabaseState local;
    // The copy of the start goes with the step unless it becomes the base.
    struct CopyOfStart {
        QString path;
        ~CopyOfStart() { removeQuietly(path); }
    } startCopy;
    if (in.localExists) {
        auto reading = m_run.snapshot(true);
        local = co_await reading;
        startCopy.path = local.path;
        in.localHash = local.hash;
        auto checkingSeeds = holdsOnlySeeds(db);
        in.localSeedOnly = co_await checkingSeeds;
        if (!m_run.manifest && m_run.cloud.listed) {
            in.remoteDatabaseExists = m_run.cloud.database.has_value();
        } else if (!m_run.manifest) {
            // A cloud database without its manifest is somebody's data, never overwritten unseen.
            try {
                auto listing = m_run.client()->listFolder(kCloudFolder);
                const QList<WebDavEntry> entries = co_await listing;
                for (const WebDavEntry &e : entries)
                    in.remoteDatabaseExists = in.remoteDatabaseExists ||
                                              (!e.isFolder && e.name == QStringLiteral("sand_therapy.db"));
            } catch (const std::exception &e) {
                if (!isNotFound(e))
                    throw;
            }
        }
    }
    m_run.throwIfStopped();
    const auto requireBackup = [&] {
        if (in.localExists && !m_run.backupSafe)
            throw AppException(QStringLiteral("Не удалось создать резервную копию перед изменением базы данных. "
                                              "Синхронизация прервана."));
    };
    // The cloud's database as the manifest describes it (or as downloaded when there is none).
    const auto cloudAsIs = [this](const QString &downloadedHash, const DatabaseState &localState) {
        DatabaseSettlement settled;
        const bool described = m_run.manifest && !m_cloudUndescribed;
        settled.cloudHash = described ? m_run.manifest->dbHash : downloadedHash;
        settled.cloudTime = described ? m_run.manifest->dbTime.toLocalTime() : localState.logicalTime;
        // A file read in this round is named as listed; one not read keeps the manifest's name.
        settled.cloudTag = downloadedHash.isEmpty() ? (m_run.manifest ? m_run.manifest->dbTag : std::nullopt)
                           : m_run.cloud.listed           ? m_run.cloud.database
                                                    : std::nullopt;
        settled.localHash = localState.hash;
        settled.localTime = localState.logicalTime;
        return settled;
    };

    DatabaseAction action = decideDatabaseAction(in);
    QString downloaded;       // the run's copy of the cloud database, when it fetched one
    QString downloadedHash;
    switch (action) {
    case DatabaseAction::nothing: {
        if (!in.localExists)
            co_return DatabaseOutcome::inStep; // nothing on either side
        m_run.log(in.localHash == in.remoteHash ? QStringLiteral("База данных актуальна (хэши совпадают).")
                                          : QStringLiteral("База данных актуальна: изменений нет."));
        DatabaseSettlement settled = cloudAsIs(QString(), local);
        settled.restoreId = carriedRestore;
        // Both sides hold the same bytes: with no base yet (a computer updated since), they are one.
        if (in.localHash == in.remoteHash && !QFileInfo::exists(m_run.baseFile()))
            settled.baseCopy = std::exchange(startCopy.path, QString());
        auto recording = m_run.recordBaseline(settled, false);
        co_await recording;
        m_run.settlement = settled;
        co_return DatabaseOutcome::inStep;
    }
    case DatabaseAction::firstUpload:
    case DatabaseAction::upload:
    case DatabaseAction::publishRestore: {
        const bool restore = action == DatabaseAction::publishRestore;
        m_run.log(restore ? QStringLiteral("Выгрузка восстановленной базы данных в облако: она станет главной на всех "
                                     "устройствах...")
            : action == DatabaseAction::firstUpload ? QStringLiteral("Первичная выгрузка базы данных в облако...")
                                                     : QStringLiteral("Выгрузка локальной базы данных в облако..."));
        const RunShield whole(m_run); // a database sent goes with its manifest and baseline
        auto sending = upload(restore ? pendingRestore : carriedRestore);
        const DatabaseSettlement sent = co_await sending;
        auto publishing = m_manifests.publishDatabaseManifest(sent);
        co_await publishing;
        auto recording = m_run.recordBaseline(sent, restore);
        co_await recording;
        m_run.settlement = sent;
        co_return DatabaseOutcome::uploaded;
    }
    case DatabaseAction::merge: {
        requireBackup();
        const bool localChanged = !in.lastCloudHash || !in.lastLocalHash || in.localHash != *in.lastLocalHash;
        if (localChanged) {
            m_run.log(QStringLiteral("⚠️ КОНФЛИКТ: Данные изменены на обоих устройствах!"));
            m_run.log(QStringLiteral("Скачивание облачной БД для слияния..."));
        } else {
            m_run.log(QStringLiteral("Обновление базы данных из облака..."));
        }
        downloaded = partialFileIn(m_run.dataFolder(), QStringLiteral("cloud"));
        auto fetching = download(downloaded);
        downloadedHash = co_await fetching;
        break;
    }
    case DatabaseAction::replace:
    case DatabaseAction::takeRestore: {
        requireBackup();
        if (action == DatabaseAction::takeRestore)
            m_run.log(QStringLiteral("В облаке данные, восстановленные из бэкапа на другом устройстве: они заменяют "
                               "данные этого компьютера."));
        else
            m_run.log(in.localExists ? QStringLiteral("Обновление базы данных из облака...")
                               : QStringLiteral("Локальная БД отсутствует. Скачивание из облака..."));
        downloaded = partialFileIn(m_run.dataFolder(), QStringLiteral("cloud"));
        auto fetching = download(downloaded);
        downloadedHash = co_await fetching;
        QString notice = QStringLiteral("Данные загружены из облака");
        if (action == DatabaseAction::takeRestore) {
            // What this computer held, synced or not, is kept before it is replaced.
            m_run.log(QStringLiteral("Копия данных этого компьютера сохраняется в бэкапах."));
            notice = QStringLiteral("Данные заменены версией, восстановленной из бэкапа на другом устройстве. "
                                    "Копия прежних данных этого компьютера сохранена в бэкапах");
        }
        const RunShield whole(m_run); // a database swapped in goes with its baseline
        // The file taken whole is the next base: copied before it becomes the database.
        CopyOfStart taken{partialFileIn(m_run.dataFolder(), QStringLiteral("base"))};
        QFuture<void> copying = runFileWork([from = downloaded, to = taken.path] { realFileSystem()->copy(from, to); });
        try {
            co_await copying;
        } catch (const std::exception &e) {
            logLine(lcSync, QStringLiteral("Sync: no base kept of the downloaded database: ") + errorText(e));
            removeQuietly(std::exchange(taken.path, QString()));
        }
        // Something written since the decision makes this practice more than a new one: that is
        // looked at once the database takes no more requests, and then its rows are merged.
        auto replacing = replaceWith(downloaded, notice, action == DatabaseAction::takeRestore,
                                     action == DatabaseAction::replace);
        const bool replaced = co_await replacing;
        if (!replaced) {
            action = DatabaseAction::merge;
            break;
        }
        auto reading = m_run.snapshot(false);
        const DatabaseState after = co_await reading;
        DatabaseSettlement settled = cloudAsIs(downloadedHash, after);
        settled.restoreId = action == DatabaseAction::takeRestore ? in.remoteRestoreId : carriedRestore;
        settled.baseCopy = std::exchange(taken.path, QString());
        auto recording = m_run.recordBaseline(settled, false);
        co_await recording;
        m_run.settlement = settled;
        co_return DatabaseOutcome::replaced;
    }
    }

    // Merge: the cloud's rows go into the open database, whose rows keep their ids.
    MergeOutcome merged;
    try {
        auto merging = mergeAndSnapshot(downloaded);
        merged = co_await merging;
    } catch (const std::exception &e) {
        removeQuietly(downloaded);
        m_run.throwIfStopped(); // a stopped run ends with the stop's reason
        // The run's own error line carries it to the display log.
        logLine(lcSync, QStringLiteral("Merge Error: ") + errorText(e));
        throw AppException(QStringLiteral("Ошибка при слиянии: ") + errorText(e));
    }
    CopyOfStart cloudCopy{downloaded};
    DatabaseSettlement settled;
    const RunShield whole(m_run); // a database sent goes with its manifest and baseline
    if (merged.ahead) {
        // The merged database holds what the cloud lacks: it goes up.
        m_run.log(QStringLiteral("Выгрузка объединенной базы данных в облако..."));
        auto sending = upload(carriedRestore);
        settled = co_await sending;
        auto publishing = m_manifests.publishDatabaseManifest(settled);
        co_await publishing;
    } else {
        // Nothing here the cloud lacks: the cloud's database stays, and this state is the baseline.
        settled = cloudAsIs(downloadedHash, merged.state);
        settled.restoreId = carriedRestore;
        settled.baseCopy = std::exchange(cloudCopy.path, QString());
    }
    auto recording = m_run.recordBaseline(settled, false);
    co_await recording;
    m_run.settlement = settled;
    co_return DatabaseOutcome::merged;
}

} // namespace tz::sync
