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

// A database file that is to replace the working one (restore, import) must be a whole database
// of this program: the SQLite header, "PRAGMA quick_check" ok, a schema version this program
// knows, the seven tables and the profile row. Throws AppException naming the reason. Blocks.
void verifyReplacementFile(const QString &path);
QFuture<void> verifyReplacementFileAsync(const QString &path);

} // namespace tz::backup
