#pragma once

#include "core/filesystem.h"

#include <QFuture>
#include <QString>
#include <QStringList>

namespace tz::db {

inline const QString kDataFolderName = QStringLiteral("TiderestZizoz");
inline const QString kDatabaseFileName = QStringLiteral("sand_therapy.db");

// The user's Documents folder; throws when the platform names none.
QString documentsDirectory();

// The data folder (Documents + "TiderestZizoz"), created when missing, open to its owner only.
// Every call checks again.
QString getAppDirectory();

// The files of the database in a data folder.
struct DatabaseFiles {
    QString database;  // the working file
    QString temporary; // the replacement another part writes before a reload (".tmp")
    QString backup;    // the safety copy of a reload (".bak")

    static DatabaseFiles in(const QString &dataFolder);
};

// The files the program writes into the Downloads folder: rescue copies and PDF albums.
inline const QStringList kDownloadsFilePatterns = {QStringLiteral("Tiderest_Rescue_Backup_*.db"),
                                                   QStringLiteral("Tiderest_Album_*.pdf")};

// Closes to other accounts what an older release left open to them: the data folder with
// everything below it (symbolic links are not followed) and the program's files in Downloads.
// Failures are only logged. Blocks.
void restrictPracticeFiles(const QString &dataFolder);

// Places the database file and returns the path to open: tightens the permissions of the
// practice's files (restrictPracticeFiles), restores the safety copy of an
// interrupted reload when the working file is gone, and moves a file left in the Documents
// folder itself into the data folder. Runs on the connection's worker at its first request.
QString openDatabaseFile(FileSystem &fs);

// Checks a database file that comes from outside (restore, import, download, merge source)
// before it is used: opened read-only on a defensive connection, "PRAGMA quick_check" says ok,
// its schema version is one this program can open (0 to the current one) and its schema is
// exactly that version's (Migration::schemaMismatch). Throws AppException naming the file and
// the reason otherwise (shownName, when given, in place of the file's own name). Blocks: run it
// off the window thread.
void verifyDatabaseFile(const QString &path, const QString &shownName = {});
// verifyDatabaseFile on a pool thread.
QFuture<void> verifyDatabaseFileAsync(const QString &path);

} // namespace tz::db
