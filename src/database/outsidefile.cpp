/*
 * Decides whether the rows of a database file from elsewhere can be taken in, and turns a
 * write-ahead-log file into a single plain one. The content check stops at its first problem and
 * returns it as text. It looks at the profile, then at the text lengths and number ranges of each
 * table known at the given version, then at the AUTOINCREMENT counters. The conversion takes a
 * path instead of an open executor, uses a connection of its own and reports failure by exception.
 */
#include "database/outsidefile.h"

#include "core/errors.h"
#include "database/connection.h"
#include "database/migration.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace tz::db {

namespace {

QString quotedName(const char *name) { return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"'); }

// The version's table list is asked first, because the select below would fail on a schema without
// the table.
QString profileProblem(SqlExecutor &ex, int version) {
    if (!Migration::tablesAtVersion(version).contains(QStringLiteral("therapist_profile")))
        return QStringLiteral("нет профиля терапевта с PIN-кодом (файл очень старой версии)");
    // Two rows are enough to tell none, one and several apart.
    const QList<SqlRow> rows = ex.select(QStringLiteral("SELECT id, pin_code FROM therapist_profile LIMIT 2"));
    if (rows.isEmpty())
        return QStringLiteral("нет профиля терапевта");
    if (rows.size() > 1)
        return QStringLiteral("в файле больше одного профиля терапевта");
    const SqlRow &profile = rows.first();
    // The type is tested before the value is read: SQLite may store another type than the column
    // declares.
    if (!profile.at(0).isInt() || profile.at(0).intValue() != 1)
        return QStringLiteral("профиль терапевта записан не под номером 1");
    if (!profile.at(1).isText() || !isCheckablePin(profile.at(1).toText()))
        return QStringLiteral("PIN-код профиля записан в виде, который программа не может проверить");
    return {};
}

// One scan of a table: for every column its longest value and, for whole-number columns, the
// largest and smallest number it holds.
QString boundsProblem(SqlExecutor &ex, const TableAtVersion &t) {
    // A text column adds one aggregate and another kind adds three, in column order. The loop that
    // reads the result steps through it in the same order, so both must change together.
    QStringList parts;
    for (const ColumnInfo *c : t.columns) {
        const QString name = quotedName(c->sqlName);
        // The cast makes length() count bytes, not characters. In a UTF-8 database 600,000
        // Cyrillic letters count as 1,200,000 and pass the bound of 1,048,576.
        parts << QStringLiteral("max(length(CAST(%1 AS BLOB)))").arg(name);
        // SQLite sorts text and blobs above numbers, so without the typeof test one stray text
        // would win max() and hide a number out of range.
        if (c->kind != ColKind::Text)
            parts << QStringLiteral("max(CASE WHEN typeof(%1) IN ('integer', 'real') THEN %1 END)").arg(name)
                  << QStringLiteral("min(CASE WHEN typeof(%1) IN ('integer', 'real') THEN %1 END)").arg(name);
    }
    const QList<SqlRow> rows = ex.select(
        QStringLiteral("SELECT %1 FROM %2").arg(parts.join(QStringLiteral(", ")), quotedName(t.table->tableName)));
    // An empty table still gives one row, of NULLs, which pass the tests below.
    if (rows.isEmpty())
        return {};
    const SqlRow &r = rows.first();
    const QString table = QLatin1String(t.table->tableName);
    // The bounds themselves are allowed: 2^53 passes, the integer 2^53 + 1 does not.
    const auto beyond = [](const SqlValue &v) {
        if (v.isInt())
            return v.intValue() > kValueBound || v.intValue() < -kValueBound;
        return v.isReal() && (v.realValue() > double(kValueBound) || v.realValue() < -double(kValueBound));
    };
    int at = 0;
    for (const ColumnInfo *c : t.columns) {
        const QString column = table + QLatin1Char('.') + QLatin1String(c->sqlName);
        const SqlValue length = r.at(at++);
        if (length.isInt() && length.intValue() > kTextBoundBytes)
            return QStringLiteral("значение столбца %1 длиннее %2 МБ").arg(column).arg(kTextBoundBytes >> 20);
        if (c->kind != ColKind::Text) {
            const SqlValue most = r.at(at++), least = r.at(at++);
            if (beyond(most) || beyond(least))
                return QStringLiteral("число в столбце %1 вне допустимых границ").arg(column);
        }
    }
    return {};
}

int journalModeByte(const QString &path, const QString &name) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppException(QStringLiteral("Файл %1 не открывается: %2").arg(name, f.errorString()));
    const QByteArray header = f.read(20);
    // A file too short for these bytes, an empty one included, counts as rollback mode.
    if (header.size() < 20)
        return 1;
    // Bytes 18 and 19: the file format versions for writing and reading, 2 for a WAL database.
    return std::max(int(quint8(header.at(18))), int(quint8(header.at(19))));
}

} // namespace

bool isCheckablePin(const QString &stored) {
    if (stored.startsWith(QStringLiteral("$argon2id$")))
        return stored.size() < 512;
    if (stored.size() != 4)
        return false;
    // Compared with the ASCII digits, since QChar::isDigit() also accepts those of other scripts.
    return std::all_of(stored.begin(), stored.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString outsideContentProblem(SqlExecutor &ex, int version) {
    QString problem = profileProblem(ex, version);
    if (!problem.isEmpty())
        return problem;
    for (const TableAtVersion &t : Migration::schemaAtVersion(version)) {
        problem = boundsProblem(ex, t);
        if (!problem.isEmpty())
            return problem;
    }
    // SQLite makes sqlite_sequence only with the first AUTOINCREMENT table, so it is looked up
    // before it is read.
    const bool counters =
        !ex.select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"))
             .isEmpty();
    if (counters)
        for (const SqlRow &r : ex.select(QStringLiteral("SELECT name, seq FROM sqlite_sequence"))) {
            const SqlValue seq = r.at(1);
            // A NULL counter passes. A negative one does not, though ordinary number columns may
            // go down to -2^53.
            if (!seq.isNull() && (!seq.isInt() || seq.intValue() > kValueBound || seq.intValue() < 0))
                return QStringLiteral("счётчик номеров таблицы %1 вне допустимых границ").arg(r.at(0).toText());
        }
    return {};
}

void foldIntoRollbackMode(const QString &path, const QString &shownName) {
    const QString name = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    if (journalModeByte(path, name) <= 1)
        return;
    sqlite3 *db = nullptr;
    QString problem;
    try {
        db = openSqliteFile(path, false);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        SqlExecutor ex(db);
        // Checkpoints the log into the file and removes it.
        const QList<SqlRow> mode = ex.select(QStringLiteral("PRAGMA journal_mode = DELETE"));
        if (mode.isEmpty() || mode.first().at(0).toText().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            problem = QStringLiteral("не удалось перевести его из режима WAL");
    } catch (const std::exception &e) {
        // Kept as text so that the handle is closed before anything is thrown.
        problem = errorText(e);
    }
    // Null when opening threw. The executor ended with the try block, before its handle closes.
    if (db)
        sqlite3_close_v2(db);
    if (problem.isEmpty() && journalModeByte(path, name) > 1)
        problem = QStringLiteral("не удалось перевести его из режима WAL");
    if (!problem.isEmpty())
        throw AppException(QStringLiteral("Файл %1 не является исправной базой данных: %2").arg(name, problem));
    // Reached only after the header shows rollback mode. Removed earlier, the log could take
    // commits with it that the main file did not hold yet.
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

} // namespace tz::db
