/*
 * Brings a database file to the program's schema version, and separately compares a file's schema
 * with what its version should hold. One table of upgrade steps drives both: an upgrade runs the
 * steps above the stored version, and the expected schema is today's table definitions minus what
 * those same steps add. Opening refuses newer files first, then creates or upgrades, then sets the
 * connection up and makes the indexes, and writes the version last. Table, column and seed actions
 * accept what is already there, so they can be repeated. The comparison only reads, and returns
 * the first difference as text.
 */
#include "database/migration.h"

#include "core/clock.h"
#include "core/preferences.h"
#include "database/schemasql.h"

#include <sqlite3.h>

#include <algorithm>
#include <tuple>

namespace tz::db {

void Migration::open(SqlExecutor &ex) {
    // SQLite reports 0 for a file whose version was never set, which is why 0 is taken as a new
    // file below.
    const int stored = ex.userVersion();
    // Its tables may hold columns and meanings this program does not know; relabelling the file
    // would make the newer release treat it as old.
    if (stored > schemaVersion)
        throw AppException(newerSchemaMessage(stored));
    if (stored == 0)
        onCreate(ex);
    else if (stored != schemaVersion)
        onUpgrade(ex, stored, schemaVersion);
    // Runs after the tables are made or upgraded, because the indexes name columns that an older
    // file may gain only in onUpgrade(), such as event_type at 18.
    beforeOpen(ex);
    // Written last: an exception in any earlier step leaves the old number in place, so the next
    // open takes the same branch again.
    if (stored != schemaVersion)
        ex.setUserVersion(schemaVersion);
}

// Uses today's definitions, so a new file goes straight to the current schema without running an
// upgrade step.
void Migration::createAllTables(SqlExecutor &ex) {
    for (const TableInfo *t : allTableInfos())
        ex.executeScript(t->createStatement());
}

// The table is made from today's definition, not from the one of the step's version. A file at
// version 3 therefore gets therapist_profile with notification_minutes_before already in it at
// step 4, and step 5 then finds that column present.
void Migration::createTableIfMissing(SqlExecutor &ex, const TableInfo &table) {
    try {
        ex.executeScript(table.createStatement());
    } catch (const SqliteException &e) {
        // SQLite reports this case with its general error code, so the message text is what tells
        // it from a real failure, which is thrown on. An existing table is left as it is; its
        // columns aren't compared here.
        if (!e.message().contains(QLatin1String("already exists")))
            throw;
        logLine(lcDatabase, QStringLiteral("Migration: Table %1 already exists, skipping.").arg(QLatin1String(table.tableName)));
    }
}

void Migration::addColumnIfMissing(SqlExecutor &ex, const TableInfo &table, const QString &column) {
    // A column that the definitions don't know is a mistake in the step table, so it stops the
    // upgrade before any SQL runs.
    const ColumnInfo *c = table.column(column);
    if (!c)
        throw AppException(QStringLiteral("No column %1 in %2").arg(column, QLatin1String(table.tableName)));
    try {
        // SQLite sets limits on a column added this way: it can't be PRIMARY KEY or UNIQUE, and
        // NOT NULL needs a default that isn't null. Definitions listed in an AddColumns action
        // have to keep to that.
        ex.executeScript(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2;")
                             .arg(QLatin1String(table.tableName), c->definition()));
    } catch (const SqliteException &e) {
        if (!e.message().contains(QLatin1String("duplicate column name")))
            throw;
        logLine(lcDatabase, QStringLiteral("Migration: Column %1 already exists in %2, skipping.")
                    .arg(column, QLatin1String(table.tableName)));
    }
}

// Seeds run again after a failed and retried open; they never duplicate rows.
void Migration::seedCategories(SqlExecutor &ex) {
    // COUNT(*) gives one row even for an empty table, so first() has something to read. A single
    // existing category, whatever its name, stops the seeding.
    const auto count = ex.select(QStringLiteral("SELECT COUNT(*) FROM categories")).first().at(0).intValue();
    if (count > 0)
        return;
    const struct {
        const char *name, *description, *color;
    } seeds[] = {
        {"Первичная картина", "Исходное расположение песка и фигурок в начале сеанса", "#3498db"},
        {"Трансформация", "Изменения ландшафта в процессе проработки", "#e67e22"},
        {"Итоговая картина", "Завершенная композиция в конце сеанса", "#2ecc71"},
    };
    for (const auto &s : seeds)
        ex.insert(forInsert(CategoryInsert{QString::fromUtf8(s.name), std::optional(QString::fromUtf8(s.description)),
                                           QString::fromUtf8(s.color)}));
}

// Days 1 to 5 are working days, and 6 and 7 are days off that still carry hours. A new file gets
// the 13:00 to 14:00 break; a file upgraded from version 1 gets the same hours with the break
// fields left unset.
void Migration::seedWorkingHours(SqlExecutor &ex, bool withBreak) {
    for (int day = 1; day <= 7; ++day) {
        WorkingHoursCompanion c;
        c.dayOfWeek = qint64(day);
        c.startTime = QStringLiteral("10:00");
        c.endTime = QStringLiteral("19:00");
        if (withBreak) {
            c.breakStartTime = std::optional(QStringLiteral("13:00"));
            c.breakEndTime = std::optional(QStringLiteral("14:00"));
        }
        c.isDayOff = qint64(day >= 6 ? 1 : 0);
        // A row that collides with a stored one is skipped, so hours already in the table aren't
        // overwritten.
        ex.insert(c, InsertMode::InsertOrIgnore);
    }
}

void Migration::seedProfile(SqlExecutor &ex) {
    const auto count = ex.select(QStringLiteral("SELECT COUNT(*) FROM therapist_profile")).first().at(0).intValue();
    if (count > 0)
        return;
    TherapistProfileCompanion c = forInsert(TherapistProfileInsert{defaultPin(), isoText(m_clock())});
    // The fixed id makes a second insert collide with the first instead of adding another profile.
    c.id = qint64(1);
    ex.insert(c, InsertMode::InsertOrIgnore);
}

void Migration::onCreate(SqlExecutor &ex) {
    createAllTables(ex);
    seedCategories(ex);
    seedWorkingHours(ex, true);
    seedProfile(ex);
}

// A threshold is the version that introduced the change. A column added to the definitions of an
// existing table must be listed here as well, under a new threshold and with schemaVersion raised;
// otherwise older files don't get it, and schemaAtVersion() claims that they already had it.
const std::vector<UpgradeStep> &Migration::upgradeSteps() {
    using A = UpgradeAction;
    // Thresholds rise down the list, and later steps rely on tables made by earlier ones. Versions
    // 3 and 23 have no entry: a file at 22 runs no step and gets just the connection settings, the
    // indexes and the new number.
    static const std::vector<UpgradeStep> steps = {
        {2,
         {{A::AddColumns, "clients", {"therapy_status"}},
          {A::AddColumns, "sessions", {"start_time", "end_time", "duration_minutes", "session_cost", "is_conflicted"}},
          {A::CreateTable, "working_hours", {}},
          {A::SeedWorkingHoursWithoutBreak, nullptr, {}}}},
        {4, {{A::CreateTable, "therapist_profile", {}}, {A::SeedProfile, nullptr, {}}}},
        {5, {{A::AddColumns, "therapist_profile", {"notification_minutes_before"}}}},
        {6,
         {{A::AddColumns, "working_hours", {"break_start_time", "break_end_time"}},
          {A::AddColumns, "clients", {"deletion_reason"}}}},
        {7, {{A::AddColumns, "sessions", {"archived_client_name"}}}},
        {8, {{A::AddColumns, "therapist_profile", {"master_password_hash", "master_password_salt"}}}},
        {9, {{A::AddColumns, "sessions", {"deletion_reason"}}}},
        {10, {{A::AddColumns, "clients", {"primary_request", "first_contact_date"}}}},
        {11, {{A::AddColumns, "therapist_profile", {"notification_sound_uri", "notification_sound_name"}}}},
        {12, {{A::Sql, "UPDATE sessions SET status = 'CANCELED' WHERE status = 'CANCELLED'", {}}}},
        {13, {{A::CreateTable, "schedule_exceptions", {}}}},
        {14,
         {{A::AddColumns, "schedule_exceptions", {"is_deleted"}},
          {A::AddColumns, "working_hours", {"updated_at"}},
          {A::AddColumns, "categories", {"updated_at"}}}},
        {15, {{A::AddColumns, "therapist_profile", {"ai_api_key", "ai_model"}}}},
        {16,
         {{A::AddColumns, "images", {"ai_tags"}}, {A::AddColumns, "therapist_profile", {"is_auto_ai_enabled"}}}},
        {17, {{A::AddColumns, "images", {"quarter_turns"}}}},
        {18, {{A::AddColumns, "sessions", {"event_type", "title", "linked_client_id"}}}},
        {19, {{A::AddColumns, "clients", {"is_system"}}}},
        {20, {{A::AddColumns, "sessions", {"voice_note_transcript", "voice_note_path"}}}},
        {21, {{A::AddColumns, "sessions", {"is_voice_note_transferred"}}}},
        {22, {{A::AddColumns, "sessions", {"last_interacted_at"}}}},
    };
    return steps;
}

QStringList Migration::tablesAtVersion(int version) {
    QStringList tables;
    for (const TableAtVersion &t : schemaAtVersion(version))
        tables << QLatin1String(t.table->tableName);
    return tables;
}

// Works backwards from today's definitions. For version 12 the steps from 13 on count as later, so
// schedule_exceptions is left out, sessions comes without event_type, title and the other later
// columns, and working_hours without updated_at.
std::vector<TableAtVersion> Migration::schemaAtVersion(int version) {
    QSet<QString> laterTables;
    QSet<QString> laterColumns; // "table.column"
    for (const UpgradeStep &step : upgradeSteps()) {
        // The same comparison as in onUpgrade(); the two must agree, or a file would be checked
        // against a schema that its upgrades don't lead to.
        if (version >= step.threshold)
            continue;
        // Seed and Sql actions change rows, not the schema, so they are passed over. Their text
        // may be null or a statement and mustn't be read as a table name.
        for (const UpgradeAction &a : step.actions) {
            if (a.kind == UpgradeAction::CreateTable)
                laterTables.insert(QLatin1String(a.text));
            else if (a.kind == UpgradeAction::AddColumns)
                for (const char *c : a.columns)
                    laterColumns.insert(QLatin1String(a.text) + QLatin1Char('.') + QLatin1String(c));
        }
    }
    std::vector<TableAtVersion> out;
    for (const TableInfo *t : allTableInfos()) {
        const QString table = QLatin1String(t->tableName);
        if (laterTables.contains(table))
            continue;
        TableAtVersion entry{t, {}};
        // The pointers refer to the shared table definitions, so an entry owns no column data of
        // its own.
        for (const ColumnInfo &c : t->columns)
            if (!laterColumns.contains(table + QLatin1Char('.') + QLatin1String(c.sqlName)))
                entry.columns.push_back(&c);
        out.push_back(std::move(entry));
    }
    return out;
}

// Gives, for example, "CREATE INDEX IF NOT EXISTS idx_sessions_date ON sessions (session_date);".
// SQLite matches the name alone here, so an index of that name with other columns is kept
// unchanged.
QString IndexInfo::createStatement() const {
    QStringList names;
    for (const char *c : columns)
        names << QLatin1String(c);
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3);")
        .arg(QLatin1String(name), QLatin1String(table), names.join(QStringLiteral(", ")));
}

