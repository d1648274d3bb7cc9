/*
 * Finds where the practice's database lives, puts the file there and checks database files before
 * they are used. openDatabaseFile works in a fixed order: permissions, then the safety copy of an
 * interrupted reload, then the move of a file from the Documents root. A restored safety copy
 * therefore counts as the working file before the root file is considered. The restore judges the
 * copy with verifyDatabaseFile, the same check that files from outside go through. Nothing is
 * remembered between calls: what lies on the disk decides each step.
 */
#include "database/datafolder.h"

#include "core/errors.h"
#include "core/logging.h"
#include "database/connection.h"
#include "database/migration.h"
#include "database/outsidefile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <sqlite3.h>

namespace tz::db {

QString documentsDirectory() {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        throw AppException(QStringLiteral("Не удалось определить папку «Документы»"));
    return docs;
}

QString getAppDirectory() {
    const QString path = QDir(documentsDirectory()).filePath(kDataFolderName);
    if (!ensurePrivateFolder(path))
        throw AppException(QStringLiteral("Не удалось создать папку данных %1").arg(path));
    return path;
}

// The suffix goes after the whole file name: sand_therapy.db gives sand_therapy.db.tmp and
// sand_therapy.db.bak. All three lie in one folder, so a rename between them never crosses to
// another disk folder.
DatabaseFiles DatabaseFiles::in(const QString &dataFolder) {
    const QString db = QDir(dataFolder).filePath(kDatabaseFileName);
    return {db, db + QStringLiteral(".tmp"), db + QStringLiteral(".bak")};
}

namespace {

// A reload stopped between moving the database away and putting a new one in place leaves only
// the safety copy: that copy is the data, not an empty new database.
void restoreInterruptedReload(FileSystem &fs, const DatabaseFiles &files) {
    // A working file that exists is never replaced here, even if it is damaged.
    if (fs.exists(files.database) || !fs.exists(files.backup))
        return;
    try {
        // The check comes before the rename: when it throws, the copy keeps its name and the
        // working path stays free.
        verifyDatabaseFile(files.backup);
        fs.rename(files.backup, files.database);
        logLine(lcDatabase, QStringLiteral("Database: Restored safety copy left by an interrupted reload: ") + files.database);
    } catch (const std::exception &e) {
        logLine(lcDatabase, QStringLiteral("Database: Safety copy left by an interrupted reload is unusable, kept in place: ") +
                errorText(e));
    }
}

} // namespace

void restrictPracticeFiles(const QString &dataFolder) {
    restrictTreeToOwner(dataFolder);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        return;
    for (const QFileInfo &f : QDir(downloads).entryInfoList(kDownloadsFilePatterns, QDir::Files | QDir::Hidden)) {
        // A link is passed over, so the permissions of its target elsewhere stay as they are.
        if (f.isSymLink())
            continue;
        // Caught per file, so one failure does not keep the rest from being tightened.
        try {
            restrictToOwner(f.absoluteFilePath());
        } catch (const std::exception &e) {
            logLine(lcDatabase, QStringLiteral("Files: ") + errorText(e));
        }
    }
}

QString openDatabaseFile(FileSystem &fs) {
    const QString rootFile = QDir(documentsDirectory()).filePath(kDatabaseFileName);
    const QString dataFolder = getAppDirectory();
    restrictPracticeFiles(dataFolder);
    const DatabaseFiles files = DatabaseFiles::in(dataFolder);
    restoreInterruptedReload(fs, files);

    if (fs.exists(rootFile) && QFileInfo(rootFile).absoluteFilePath() != QFileInfo(files.database).absoluteFilePath()) {
        if (fs.exists(files.database)) {
            logLine(lcDatabase, QStringLiteral("Database: Both root and subfolder DBs exist. Using subfolder version."));
        } else {
            // If the fold or the copy fails, the root file is the database for this run. A later
            // call tries the move again as long as the data folder holds no database.
            try {
                // A root file opened in its place before keeps the commits of its log in it.
                foldIntoRollbackMode(rootFile);
                copyFileSafely(fs, rootFile, files.database);
            } catch (const std::exception &e) {
                logLine(lcDatabase, QStringLiteral("Database: Migration failed: ") + errorText(e) +
                        QStringLiteral(". Falling back to root file."));
                return rootFile;
            }
            // The copy is complete: it is the database from now on, even if the old file stays.
            try {
                // If the removal fails, both files exist at the next start, and the branch above
                // then picks the one in the data folder.
                fs.remove(rootFile);
            } catch (const std::exception &e) {
                logLine(lcDatabase, QStringLiteral("Database: Could not delete the root file after migration: ") + errorText(e));
            }
            logLine(lcDatabase, QStringLiteral("Database: Migrated from root Documents to subfolder: ") + files.database);
        }
    }
    return files.database;
}

void verifyDatabaseFile(const QString &path, const QString &shownName) {
    const QString name = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    auto refuse = [&](const QString &reason) {
        return AppException(QStringLiteral("Файл %1 не является исправной базой данных: %2").arg(name, reason));
    };
    if (!QFileInfo(path).isFile())
        throw refuse(QStringLiteral("файл не найден"));
    sqlite3 *db = nullptr;
    try {
        db = openSqliteFile(path, true);
    } catch (const std::exception &e) {
        throw refuse(errorText(e));
    }
    // Nothing the file holds may change how this connection behaves.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Findings are kept in strings and thrown only after the connection is closed. A newer schema
    // has its own string because such a file is not damaged, and its message says so.
    QString problem, newer;
    try {
        // The executor lives only inside this block: its destructor finalizes the statements and
        // removes its hooks while the connection is still open.
        SqlExecutor ex(db);
        // A sound file answers with one row, "ok". Damage is described in one or more rows, the
        // first of which goes into the message.
        const QList<SqlRow> check = ex.select(QStringLiteral("PRAGMA quick_check"));
        if (check.size() != 1 || check.first().at(0).toText() != QLatin1String("ok")) {
            problem = QStringLiteral("проверка целостности: ") +
                      (check.isEmpty() ? QStringLiteral("нет ответа") : check.first().at(0).toText());
        } else {
            const int version = ex.userVersion();
            // If the current version were 5, a file with 6 would be newer, one with -1 unknown,
            // and 0 to 5 would have their schema compared.
            if (version > Migration::schemaVersion) {
                newer = Migration::newerSchemaMessage(version);
            } else if (version < 0) {
                problem = QStringLiteral("неизвестная версия схемы %1").arg(version);
            } else {
                // An older file is upgraded when it is opened: it must hold exactly what its
                // version had, and nothing that would run on its own (a trigger, a view).
                problem = Migration::schemaMismatch(ex, version);
            }
        }
    } catch (const std::exception &e) {
        problem = errorText(e);
    }
    sqlite3_close_v2(db);
    if (!newer.isEmpty())
        throw AppException(QStringLiteral("Файл %1 не подходит для замены базы данных. %2").arg(name, newer));
    if (!problem.isEmpty())
        throw refuse(problem);
}

QFuture<void> verifyDatabaseFileAsync(const QString &path) {
    // The path is captured by value because the caller's string may be gone when the pool thread
    // runs.
    return runFileWork([path] { verifyDatabaseFile(path); });
}

} // namespace tz::db
