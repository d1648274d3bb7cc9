#pragma once

#include "core/clock.h"
#include "database/practicedatabase.h"

#include <QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <memory>
#include <optional>

namespace tz::backup {

// Local copies of the practice database: rolling backups in "backups" inside the data folder,
// the rescue copy in Downloads and the list of database files that can be imported from there.
// Every copy is a snapshot of the open database (or of the file when no handle is open), so it
// never holds a commit half written.

inline const QString kBackupsFolderName = QStringLiteral("backups");
inline const QString kBeforeRestoreLabel = QStringLiteral("BEFORE_RESTORE");
inline constexpr int kAutomaticBackupsKept = 10;

// The MD5 of a file's whole content as 32 lower-case hex digits. Blocks; throws.
QString md5HexOfFile(const QString &path);

// A snapshot of the practice database in a new hidden file in `folder`, taken through the open
// handle, or from the file itself when there is none; gives the new file's path. Throws.
QCoro::Task<QString> writeDatabaseSnapshot(std::shared_ptr<db::PracticeDatabase> database, QString databaseFile,
                                           QString folder);

// "Авто" without a label, "ДО_ОТКАТА" for kBeforeRestoreLabel, "Ручной_" + label otherwise;
// characters that file names may not hold become "_".
QString backupKindLabel(const std::optional<QString> &label);
// kind + "_" + time as "dd-MM-yyyy_HH-mm" + ".db"; a copy number above 1 adds "_<n>" before
// ".db" (a second copy of the same kind within one minute).
QString backupFileName(const std::optional<QString> &label, const QDateTime &time, int copy = 1);
// Automatic copies, which rotate: names beginning with "Авто_" or "sand_therapy_".
bool isAutomaticBackupFile(const QString &path);
// Insurance copies made before a replacement, which rotate too (kAutomaticBackupsKept of them).
bool isInsuranceBackupFile(const QString &path);
// Full paths in descending order: true when a comes before b.
bool compareBackupPaths(const QString &a, const QString &b);
// The backups folder, created with its parents when missing; throws when it cannot be.
QString getBackupsDirectory();

struct BackupResult {
    bool made = false;
    // An automatic copy was not needed: the newest automatic copy already holds this state.
    bool unchanged = false;
    QString path; // the new copy, or the newest automatic one that holds the same state
};

// One copy of the database under a name no other file has, then the rotation of the automatic
// copies and of the insurance copies (the kAutomaticBackupsKept newest of each stay). An automatic copy (no label) is
// made only when the database differs from the newest automatic copy, so that the ten kept reach back beyond the last
// change. Without a database file nothing happens. Never throws: a failure is a debug line and a result with made
// false. `now` dates the copy, in its name and its modification time.
QCoro::Task<BackupResult> createRollingBackup(std::shared_ptr<db::PracticeDatabase> database,
                                              std::optional<QString> label, NowSource now);
// Every plain file of the backups folder, whatever its name, in compareBackupPaths order. Never
// throws.
QCoro::Task<QStringList> getBackups();
// True when the file was there and is deleted. Never throws.
QCoro::Task<bool> deleteBackup(QString path);

// The user's Downloads folder (the platform's, as the tests' home sets it).
QString downloadsDirectory();
// "Tiderest_Rescue_Backup_" + time as "yyyyMMdd_HHmm" + ".db".
QString rescueFileName(const QDateTime &time);
// Writes the rescue copy into Downloads (a rescue copy of the same minute is replaced) and gives
// its path; none when there is no database file. `now` dates it as createRollingBackup does. Throws
// on failure.
QCoro::Task<std::optional<QString>> exportRescueCopy(std::shared_ptr<db::PracticeDatabase> database, NowSource now);

struct ImportCandidate {
    QString path;
    QDateTime modified;
};
// The database files in Downloads that can be imported: plain files whose path ends with ".db"
// and whose name holds "Tiderest" or "sand_therapy" (letter case counts), newest first. Throws
// when there is no Downloads folder.
QCoro::Task<QList<ImportCandidate>> findImportCandidates();

} // namespace tz::backup