// Lookups of the repositories. Indexes change no result, only the speed of the reads.
const std::vector<IndexInfo> &Migration::ownIndexes() {
    // Changing the columns of an entry under its old name doesn't reach files that already have
    // the index, and schemaMismatch() would then report them. A changed index needs a new name or
    // an explicit drop of the old one.
    static const std::vector<IndexInfo> indexes = {
        {"idx_sessions_client", "sessions", {"client_id", "status", "is_deleted"}},
        {"idx_sessions_date", "sessions", {"session_date"}},
        // Covers the finance summary, which reads no other column.
        {"idx_sessions_finance", "sessions", {"session_date", "is_deleted", "event_type", "status", "session_cost"}},
        {"idx_images_session", "images", {"session_id"}},
    };
    return indexes;
}

namespace {

// Tables SQLite keeps for itself: AUTOINCREMENT counters and the statistics of ANALYZE.
bool isSqliteOwnTable(const QString &name) {
    return name == QLatin1String("sqlite_sequence") || name == QLatin1String("sqlite_stat1") ||
           name == QLatin1String("sqlite_stat4");
}

bool isPrimaryKeyColumn(const TableInfo &t, const ColumnInfo &c) {
    return t.primaryKey().contains(QLatin1String(c.sqlName));
}

// Checks both ways: each column of the file must be expected, with the right type and key
// membership, and then each expected column must have been seen. Returns the first problem, or an
// empty string.
QString columnsProblem(SqlExecutor &ex, const TableAtVersion &expected) {
    const QString table = QLatin1String(expected.table->tableName);
    QHash<QString, const ColumnInfo *> wanted;
    for (const ColumnInfo *c : expected.columns)
        wanted.insert(QLatin1String(c->sqlName), c);
    QSet<QString> seen;
    // table_xinfo is used because table_info leaves out hidden and generated columns, which would
    // then go unnoticed.
    const auto rows = ex.select(QStringLiteral("SELECT name, type, pk, hidden FROM pragma_table_xinfo(?1)"),
                                {SqlValue(table)});
    for (const SqlRow &r : rows) {
        const QString name = r.at(0).toText();
        const ColumnInfo *c = wanted.value(name);
        // Hidden and generated columns are computed by the file, not stored by the program.
        if (!c || r.at(3).intValue() != 0)
            return QStringLiteral("лишний столбец %1.%2").arg(table, name);
        const QString type = r.at(1).toText();
        if (type.compare(c->sqlType(), Qt::CaseInsensitive) != 0)
            return QStringLiteral("столбец %1.%2 имеет тип %3 вместо %4")
                .arg(table, name, type.isEmpty() ? QStringLiteral("без типа") : type, c->sqlType());
        // pk is the column's position in the primary key, counted from 1, and 0 outside it. Only
        // membership is compared here; the order of a composite key is part of the table
        // constraint that definitionProblem() compares.
        if ((r.at(2).intValue() != 0) != isPrimaryKeyColumn(*expected.table, *c))
            return QStringLiteral("у столбца %1.%2 другой первичный ключ").arg(table, name);
        seen.insert(name);
    }
    for (const ColumnInfo *c : expected.columns)
        if (!seen.contains(QLatin1String(c->sqlName)))
            return QStringLiteral("нет столбца %1.%2").arg(table, QLatin1String(c->sqlName));
    return {};
}

QString indexProblem(const QString &name, const QString &table, const SqlValue &sql) {
    // Those of UNIQUE and PRIMARY KEY constraints carry no SQL of their own.
    if (name.startsWith(QLatin1String("sqlite_autoindex_")) && sql.isNull())
        return {};
    const auto &own = Migration::ownIndexes();
    // Looked up by name first, then tied to its table, so one of the program's index names on
    // another table is reported as foreign.
    const auto it = std::find_if(own.begin(), own.end(), [&](const IndexInfo &i) { return name == QLatin1String(i.name); });
    if (it == own.end() || table != QLatin1String(it->table))
        return QStringLiteral("посторонний индекс %1").arg(name);
    // The whole statement: its columns, their order and collation, UNIQUE, a WHERE clause.
    if (sql.isNull() || normalisedIndexStatement(sql.toText()) != normalisedIndexStatement(it->createStatement()))
        return QStringLiteral("индекс %1 отличается от индекса программы").arg(name);
    return {};
}

// The table's statement as SQLite keeps it, against the program's definitions of its columns at
// that version: every column constraint, default and conflict clause, the table constraints and
// the table options. The columns may stand in any order (an upgrade appends them).
QString definitionProblem(const TableAtVersion &expected, const QString &sql) {
    const QString table = QLatin1String(expected.table->tableName);
    const std::optional<TableStatement> stored = parseTableStatement(sql);
    if (!stored)
        return QStringLiteral("определение таблицы %1 не читается").arg(table);
    // Options follow the closing bracket, such as WITHOUT ROWID or STRICT. The program's tables
    // are expected to have none, so a single one is a mismatch.
    if (!stored->options.isEmpty())
        return QStringLiteral("таблица %1 объявлена с %2").arg(table, stored->options.join(QLatin1Char(' ')));
    QHash<QString, QStringList> wanted;
    // Keyed by the upper-case name, the form in which a stored column's first token is looked up
    // below; the messages turn it back to lower case.
    for (const ColumnInfo *c : expected.columns)
        wanted.insert(QString::fromLatin1(c->sqlName).toUpper(), definitionTokens(c->definition()));
    // Finds extra and differing columns but not absent ones. schemaMismatch() runs
    // columnsProblem() first, and that has already reported a missing column.
    for (const QStringList &column : stored->columns) {
        const auto it = wanted.constFind(column.value(0));
        if (it == wanted.cend())
            return QStringLiteral("лишний столбец %1.%2").arg(table, column.value(0).toLower());
        if (*it != column)
            return QStringLiteral("столбец %1.%2 объявлен иначе, чем в программе: %3")
                .arg(table, column.value(0).toLower(), column.mid(1).join(QLatin1Char(' ')));
    }
    // A definition holds at most one table constraint. Comparing whole lists also catches an
    // additional constraint in the file, or one where none is expected.
    QList<QStringList> constraints;
    if (expected.table->tableConstraint)
        constraints.append(definitionTokens(QString::fromLatin1(expected.table->tableConstraint)));
    if (stored->constraints != constraints)
        return QStringLiteral("у таблицы %1 другие ограничения, чем в программе").arg(table);
    return {};
}

} // namespace

