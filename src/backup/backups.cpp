/*
 * Makes, lists, rotates and deletes copies of the practice database, writes a rescue copy to
 * Downloads and finds importable files there. A copy starts as a snapshot under a temporary name
 * in its destination folder and gets its final name by a rename, so that name never shows a
 * half-written file. A rolling backup is then dated and old copies are rotated, in that order,
 * because rotation ranks files by modification time. Rolling backups log their failures; the
 * rescue copy and the import search throw.
 */
#include "backup/backups.h"

#include "backup/backuplist.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "database/datafolder.h"
#include "database/snapshot.h"

#include <QCoroFuture>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>

namespace tz::backup {

namespace {

// Day first, so names do not sort by time: "31-01-2025" stands above "01-02-2025" in descending
// order. Age is therefore judged by modification time. Names resolve to the minute, hence the copy
// numbers.
const QString kTimePattern = QStringLiteral("dd-MM-yyyy_HH-mm");

QString databaseFile() { return db::DatabaseFiles::in(db::getAppDirectory()).database; }

// The modification time follows the program's clock, as the name does.
void stampModified(const QString &path, const QDateTime &now) {
    // ExistingOnly keeps a copy that has vanished from being recreated as an empty file. If
    // opening fails, the copy simply keeps the time at which it was written.
    QFile f(path);
    if (f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        f.setFileTime(now, QFileDevice::FileModificationTime);
}

// Moves temp to the first free name of the copy numbers 1, 2, ...; never over another file.
QString placeUnderFreeName(const QString &temp, const QString &folder, const std::optional<QString> &label,
                           const QDateTime &time) {
    for (int copy = 1; copy < 1000; ++copy) {
        const QString target = QDir(folder).filePath(backupFileName(label, time, copy));
        if (QFileInfo::exists(target))
            continue;
        // QFile::rename refuses to replace an existing file, so a copy made in between by
        // someone else stays.
        if (QFile::rename(temp, target))
            return target;
        // A failed rename with the target now present means another file took the name, so the
        // next number is tried. With no target there, the move itself failed and other numbers
        // would not help.
        if (!QFileInfo::exists(target))
            throw AppException(QStringLiteral("Не удалось сохранить копию %1").arg(target));
    }
    throw AppException(QStringLiteral("Слишком много копий за одну минуту"));
}

// The copies of one rotating kind, newest first (equal times by path, descending).
QFileInfoList copiesOf(const QString &folder, bool (*kind)(const QString &)) {
    // Holds whichever kind the predicate selects, insurance copies included.
    QFileInfoList automatic;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        if (kind(f.fileName()))
            automatic << f;
    std::sort(automatic.begin(), automatic.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime ta = a.lastModified(), tb = b.lastModified();
        if (ta != tb)
            return ta > tb;
        return compareBackupPaths(a.absoluteFilePath(), b.absoluteFilePath());
    });
    return automatic;
}

// Whether two files hold the same bytes, read on a pool thread.
QCoro::Task<bool> sameBytes(QString a, QString b) {
    // The flag is shared with the pool job, so it stays valid for the job independently of this
    // coroutine's frame. Sizes are compared first, which spares hashing both files when they
    // differ.
    auto same = std::make_shared<bool>(false);
    QFuture<void> comparing = runFileWork([a, b, same] {
        *same = QFileInfo(a).size() == QFileInfo(b).size() && md5HexOfFile(a) == md5HexOfFile(b);
    });
    co_await comparing;
    co_return *same;
}

QFileInfoList automaticCopies(const QString &folder) { return copiesOf(folder, &isAutomaticBackupFile); }

// Automatic copies and insurance copies each keep their newest ones: a server that makes every
// run replace the database cannot fill the disk with insurance copies.
void rotate(const QString &folder) {
    QFileInfoList old;
    for (bool (*kind)(const QString &) : {&isAutomaticBackupFile, &isInsuranceBackupFile}) {
        const QFileInfoList copies = copiesOf(folder, kind);
        // Takes everything past the ten newest: of 13 copies, mid(10) gives the 3 oldest. With 4
        // copies the start is clamped to 4 and nothing is taken.
        old.append(copies.mid(std::min<qsizetype>(kAutomaticBackupsKept, copies.size())));
    }
    for (const QFileInfo &copy : std::as_const(old)) {
        const QString path = copy.absoluteFilePath();
        QFile f(path);
        // A file that is already gone is no failure. This also covers a name that fits both
        // predicates, such as one beginning with "sand_therapy_" and holding BEFORE_RESTORE, which
        // is listed twice. A real failure stops the rotation, leaving the remaining old copies in
        // place.
        if (!f.remove() && f.exists())
            throw AppException(QStringLiteral("Не удалось удалить старую копию %1: %2").arg(path, f.errorString()));
        logLine(lcSync, QStringLiteral("Sync: Deleted old rolling backup ") + path);
    }
}

} // namespace

QString md5HexOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Reads through the device to its end instead of loading the file whole. The result is checked
    // because a digest of a partly read file would look like a valid one.
    if (!hash.addData(&file))
        throw AppException(QStringLiteral("Не удалось прочитать файл %1: %2").arg(path, file.errorString()));
    return QString::fromLatin1(hash.result().toHex());
}

