#include "backup/backuplist.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "database/connection.h"
#include "database/datafolder.h"
#include "database/executor.h"
#include "database/migration.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <sqlite3.h>

#include <algorithm>

namespace tz::backup {

BackupKind backupKindOf(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    if (name.startsWith(QStringLiteral("ДО_ОТКАТА")) || name.contains(QStringLiteral("BEFORE_RESTORE")))
        return BackupKind::Insurance;
    if (name.startsWith(QStringLiteral("Ручной")))
        return BackupKind::Manual;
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

void verifyReplacementFile(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    auto refuse = [&](const QString &reason) {
        return AppException(QStringLiteral("Файл %1 не является исправной базой данных: %2").arg(name, reason));
    };
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw refuse(QStringLiteral("файл не открывается"));
        // An empty or foreign file would otherwise open as a new, empty database.
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            throw refuse(QStringLiteral("это не файл базы данных"));
    }
    // Integrity, schema version and the tables of that version (an older file is upgraded when
    // opened).
    db::verifyDatabaseFile(path);

    sqlite3 *handle = nullptr;
    try {
        handle = db::openSqliteFile(path, true);
    } catch (const std::exception &e) {
        throw refuse(errorText(e));
    }
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // What a database of this program has beyond that: a schema version and its profile row.
    QString problem;
    try {
        db::SqlExecutor ex(handle);
        const int version = ex.userVersion();
        if (version < 1)
            problem = QStringLiteral("неизвестная версия схемы");
        else if (db::Migration::tablesAtVersion(version).contains(QStringLiteral("therapist_profile")) &&
                 ex.select(QStringLiteral("SELECT 1 FROM therapist_profile LIMIT 1")).isEmpty())
            problem = QStringLiteral("нет профиля терапевта");
    } catch (const std::exception &e) {
        problem = errorText(e);
    }
    sqlite3_close_v2(handle);
    if (!problem.isEmpty())
        throw refuse(problem);
}

QFuture<void> verifyReplacementFileAsync(const QString &path) {
    return runFileWork([path] { verifyReplacementFile(path); });
}

} // namespace tz::backup
