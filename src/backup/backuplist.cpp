/*
 * Sorts backup files into kinds, titles and day groups for display, and decides whether a database
 * file from elsewhere may replace the working one. Kind and title come from the file name alone;
 * grouping reads size and modification time from disk. An outside file takes a fixed path:
 * copyOutsideFile brings it in with its log, takeInOutsideFile folds the log and then verifies the
 * result, and removeOutsideCopy clears everything away. The checks signal refusal only by
 * throwing.
 */
#include "backup/backuplist.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "database/connection.h"
#include "database/datafolder.h"
#include "database/executor.h"
#include "database/migration.h"
#include "database/outsidefile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <sqlite3.h>

#include <algorithm>

namespace tz::backup {

// Tests run from the most specific kind down. The insurance test comes first and accepts
// BEFORE_RESTORE anywhere in the name, so a manual copy whose label holds that text counts as
// insurance and rotates as such.
BackupKind backupKindOf(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    if (name.startsWith(QStringLiteral("ДО_ОТКАТА")) || name.contains(QStringLiteral("BEFORE_RESTORE")))
        return BackupKind::Insurance;
    if (name.startsWith(QStringLiteral("Ручной")))
        return BackupKind::Manual;
    // The fallback takes in foreign names too. It is wider than isAutomaticBackupFile, which
    // decides what rotation may delete.
    return BackupKind::Automatic;
}

QString backupTitle(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    switch (backupKindOf(path)) {
    case BackupKind::Insurance:
        return QStringLiteral("СТРАХОВКА ПЕРЕД ОТКАТОМ");
    case BackupKind::Manual: {
        const QStringList pieces = name.split(QLatin1Char('_'));
        QString title = QStringLiteral("РУЧНАЯ КОПИЯ");
        // "Ручной_Перед-отпуском_05-02-2025_14-30.db" splits into four pieces, and piece 1 gives
        // "ПЕРЕД ОТПУСКОМ". A name without a description, "Ручной_05-02-2025_14-30.db", has only
        // three and keeps the general title.
        if (pieces.size() >= 4) {
            QString description = pieces.at(1);
            description.remove(QStringLiteral(".db")).replace(QLatin1Char('-'), QLatin1Char(' '));
            if (description != QStringLiteral("Вручную"))
                title = description;
        }
        return title.toUpper();
    }
    case BackupKind::Automatic:
        break;
    }
    return QStringLiteral("Автоматическая копия").toUpper();
}

// Compares calendar dates, not elapsed hours: at 00:01 a copy made two minutes earlier is already
// "Вчера".
QString backupDayLabel(const QDateTime &time, const QDateTime &now) {
    const QDate day = time.date(), today = now.date();
    if (day == today)
        return QStringLiteral("Сегодня");
    if (day == today.addDays(-1))
        return QStringLiteral("Вчера");
    // "MMMM" after a day number gives the genitive in Russian ("5 февраля").
    return QLocale(QLocale::Russian, QLocale::Russia).toString(day, QStringLiteral("d MMMM"));
}

QList<BackupDay> groupBackupsByDay(const QStringList &paths, const QDateTime &now) {
    QList<BackupFile> files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.lastModified().isValid())
            continue;
        files.append({path, info.lastModified(), info.size()});
    }
    // Sorting before grouping is what orders both the days and the files within them, since groups
    // are created in order of first appearance. The path breaks ties, so the result does not
    // depend on the input order.
    std::stable_sort(files.begin(), files.end(), [](const BackupFile &a, const BackupFile &b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path > b.path;
    });
    QList<BackupDay> days;
    for (const BackupFile &f : files) {
        const QString label = backupDayLabel(f.modified, now);
        auto it = std::find_if(days.begin(), days.end(), [&](const BackupDay &d) { return d.label == label; });
        if (it == days.end())
            days.append({label, {f}});
        else
            it->files.append(f);
    }
    return days;
}

// Runs from the cheapest check to the deepest, each relying on the one before. refuse only builds
// the exception; the throw stands at each call.
void verifyReplacementFile(const QString &path, const QString &shownName) {
    const QString name = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    auto refuse = [&](const QString &reason) {
        return AppException(QStringLiteral("Файл %1 не является исправной базой данных: %2").arg(name, reason));
    };
    {
        // The inner block closes this handle before SQLite opens the file. The signature is
        // compared with an explicit length because its sixteenth byte is a zero.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw refuse(QStringLiteral("файл не открывается"));
        // An empty or foreign file would otherwise open as a new, empty database.
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            throw refuse(QStringLiteral("это не файл базы данных"));
    }
    // Integrity, schema version and exactly the schema of that version (an older file is
    // upgraded when opened).
    db::verifyDatabaseFile(path, name);

    // What a database of this program holds beyond that: its one profile with a PIN, and rows
    // within the program's bounds.
    QString problem;
    // An error while reading the content becomes the reason for refusal, so the user sees the same
    // message form as for a failed check.
    try {
        db::ReadOnlyFile file(path);
        problem = db::outsideContentProblem(file.executor(), file.executor().userVersion());
    } catch (const std::exception &e) {
        problem = errorText(e);
    }
    if (!problem.isEmpty())
        throw refuse(problem);
}

// The lambda holds copies of both strings, because the work may outlive the caller's arguments.
QFuture<void> verifyReplacementFileAsync(const QString &path, const QString &shownName) {
    return runFileWork([path, shownName] { verifyReplacementFile(path, shownName); });
}

// Folding comes first so that the check also covers commits that were only in the log.
void takeInOutsideFile(const QString &ownCopy, const QString &shownName) {
    db::foldIntoRollbackMode(ownCopy, shownName);
    verifyReplacementFile(ownCopy, shownName);
}

QFuture<void> takeInOutsideFileAsync(const QString &ownCopy, const QString &shownName) {
    return runFileWork([ownCopy, shownName] { takeInOutsideFile(ownCopy, shownName); });
}

void copyOutsideFile(const QString &file, const QString &ownCopy) {
    const QString name = QFileInfo(file).fileName();
    const auto copy = [&](const QString &from, const QString &to) {
        // QFile::copy does not overwrite, so a leftover from an earlier attempt has to go first.
        QFile::remove(to);
        if (!QFile::copy(from, to))
            throw AppException(QStringLiteral("Не удалось скопировать файл %1").arg(name));
        restrictToOwner(to);
    };
    try {
        copy(file, ownCopy);
        // A log beside a file in WAL mode holds its newest commits: they come along and are
        // folded in.
        const QString log = file + QStringLiteral("-wal");
        // SQLite finds a log by the database's name plus "-wal", so the copied log must follow
        // ownCopy's name, not the original's.
        if (QFileInfo::exists(log))
            copy(log, ownCopy + QStringLiteral("-wal"));
    } catch (...) {
        // The database may already be copied when the log fails. Alone it would lack the newest
        // commits, so both are removed.
        removeOutsideCopy(ownCopy);
        throw;
    }
}

// A missing side file just makes QFile::remove return false, which is ignored, so this can be
// called at any stage of the intake.
void removeOutsideCopy(const QString &ownCopy) {
    for (const QString &path : {ownCopy, ownCopy + QStringLiteral("-wal"), ownCopy + QStringLiteral("-shm"),
                                ownCopy + QStringLiteral("-journal")})
        QFile::remove(path);
}

} // namespace tz::backup
