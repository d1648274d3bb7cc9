#include "migration.h"

#include "clock.h"
#include "preferences.h"

#include <sqlite3.h>

namespace tz::db {

void Migration::open(SqlExecutor &ex) {
    const int stored = ex.userVersion();
    // Its tables may hold columns and meanings this program does not know; relabelling the file
    // would make the newer release treat it as old.
    if (stored > schemaVersion)
        throw AppException(newerSchemaMessage(stored));
    if (stored == 0)
        onCreate(ex);
    else if (stored != schemaVersion)
        onUpgrade(ex, stored, schemaVersion);
    beforeOpen(ex);
    if (stored != schemaVersion)
        ex.setUserVersion(schemaVersion);
}

void Migration::createAllTables(SqlExecutor &ex) {
    for (const TableInfo *t : allTableInfos())
        ex.executeScript(t->createStatement());
}

void Migration::createTableIfMissing(SqlExecutor &ex, const TableInfo &table) {
    try {
        ex.executeScript(table.createStatement());
    } catch (const SqliteException &e) {
        if (!e.message().contains(QLatin1String("already exists")))
            throw;
        logLine(lcDatabase, QStringLiteral("Migration: Table %1 already exists, skipping.").arg(QLatin1String(table.tableName)));
    }
}

void Migration::addColumnIfMissing(SqlExecutor &ex, const TableInfo &table, const QString &column) {
    const ColumnInfo *c = table.column(column);
    if (!c)
        throw AppException(QStringLiteral("No column %1 in %2").arg(column, QLatin1String(table.tableName)));
    try {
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
        ex.insert(c, InsertMode::InsertOrIgnore);
    }
}

void Migration::seedProfile(SqlExecutor &ex) {
    const auto count = ex.select(QStringLiteral("SELECT COUNT(*) FROM therapist_profile")).first().at(0).intValue();
    if (count > 0)
        return;
    TherapistProfileCompanion c = forInsert(TherapistProfileInsert{defaultPin(), nowText()});
    c.id = qint64(1);
    ex.insert(c, InsertMode::InsertOrIgnore);
}

void Migration::onCreate(SqlExecutor &ex) {
    createAllTables(ex);
    seedCategories(ex);
    seedWorkingHours(ex, true);
    seedProfile(ex);
}

const std::vector<UpgradeStep> &Migration::upgradeSteps() {
    using A = UpgradeAction;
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
    QSet<QString> later;
    for (const UpgradeStep &step : upgradeSteps())
        if (version < step.threshold)
            for (const UpgradeAction &a : step.actions)
                if (a.kind == UpgradeAction::CreateTable)
                    later.insert(QLatin1String(a.text));
    QStringList tables;
    for (const TableInfo *t : allTableInfos())
        if (!later.contains(QLatin1String(t->tableName)))
            tables << QLatin1String(t->tableName);
    return tables;
}

QString Migration::newerSchemaMessage(int version) {
    return QStringLiteral("База данных создана более новой версией программы (версия схемы %1, поддерживаются "
                          "версии до %2). Обновите программу.")
        .arg(version)
        .arg(schemaVersion);
}

static const TableInfo &tableByName(const char *name) {
    for (const TableInfo *t : allTableInfos())
        if (qstrcmp(t->tableName, name) == 0)
            return *t;
    throw AppException(QStringLiteral("No table %1").arg(QLatin1String(name)));
}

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
                ex.execute(QString::fromUtf8(a.text));
                break;
            }
        }
    }
}

void Migration::beforeOpen(SqlExecutor &ex) {
    ex.executeScript(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Lookups of the repositories; made at every open so that files from other computers get
    // them too. Indexes change no result, only the speed of the reads.
    if (sqlite3_db_readonly(ex.handle(), "main") != 1)
        ex.executeScript(QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_sessions_client ON sessions (client_id, status, is_deleted);"
            "CREATE INDEX IF NOT EXISTS idx_sessions_date ON sessions (session_date);"
            // Covers the finance summary, which reads no other column.
            "CREATE INDEX IF NOT EXISTS idx_sessions_finance ON sessions "
            "(session_date, is_deleted, event_type, status, session_cost);"
            "CREATE INDEX IF NOT EXISTS idx_images_session ON images (session_id);"));
}

} // namespace tz::db