// The caller owns the returned file and must rename or remove it. It lies in the destination
// folder so that the later rename stays within one volume, and the UUID keeps simultaneous
// snapshots apart.
QCoro::Task<QString> writeDatabaseSnapshot(std::shared_ptr<db::PracticeDatabase> database, QString databaseFile,
                                           QString folder) {
    // A hidden name, so that a copy being written never stands under a name someone reads.
    const QString temp = QDir(folder).filePath(QLatin1Char('.') + QFileInfo(databaseFile).fileName() +
                                               QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128) +
                                               kPartialCopySuffix);
    if (database) {
        QFuture<void> writing = db::writeSnapshot(*database, temp);
        co_await writing;
    } else {
        QFuture<void> writing = runFileWork([databaseFile, temp] { db::writeFileSnapshot(databaseFile, temp); });
        co_await writing;
    }
    co_return temp;
}

// No label and an empty label differ: the first is automatic, the second manual.
QString backupKindLabel(const std::optional<QString> &label) {
    QString kind;
    if (!label)
        kind = QStringLiteral("Авто");
    else if (*label == kBeforeRestoreLabel)
        kind = QStringLiteral("ДО_ОТКАТА");
    else
        kind = QStringLiteral("Ручной_") + *label;
    // A label "а/б" becomes "Ручной_а_б". As backupTitle stops at the first "_" of the
    // description, the tile then reads "А".
    for (QChar &c : kind)
        if (QStringView(u"\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    return kind;
}

// The first copy is "Авто_05-02-2025_14-30.db", the second within that minute
// "Авто_05-02-2025_14-30_2.db".
QString backupFileName(const std::optional<QString> &label, const QDateTime &time, int copy) {
    QString name = backupKindLabel(label) + QLatin1Char('_') + time.toString(kTimePattern);
    if (copy > 1)
        name += QLatin1Char('_') + QString::number(copy);
    return name + QStringLiteral(".db");
}

// Rotation deletes what this accepts, so widening the prefixes exposes more files to deletion.
bool isAutomaticBackupFile(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QStringLiteral("Авто_")) || name.startsWith(QStringLiteral("sand_therapy_"));
}

bool isInsuranceBackupFile(const QString &path) { return backupKindOf(path) == BackupKind::Insurance; }

// Strictly greater, as std::sort requires: a path never comes before itself.
bool compareBackupPaths(const QString &a, const QString &b) { return a > b; }

QString getBackupsDirectory() {
    const QString path = QDir(db::getAppDirectory()).filePath(kBackupsFolderName);
    if (!ensurePrivateFolder(path))
        throw AppException(QStringLiteral("Не удалось создать папку резервных копий %1").arg(path));
    return path;
}

// The snapshot is written first, then either dropped as a duplicate or moved to its final name.
// temp is non-empty exactly while a snapshot is waiting for one of the two, which tells the
// cleanup at the end whether a file is left to remove.
QCoro::Task<BackupResult> createRollingBackup(std::shared_ptr<db::PracticeDatabase> database,
                                              std::optional<QString> label, NowSource now) {
    BackupResult result;
    QString temp;
    try {
        const QString source = databaseFile();
        if (!QFileInfo::exists(source))
            co_return result;
        const QDateTime time = now();
        const QString folder = getBackupsDirectory();
        auto writing = writeDatabaseSnapshot(database, source, folder);
        temp = co_await writing;
        // Only automatic copies are compared. A manual or insurance copy is made even when nothing
        // has changed, since it marks a chosen moment.
        if (!label) {
            const QFileInfoList automatic = automaticCopies(folder);
            if (!automatic.isEmpty()) {
                const QString newest = automatic.first().absoluteFilePath();
                auto comparing = sameBytes(temp, newest);
                if (co_await comparing) {
                    QFile::remove(temp);
                    temp.clear();
                    result.unchanged = true;
                    result.path = newest;
                    logLine(lcSync, QStringLiteral("Sync: Database unchanged since the rolling backup ") + newest);
                    co_return result;
                }
            }
        }
        result.path = placeUnderFreeName(temp, folder, label, time);
        temp.clear();
        // Set before the rotation: if deleting old copies fails, that is logged, yet the new copy
        // is still reported as made.
        result.made = true;
        // Must precede rotate, which would otherwise rank the new copy by the system's time among
        // copies dated by the program's clock.
        stampModified(result.path, now());
        logLine(lcSync, QStringLiteral("Sync: Created rolling backup at ") + result.path);
        rotate(folder);
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error creating rolling backup: ") + errorText(e));
    } catch (...) {
        logLine(lcSync, QStringLiteral("Sync: Error creating rolling backup: unknown error"));
    }
    // Reached with a name only when an exception came between the finished snapshot and its move.
    if (!temp.isEmpty())
        QFile::remove(temp);
    co_return result;
}

QCoro::Task<QStringList> getBackups() {
    QStringList paths;
    try {
        const QString folder = getBackupsDirectory();
        for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            paths << f.absoluteFilePath();
        // Path order, not age; groupBackupsByDay sorts by time for display.
        std::sort(paths.begin(), paths.end(), compareBackupPaths);
    } catch (const std::exception &e) {
        logLine(lcSync, QStringLiteral("Sync: Error getting backups: ") + errorText(e));
        // Drops a partly filled list, so a failure gives an empty one.
        paths.clear();
    }
    co_return paths;
}

// False covers both a missing file and a failed deletion; only the latter is logged.
QCoro::Task<bool> deleteBackup(QString path) {
    QFile f(path);
    if (!f.exists())
        co_return false;
    if (!f.remove()) {
        logLine(lcSync, QStringLiteral("Sync: Error deleting backup: ") + f.errorString());
        co_return false;
    }
    co_return true;
}

QString downloadsDirectory() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

QString rescueFileName(const QDateTime &time) {
    return QStringLiteral("Tiderest_Rescue_Backup_") + time.toString(QStringLiteral("yyyyMMdd_HHmm")) +
           QStringLiteral(".db");
}

// Unlike createRollingBackup, errors reach the caller, and an absent database is told apart from
// them by nullopt.
QCoro::Task<std::optional<QString>> exportRescueCopy(std::shared_ptr<db::PracticeDatabase> database, NowSource now) {
    const QString source = databaseFile();
    if (!QFileInfo::exists(source))
        co_return std::nullopt;
    const QString folder = downloadsDirectory();
    // The folder is created when missing; an empty path means the platform names none.
    if (folder.isEmpty() || (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)))
        throw AppException(QStringLiteral("Папка «Загрузки» недоступна"));
    const QString target = QDir(folder).filePath(rescueFileName(now()));
    auto writing = writeDatabaseSnapshot(database, source, folder);
    const QString temp = co_await writing;
    try {
        // Replaces the rescue copy of the same minute in one step.
        realFileSystem()->rename(temp, target);
    } catch (...) {
        // Without this the temporary snapshot would stay behind in the user's Downloads folder.
        QFile::remove(temp);
        throw;
    }
    stampModified(target, now());
    co_return target;
}

QCoro::Task<QList<ImportCandidate>> findImportCandidates() {
    const QString folder = downloadsDirectory();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw AppException(QStringLiteral("Папка «Загрузки» не найдена"));
    QList<ImportCandidate> found;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        const QString name = f.fileName();
        if (f.absoluteFilePath().endsWith(QStringLiteral(".db")) &&
            (name.contains(QStringLiteral("Tiderest")) || name.contains(QStringLiteral("sand_therapy"))))
            found.append({f.absoluteFilePath(), f.lastModified()});
    }
    // Files with equal times come in no fixed order, as there is no tie-break here.
    std::sort(found.begin(), found.end(),
                     [](const ImportCandidate &a, const ImportCandidate &b) { return a.modified > b.modified; });
    co_return found;
}

} // namespace tz::backup
