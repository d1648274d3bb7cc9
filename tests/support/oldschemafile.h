#pragma once

// Database files at older schema versions, as earlier releases left them.

#include "database/connection.h"
#include "database/migration.h"

#include <QSet>
#include <QStringList>
#include <sqlite3.h>

namespace tz::test {

// Writes a file at an older version, built by taking the current tables and leaving out what the
// upgrade steps above that version add. Holds one client and one session.
inline void writeOldSchemaFile(const QString &path, int version) {
    QSet<QString> droppedTables;
    QSet<QString> droppedColumns; // "table.column"
    for (const db::UpgradeStep &step : db::Migration::upgradeSteps()) {
        if (version >= step.threshold)
            continue;
        for (const db::UpgradeAction &a : step.actions) {
            if (a.kind == db::UpgradeAction::CreateTable)
                droppedTables.insert(QLatin1String(a.text));
            if (a.kind == db::UpgradeAction::AddColumns)
                for (const char *c : a.columns)
                    droppedColumns.insert(QLatin1String(a.text) + '.' + QLatin1String(c));
        }
    }
    // Raw SQL on a connection that does not migrate.
    sqlite3 *raw = db::openSqliteFile(path);
    {
        db::SqlExecutor ex(raw);
        for (const db::TableInfo *t : db::allTableInfos()) {
            const QString name = QLatin1String(t->tableName);
            if (droppedTables.contains(name))
                continue;
            QStringList defs;
            for (const db::ColumnInfo &c : t->columns)
                if (!droppedColumns.contains(name + '.' + QLatin1String(c.sqlName)))
                    defs << c.definition();
            if (t->tableConstraint)
                defs << QLatin1String(t->tableConstraint);
            ex.executeScript(QStringLiteral("CREATE TABLE %1 (%2)").arg(name, defs.join(", ")));
        }
        ex.execute("INSERT INTO clients (full_name, created_at, updated_at) VALUES ('Старый клиент', 'c', 'u')");
        ex.execute(version < 2 ? QStringLiteral("INSERT INTO sessions (client_id, session_date, status, created_at, "
                                                "updated_at) VALUES (1, '2020-01-01', 'CANCELLED', 'c', 'u')")
                               : QStringLiteral("INSERT INTO sessions (client_id, session_date, start_time, status, "
                                                "created_at, updated_at) VALUES (1, '2020-01-01', '10:00', "
                                                "'CANCELLED', 'c', 'u')"));
        ex.setUserVersion(version);
    }
    sqlite3_close_v2(raw);
}

// Runs SQL text on a file without migrating it.
inline void rawSql(const QString &path, const QString &sql) {
    sqlite3 *raw = db::openSqliteFile(path);
    {
        db::SqlExecutor ex(raw);
        ex.executeScript(sql);
    }
    sqlite3_close_v2(raw);
}

} // namespace tz::test
