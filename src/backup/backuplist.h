#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

namespace tz::backup {

// How the backups screen reads the files of the backups folder: their kind and title from the
// name, and their grouping by day, newest first.

enum class BackupKind { Insurance, Manual, Automatic };

BackupKind backupKindOf(const QString &path);
// The tile's title in upper case: "СТРАХОВКА ПЕРЕД ОТКАТОМ", the description of a manual copy
// (up to its first "_"; "РУЧНАЯ КОПИЯ" without one) or "АВТОМАТИЧЕСКАЯ КОПИЯ".
QString backupTitle(const QString &path);

// "Сегодня", "Вчера" or the day as "d MMMM" in Russian (genitive: "5 февраля").
QString backupDayLabel(const QDateTime &time, const QDateTime &now);

struct BackupFile {
    QString path;
    QDateTime modified;
    qint64 size = 0;
};
struct BackupDay {
    QString label;
    QList<BackupFile> files;
};
// Reads each file's time and size (a file that cannot be read is left out), orders them newest
// first by modification time (equal times by path, descending) and groups them by day label in
// that order.
QList<BackupDay> groupBackupsByDay(const QStringList &paths, const QDateTime &now);

// A database file that is to replace the working one (restore, import, download, merge source)
// must be a whole database of this program: the SQLite header, "PRAGMA quick_check" ok, a
// schema version this program knows with exactly its schema, exactly one profile row (id 1) with
// a PIN the program can check, and rows within the program's bounds (db::outsideContentProblem).
// Throws AppException naming the reason and the file (shownName, when given, in place of the
// file's own name). Blocks.
void verifyReplacementFile(const QString &path, const QString &shownName = {});
QFuture<void> verifyReplacementFileAsync(const QString &path, const QString &shownName = {});

// Makes the program's own copy of a file from outside ready for use: a file in WAL mode folded
// into one file in rollback mode, then verifyReplacementFile. Throws; the copy is then not fit
// for use. Blocks; the async form runs on a pool thread.
void takeInOutsideFile(const QString &ownCopy, const QString &shownName = {});
QFuture<void> takeInOutsideFileAsync(const QString &ownCopy, const QString &shownName = {});
// Copies a file from outside (and the WAL log beside it, if any) to ownCopy, open to its owner
// only; the file itself is only read. Throws naming the file, leaving nothing at ownCopy. Blocks.
void copyOutsideFile(const QString &file, const QString &ownCopy);
// Removes ownCopy with whatever SQLite may have left beside it. Never throws.
void removeOutsideCopy(const QString &ownCopy);

} // namespace tz::backup
