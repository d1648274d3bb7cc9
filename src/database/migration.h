#pragma once

#include "core/clock.h"
#include "database/executor.h"

namespace tz::db {

// One action of an upgrade step; text is the table name, or the SQL of a Sql action.
struct UpgradeAction {
    enum Kind { AddColumns, CreateTable, SeedWorkingHoursWithoutBreak, SeedProfile, Sql } kind;
    const char *text;
    std::vector<const char *> columns;
};

// A step runs when the stored version is below its threshold.
struct UpgradeStep {
    int threshold;
    std::vector<UpgradeAction> actions;
};

// One of the program's own indexes; made at every open (beforeOpen).
struct IndexInfo {
    const char *name;
    const char *table;
    std::vector<const char *> columns;

    QString createStatement() const;
};

// The columns one table holds at some schema version, in definition order.
struct TableAtVersion {
    const TableInfo *table;
    std::vector<const ColumnInfo *> columns;
};

// Creates a new database file or upgrades an older one to the current schema version.
class Migration {
public:
    static constexpr int schemaVersion = 23;

    // clock stamps the profile row a new file is seeded with.
    explicit Migration(NowSource clock = systemNow) : m_clock(std::move(clock)) {}

    // The whole opening: read the stored version, create or upgrade, switch foreign keys on,
    // store the version. Runs before the first query is served.
    void open(SqlExecutor &ex);

    void onCreate(SqlExecutor &ex);
    void onUpgrade(SqlExecutor &ex, int from, int to);
    void beforeOpen(SqlExecutor &ex);

    // The upgrade steps in the order they run.
    static const std::vector<UpgradeStep> &upgradeSteps();
    // The tables a file at the given stored version holds: those no upgrade step above that
    // version creates. Version 0 asks the same as version 1, so that an empty file never passes
    // for a database.
    static QStringList tablesAtVersion(int version);
    // The tables and columns a file at the given stored version holds (version 0 as version 1):
    // the table definitions without what the upgrade steps above that version add.
    static std::vector<TableAtVersion> schemaAtVersion(int version);
    static const std::vector<IndexInfo> &ownIndexes();
    // Why the schema of an open file is not exactly that of its stored version (tables, columns
    // with their declared types and keys, each table's statement as stored against the program's
    // definitions with every constraint, default, conflict clause and option, no other table, the
    // program's own indexes only and each as the program makes it, no trigger, no view), in
    // Russian; empty when it is.
    static QString schemaMismatch(SqlExecutor &ex, int version);
    // Why a file at a version newer than this program's schema cannot be opened.
    static QString newerSchemaMessage(int version);

    static void createAllTables(SqlExecutor &ex);
    static void createTableIfMissing(SqlExecutor &ex, const TableInfo &table);
    static void addColumnIfMissing(SqlExecutor &ex, const TableInfo &table, const QString &column);

private:
    static void seedCategories(SqlExecutor &ex);
    static void seedWorkingHours(SqlExecutor &ex, bool withBreak);
    void seedProfile(SqlExecutor &ex);

    NowSource m_clock;
};

} // namespace tz::db