// Goes from coarse to fine: foreign objects, missing tables, then the columns and statement of
// each table, and the indexes last. It stops at the first stage that finds a problem.
QString Migration::schemaMismatch(SqlExecutor &ex, int version) {
    QHash<QString, TableAtVersion> wanted;
    // The hash serves lookups by name and has no fixed order. The later loops ask
    // schemaAtVersion() again to go through the tables in definition order, so the same file gives
    // the same first problem.
    for (TableAtVersion &t : schemaAtVersion(version))
        wanted.insert(QLatin1String(t.table->tableName), std::move(t));
    QSet<QString> present;
    QHash<QString, QString> statements;
    QList<std::tuple<QString, QString, SqlValue>> indexes;
    for (const SqlRow &r : ex.select(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"))) {
        const QString type = r.at(0).toText(), name = r.at(1).toText();
        if (type == QLatin1String("trigger"))
            return QStringLiteral("в файле есть триггер %1").arg(name);
        if (type == QLatin1String("view"))
            return QStringLiteral("в файле есть представление %1").arg(name);
        if (type == QLatin1String("index")) {
            // Indexes are set aside until the tables have passed, so a damaged table is reported
            // before an index on it.
            indexes.append({name, r.at(2).toText(), r.at(3)});
            continue;
        }
        if (type != QLatin1String("table"))
            return QStringLiteral("неизвестный объект схемы %1").arg(name);
        // This comes before the lookup in wanted, which would report SQLite's own tables as extra.
        if (isSqliteOwnTable(name))
            continue;
        if (!wanted.contains(name))
            return QStringLiteral("лишняя таблица %1").arg(name);
        // SQLite lists a virtual table with the type "table", so only its statement gives it away.
        if (r.at(3).toText().trimmed().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive))
            return QStringLiteral("таблица %1 виртуальная").arg(name);
        present.insert(name);
        statements.insert(name, r.at(3).toText());
    }
    // All the missing tables go into one message, unlike the other checks, which name a single
    // object.
    QStringList missing;
    for (const TableAtVersion &t : schemaAtVersion(version))
        if (!present.contains(QLatin1String(t.table->tableName)))
            missing << QLatin1String(t.table->tableName);
    if (!missing.isEmpty())
        return QStringLiteral("нет таблиц ") + missing.join(QStringLiteral(", "));
    for (const TableAtVersion &t : schemaAtVersion(version)) {
        // The column check goes first because its message is more exact; the statement is parsed
        // only when names, types and keys agree.
        QString problem = columnsProblem(ex, t);
        if (problem.isEmpty())
            problem = definitionProblem(t, statements.value(QLatin1String(t.table->tableName)));
        if (!problem.isEmpty())
            return problem;
    }
    for (const auto &[name, table, sql] : indexes) {
        const QString problem = indexProblem(name, table, sql);
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

QString Migration::newerSchemaMessage(int version) {
    return QStringLiteral("База данных создана более новой версией программы (версия схемы %1, поддерживаются "
                          "версии до %2). Обновите программу.")
        .arg(version)
        .arg(schemaVersion);
}

// Steps name their tables as text, so a table removed from the definitions but still named in a
// step would make older files fail here during the upgrade.
static const TableInfo &tableByName(const char *name) {
    for (const TableInfo *t : allTableInfos())
        if (qstrcmp(t->tableName, name) == 0)
            return *t;
    throw AppException(QStringLiteral("No table %1").arg(QLatin1String(name)));
}

// The target version isn't used: the steps above from run to the end of the list. From 18, those
// for 19, 20, 21 and 22 run, while the step for 18 is passed over because the file already has it.
void Migration::onUpgrade(SqlExecutor &ex, int from, int) {
    for (const UpgradeStep &step : upgradeSteps()) {
        if (from >= step.threshold)
            continue;
        for (const UpgradeAction &a : step.actions) {
            switch (a.kind) {
            case UpgradeAction::AddColumns:
                for (const char *c : a.columns)
                    addColumnIfMissing(ex, tableByName(a.text), QString::fromLatin1(c));
                break;
            case UpgradeAction::CreateTable:
                createTableIfMissing(ex, tableByName(a.text));
                break;
            case UpgradeAction::SeedWorkingHoursWithoutBreak:
                seedWorkingHours(ex, false);
                break;
            case UpgradeAction::SeedProfile:
                seedProfile(ex);
                break;
            case UpgradeAction::Sql:
                // Unlike the other actions, this one has no check for work already done, so the
                // statement itself must bear repeating. The status update does: a second run finds
                // no row with the old spelling.
                ex.execute(QString::fromUtf8(a.text));
                break;
            }
        }
    }
}

void Migration::beforeOpen(SqlExecutor &ex) {
    ex.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    // A file opened here keeps the rollback journal (the working connection moves to a
    // write-ahead log after this). NORMAL still syncs the journal and the file at each commit,
    // which keeps the file whole on today's journaling file systems.
    ex.executeScript(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Made at every open, so that files from other computers get them too.
    if (sqlite3_db_readonly(ex.handle(), "main") != 1)
        for (const IndexInfo &index : ownIndexes())
            ex.executeScript(index.createStatement());
}

} // namespace tz::db
