/*
 * Checks the database file itself: the schema and seeded rows of a new file, the upgrade of files
 * from versions 1 to 22, and the check that verifyDatabaseFile makes of files from elsewhere. A
 * table of expected columns written out by hand is compared with what SQLite reports, so the
 * program's definitions are not tested against themselves. PracticeDatabase does its opening work,
 * upgrade included, at the first request, so a test makes one before it looks at the version, the
 * log or an error. Files are prepared through writeOldSchemaFile, rawSql or a raw handle, and that
 * handle is closed before the program opens the file.
 */
#include "database/datafolder.h"
#include "database/practicedatabase.h"
#include "oldschemafile.h"

#include <sqlite3.h>
#include "testsupport.h"

#include <QtTest>

using namespace tz::db;
using tz::test::await;

namespace {

// The expected schema, column by column: name, type, NOT NULL, default literal, constraint.
struct ExpectedColumn {
    const char *name, *type;
    bool notNull;
    const char *dflt; // nullptr: no default
    // "PK" alone is a key declared at the end of the table and "PK AI" one with AUTOINCREMENT in
    // the column itself. An empty string means none of these.
    const char *constraint; // "PK", "PK AI", "UNIQUE", "CHECK", "REF table"
};
struct ExpectedTable {
    const char *name;
    std::vector<ExpectedColumn> columns;
};

// The order of the columns counts for a new file, where they are compared by position, but not for
// an upgraded one, where both lists are sorted first. A change of the schema has to be entered
// here by hand.
const std::vector<ExpectedTable> &expectedSchema() {
    static const std::vector<ExpectedTable> schema = {
        {"clients",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"full_name", "TEXT", true, nullptr, ""},
          {"date_of_birth", "TEXT", false, nullptr, ""},
          {"phone", "TEXT", false, nullptr, ""},
          {"email", "TEXT", false, nullptr, ""},
          {"notes", "TEXT", false, nullptr, ""},
          {"primary_request", "TEXT", false, nullptr, ""},
          {"first_contact_date", "TEXT", false, nullptr, ""},
          {"therapy_status", "TEXT", true, "'IN_PROGRESS'", ""},
          {"created_at", "TEXT", true, nullptr, ""},
          {"updated_at", "TEXT", true, nullptr, ""},
          {"is_deleted", "INTEGER", true, "0", ""},
          {"is_system", "INTEGER", true, "0", "CHECK"},
          {"deletion_reason", "TEXT", false, nullptr, ""}}},
        {"sessions",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"client_id", "INTEGER", true, nullptr, "REF clients"},
          {"session_date", "TEXT", true, nullptr, ""},
          {"start_time", "TEXT", false, nullptr, ""},
          {"end_time", "TEXT", false, nullptr, ""},
          {"duration_minutes", "INTEGER", true, "50", ""},
          {"session_cost", "INTEGER", true, "0", ""},
          {"is_conflicted", "INTEGER", true, "0", ""},
          {"status", "TEXT", true, "'PLANNED'", ""},
          {"event_type", "TEXT", true, "'CLIENT'", ""},
          {"title", "TEXT", false, nullptr, ""},
          {"linked_client_id", "INTEGER", false, nullptr, "REF clients"},
          {"voice_note_transcript", "TEXT", false, nullptr, ""},
          {"voice_note_path", "TEXT", false, nullptr, ""},
          {"is_voice_note_transferred", "INTEGER", true, "0", ""},
          {"therapy_notes", "TEXT", false, nullptr, ""},
          {"ai_summary", "TEXT", false, nullptr, ""},
          {"created_at", "TEXT", true, nullptr, ""},
          {"updated_at", "TEXT", true, nullptr, ""},
          {"last_interacted_at", "TEXT", false, nullptr, ""},
          {"is_deleted", "INTEGER", true, "0", ""},
          {"deletion_reason", "TEXT", false, nullptr, ""},
          {"archived_client_name", "TEXT", false, nullptr, ""}}},
        {"categories",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"name", "TEXT", true, nullptr, ""},
          {"description", "TEXT", false, nullptr, ""},
          {"color_hex", "TEXT", true, "'#000000'", ""},
          {"updated_at", "TEXT", true, "''", ""}}},
        {"images",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"session_id", "INTEGER", true, nullptr, "REF sessions"},
          {"category_id", "INTEGER", false, nullptr, "REF categories"},
          {"file_path", "TEXT", true, nullptr, ""},
          {"original_filename", "TEXT", true, nullptr, ""},
          {"analyst_comment", "TEXT", false, nullptr, ""},
          {"interactive_markers", "TEXT", false, nullptr, ""},
          {"ai_tags", "TEXT", false, nullptr, ""},
          {"created_at", "TEXT", true, nullptr, ""},
          {"updated_at", "TEXT", true, nullptr, ""},
          {"is_deleted", "INTEGER", true, "0", ""},
          {"quarter_turns", "INTEGER", true, "0", ""}}},
        {"working_hours",
         {{"day_of_week", "INTEGER", true, nullptr, "PK"},
          {"start_time", "TEXT", true, "'10:00'", ""},
          {"end_time", "TEXT", true, "'19:00'", ""},
          {"break_start_time", "TEXT", false, nullptr, ""},
          {"break_end_time", "TEXT", false, nullptr, ""},
          {"is_day_off", "INTEGER", true, "0", ""},
          {"default_slot_duration", "INTEGER", true, "50", ""},
          {"default_buffer_minutes", "INTEGER", true, "10", ""},
          {"updated_at", "TEXT", true, "''", ""}}},
        {"therapist_profile",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"full_name", "TEXT", true, "'Терапевт'", ""},
          {"specialization", "TEXT", true, "'Песочный терапевт'", ""},
          {"phone", "TEXT", false, nullptr, ""},
          {"email", "TEXT", false, nullptr, ""},
          {"office_address", "TEXT", false, nullptr, ""},
          {"driving_directions", "TEXT", false, nullptr, ""},
          {"pin_code", "TEXT", true, "'4719'", ""},
          {"master_password_hash", "TEXT", false, nullptr, ""},
          {"master_password_salt", "TEXT", false, nullptr, ""},
          {"notification_minutes_before", "INTEGER", true, "60", ""},
          {"notification_sound_uri", "TEXT", false, nullptr, ""},
          {"notification_sound_name", "TEXT", false, nullptr, ""},
          {"ai_api_key", "TEXT", false, nullptr, ""},
          {"ai_model", "TEXT", true, "'gemini-1.5-flash'", ""},
          {"is_auto_ai_enabled", "INTEGER", true, "0", ""},
          {"updated_at", "TEXT", true, "''", ""}}},
        {"schedule_exceptions",
         {{"id", "INTEGER", true, nullptr, "PK AI"},
          {"date", "TEXT", true, nullptr, "UNIQUE"},
          {"is_blocked", "INTEGER", true, "1", ""},
          {"notes", "TEXT", false, nullptr, ""},
          {"updated_at", "TEXT", true, nullptr, ""},
          {"is_deleted", "INTEGER", true, "0", ""}}},
    };
    return schema;
}

QList<SqlRow> q(PracticeDatabase &db, const QString &sql) {
    return await(db.run([sql](SqlExecutor &ex) { return ex.select(sql); }));
}

// "name|type|notnull|default" of each column, in the file's order.
QStringList columnsOf(PracticeDatabase &db, const QString &table) {
    QStringList out;
    for (const SqlRow &r : q(db, QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(r.value("name").toText(), r.value("type").toText(), r.value("notnull").toText(),
                        r.value("dflt_value").toText());
    return out;
}

// Builds the same strings from the expected table, so the two lists can be compared directly. A
// missing default is spelled null, to match the text of a NULL value; defaults are read as UTF-8
// because some of them are Cyrillic.
QStringList expectedColumns(const ExpectedTable &t) {
    QStringList out;
    for (const auto &c : t.columns)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(QLatin1String(c.name), QLatin1String(c.type), c.notNull ? "1" : "0",
                        c.dflt ? QString::fromUtf8(c.dflt) : QStringLiteral("null"));
    return out;
}

} // namespace

class TestSchema : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Counts the files made so far. It is raised before use, so the names run f1.db, f2.db and so
    // on, and a data row never meets the file of an earlier one.
    int m_n = 0;
    QString newPath() { return m_dir.filePath(QStringLiteral("f%1.db").arg(++m_n)); }

    // Writes a file with the schema of the given version under a fresh name. The file is not
    // opened by the program here, so it is still at that version when the test gets it.
    QString makeOldFile(int version) {
        const QString path = newPath();
        tz::test::writeOldSchemaFile(path, version);
        return path;
    }

private slots:
    void newFileHasExactlyTheSchema() {
        auto db = PracticeDatabase::direct(newPath());
        // The version of the present schema. It is repeated in the tests below, and the loop over
        // old versions ends one below it.
        QCOMPARE(q(*db, "PRAGMA user_version").first().at(0).intValue(), 23);
        QStringList tables;
        // AUTOINCREMENT makes SQLite add a table of its own, sqlite_sequence, which the pattern
        // leaves out. Ordering by rowid gives the order of creation, so the list also fixes that
        // order.
        for (const SqlRow &r : q(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                      "'sqlite_%' ORDER BY rowid"))
            tables << r.at(0).toText();
        QCOMPARE(tables, QStringList({"clients", "sessions", "categories", "images", "working_hours",
                                      "therapist_profile", "schedule_exceptions"}));

        for (const ExpectedTable &t : expectedSchema()) {
            const QString name = QLatin1String(t.name);
            QCOMPARE(columnsOf(*db, name), expectedColumns(t));
            const QString ddl = q(*db, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '%1'").arg(name))
                                    .first().at(0).toText();
            const auto info = q(*db, QStringLiteral("PRAGMA table_info(%1)").arg(name));
            const auto fks = q(*db, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(name));
            // Indexing info by i relies on the comparison of the column lists above: it ends the
            // test if a column is missing or out of place.
            for (int i = 0; i < int(t.columns.size()); ++i) {
                const ExpectedColumn &c = t.columns[i];
                const QString cons = QLatin1String(c.constraint);
                // The pk value is 0 for a column outside the key and otherwise its position within
                // the key.
                QCOMPARE(info[i].value("pk").intValue() > 0, cons.startsWith("PK"));
                if (cons == "PK AI")
                    QVERIFY(ddl.contains(QStringLiteral("%1 INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT").arg(c.name)));
                if (cons == "CHECK")
                    QVERIFY(ddl.contains(QStringLiteral("CHECK (\"is_system\" IN (0, 1))")));
                if (cons == "UNIQUE")
                    QVERIFY(ddl.contains(QStringLiteral("%1 TEXT NOT NULL UNIQUE").arg(c.name)));
                // Stays empty for a column without a reference, so a foreign key that is not
                // expected fails as well as a missing one. For client_id both sides read "REF
                // clients.id".
                QString ref;
                for (const SqlRow &fk : fks)
                    if (fk.value("from").toText() == QLatin1String(c.name))
                        ref = QStringLiteral("REF ") + fk.value("table").toText() + '.' + fk.value("to").toText();
                QCOMPARE(ref, cons.startsWith("REF") ? cons + QStringLiteral(".id") : QString());
            }
        }
        // The loop looks at the wording of the key only for "PK AI", so the one table that
        // declares its key separately is checked here.
        QVERIFY(q(*db, "SELECT sql FROM sqlite_master WHERE name = 'working_hours'")
                    .first().at(0).toText().contains("PRIMARY KEY (day_of_week)"));
    }

    void newFileHasTheSeededRows() {
        auto db = PracticeDatabase::direct(newPath());
        const auto cats = await(db->run([](SqlExecutor &ex) {
            return ex.selectRecords<Category>(Select::from<Category>().orderBy({asc(col(&Category::id))}));
        }));
        QCOMPARE(cats.size(), 3);
        // Comparing the text of the whole record covers every field it prints at once, including
        // the updatedAt that is left empty.
        QCOMPARE(cats[0].toString(), QStringLiteral("Category(id: 1, name: Первичная картина, description: Исходное "
                                                    "расположение песка и фигурок в начале сеанса, colorHex: "
                                                    "#3498db, updatedAt: )"));
        QCOMPARE(cats[1].name, QStringLiteral("Трансформация"));
        QCOMPARE(cats[2].colorHex, QStringLiteral("#2ecc71"));

        const auto hours = await(db->run([](SqlExecutor &ex) {
            return ex.selectRecords<WorkingHour>(Select::from<WorkingHour>().orderBy({asc(col(&WorkingHour::dayOfWeek))}));
        }));
        QCOMPARE(hours.size(), 7);
        for (const WorkingHour &h : hours) {
            QCOMPARE(h.startTime, QStringLiteral("10:00"));
            QCOMPARE(h.endTime, QStringLiteral("19:00"));
            // With value_or a missing break fails the comparison instead of reading an empty
            // optional.
            QCOMPARE(h.breakStartTime.value_or(""), QStringLiteral("13:00"));
            QCOMPARE(h.breakEndTime.value_or(""), QStringLiteral("14:00"));
            // Days 6 and 7 are days off, though they are seeded with the same hours and break as
            // the others.
            QCOMPARE(h.isDayOff, h.dayOfWeek >= 6 ? 1 : 0);
            QCOMPARE(h.defaultSlotDuration, 50);
            QCOMPARE(h.defaultBufferMinutes, 10);
            QCOMPARE(h.updatedAt, QString(""));
        }
        const auto profiles = await(db->run([](SqlExecutor &ex) {
            return ex.selectRecords<TherapistProfileData>(Select::from<TherapistProfileData>());
        }));
        QCOMPARE(profiles.size(), 1);
        const TherapistProfileData &p = profiles.first();
        QCOMPARE(p.id, 1);
        QCOMPARE(p.pinCode, QStringLiteral("4719"));
        QCOMPARE(p.fullName, QStringLiteral("Терапевт"));
        QCOMPARE(p.notificationMinutesBefore, 60);
        QCOMPARE(p.aiModel, QStringLiteral("gemini-1.5-flash"));
        // Unlike the seeded categories and hours, the profile gets a real timestamp. This check
        // must come first, since the next line dereferences the parsed value.
        QVERIFY(tryParseDateTime(p.updatedAt).has_value());
        // On a new file the logical time is exactly the one written to the profile.
        QCOMPARE(await(db->getLogicalTime()), *tryParseDateTime(p.updatedAt));
    }

    void everyOlderVersionUpgrades_data() {
        QTest::addColumn<int>("version");
        // Ends one below the present version and has to be raised with it, or the newest step of
        // the upgrade goes untested.
        for (int v = 1; v <= 22; ++v)
            QTest::newRow(qPrintable(QStringLiteral("v%1").arg(v))) << v;
    }

    void everyOlderVersionUpgrades() {
        QFETCH(int, version);
        const QString path = makeOldFile(version);
        // Listens before the file is opened, since the upgrade writes its log lines during the
        // first request.
        tz::test::LogCapture log;
        auto db = PracticeDatabase::direct(path);
        QCOMPARE(q(*db, "PRAGMA user_version").first().at(0).intValue(), 23);
        for (const ExpectedTable &t : expectedSchema()) {
            // Added columns come last in an upgraded table; the set and each definition match.
            QStringList have = columnsOf(*db, QLatin1String(t.name)), want = expectedColumns(t);
            have.sort();
            want.sort();
            QCOMPARE(have, want);
        }
        // The client that was in the old file must survive every path of steps.
        QCOMPARE(q(*db, "SELECT full_name FROM clients").first().at(0).toText(), QStringLiteral("Старый клиент"));
        const auto session = q(*db, "SELECT status, duration_minutes, event_type FROM sessions").first();
        // The step to version 12 settles the spelling of the status. A file from 11 ends with
        // CANCELED, while one already at 12 no longer passes through that step and keeps
        // CANCELLED.
        QCOMPARE(session.at(0).toText(), version < 12 ? QStringLiteral("CANCELED") : QStringLiteral("CANCELLED"));
        QCOMPARE(session.at(1).intValue(), 50);
        // Holds also for files whose sessions had no event_type yet: rows that existed before the
        // column was added must read as client sessions.
        QCOMPARE(session.at(2).toText(), QStringLiteral("CLIENT"));
        // Within this data it applies to version 22 alone, whose last step must not have to skip a
        // column.
        if (version >= 22)
            QVERIFY2(!log.anyStartsWith("Migration: "), qPrintable(log.lines().join('\n')));
        // A profile row exists exactly once, seeded only where the upgrade created the table.
        QCOMPARE(q(*db, "SELECT COUNT(*) FROM therapist_profile").first().at(0).intValue(), version <= 3 ? 1 : 0);
        // The same rule for the working hours: a start from version 1 gives the seven days, and
        // from 2 on an empty table is left empty.
        QCOMPARE(q(*db, "SELECT COUNT(*) FROM working_hours").first().at(0).intValue(), version < 2 ? 7 : 0);
        // SQLite keeps this setting per connection and not in the file, so it has to be on after
        // the upgrade whatever the steps did with it.
        QCOMPARE(q(*db, "PRAGMA foreign_keys").first().at(0).intValue(), 1);
    }

    // On the long way from version 1, later steps want to add columns that their tables already
    // have. SQLite refuses to add a column twice, so those steps must notice it, log it and go on.
    void versionOneLogsTheSkippedColumns() {
        const QString path = makeOldFile(1);
        tz::test::LogCapture log;
        auto db = PracticeDatabase::direct(path);
        // The query itself does not matter; it is the first request and so sets off the upgrade.
        q(*db, "SELECT 1");
        for (const char *line : {
                 "Migration: Column break_start_time already exists in working_hours, skipping.",
                 "Migration: Column break_end_time already exists in working_hours, skipping.",
                 "Migration: Column updated_at already exists in working_hours, skipping.",
                 "Migration: Column notification_minutes_before already exists in therapist_profile, skipping.",
                 "Migration: Column is_auto_ai_enabled already exists in therapist_profile, skipping.",
                 "Migration: Column is_deleted already exists in schedule_exceptions, skipping.",
             })
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        // Seeded by the step below 2: no break.
        const auto h = q(*db, "SELECT break_start_time, is_day_off FROM working_hours WHERE day_of_week = 6").first();
        // In a new file day 6 has a break from 13:00 to 14:00; here it has none, but it is a day
        // off in both.
        QVERIFY(h.at(0).isNull());
        QCOMPARE(h.at(1).intValue(), 1);
    }

    // Makes an upgrade fail by hiding a table, puts the table back and opens the file again. The
    // version must stay at the old number after the failure, as it is what makes the next opening
    // run the steps again.
    void failedUpgradeIsRepeatedAtTheNextOpen() {
        const QString path = makeOldFile(16);
        {
            // Opened past PracticeDatabase, which would start the upgrade at the first request.
            sqlite3 *raw = openSqliteFile(path);
            SqlExecutor ex(raw);
            ex.executeScript("PRAGMA foreign_keys = OFF; ALTER TABLE sessions RENAME TO sessions_kept");
            // Statements must be finalized before the handle is closed: sqlite3_close_v2 keeps a
            // connection alive while it still has open ones, and the file would stay in use.
            ex.finalizeAll();
            sqlite3_close_v2(raw);
        }
        {
            // Creating the object does not throw yet; the failure comes with the first request.
            auto db = PracticeDatabase::direct(path);
            const QString err = tz::test::thrownText([&] { q(*db, "SELECT 1"); });
            QVERIFY2(err.contains("no such table: sessions"), qPrintable(err));
            // A failed open can be tried again by the next request; it fails the same way.
            QVERIFY(!tz::test::thrownText([&] { q(*db, "SELECT 1"); }).isEmpty());
        }
        {
            sqlite3 *raw = openSqliteFile(path);
            SqlExecutor ex(raw);
            // Still the old number, so a failed upgrade is not taken for a finished one.
            QCOMPARE(ex.userVersion(), 16);
            ex.executeScript("ALTER TABLE sessions_kept RENAME TO sessions");
            ex.finalizeAll();
            sqlite3_close_v2(raw);
        }
        tz::test::LogCapture log;
        auto db = PracticeDatabase::direct(path);
        QCOMPARE(q(*db, "PRAGMA user_version").first().at(0).intValue(), 23);
        // The repeated run meets quarter_turns already in images and has to pass over it instead
        // of failing there.
        QVERIFY(log.contains("Migration: Column quarter_turns already exists in images, skipping."));
    }

    void seedingNeverDuplicatesRows() {
        // An upgrade from 3 that had already created and seeded the profile before failing.
        const QString path = makeOldFile(3);
        {
            sqlite3 *raw = openSqliteFile(path);
            SqlExecutor ex(raw);
            // Uses the program's present definition, so the table looks as the interrupted upgrade
            // would have left it, while the file still says version 3.
            ex.executeScript(TableTraits<TherapistProfileData>::info().createStatement());
            // A pin unlike the default shows afterwards whether this row was kept or replaced by a
            // seeded one.
            ex.execute("INSERT INTO therapist_profile (id, pin_code, updated_at) VALUES (1, '1111', 'x')");
            ex.finalizeAll();
            sqlite3_close_v2(raw);
        }
        tz::test::LogCapture log;
        auto db = PracticeDatabase::direct(path);
        const auto rows = q(*db, "SELECT id, pin_code FROM therapist_profile");
        // The upgrade passes the seeding step again, and the row that is there wins: one row, with
        // its own pin.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().at(1).toText(), QStringLiteral("1111"));
    }

    // A file from outside is held to the whole schema of its own version: what a hostile or broken
    // file adds (a trigger that rewrites notes, a view) or lacks is refused before it is used.
    void outsideFileMustHaveTheSchemaOfItsVersion_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("reason"); // empty: accepted
        // Missing indexes are no fault, since the program makes them when it opens the file.
        QTest::newRow("current, without the indexes") << 23 << "" << "";
        QTest::newRow("current, with the indexes") << 23
            << "CREATE INDEX idx_sessions_date ON sessions (session_date);"
               "CREATE INDEX idx_images_session ON images (session_id);" << "";
        // Old files are measured by the schema of their own version and need no upgrade before the
        // check.
        QTest::newRow("old version") << 12 << "" << "";
        QTest::newRow("first version") << 1 << "" << "";
        QTest::newRow("trigger") << 23
            << "CREATE TRIGGER wipe AFTER UPDATE OF therapy_notes ON sessions BEGIN "
               "UPDATE sessions SET therapy_notes = 'стерто' WHERE id = NEW.id; END" << "в файле есть триггер wipe";
        QTest::newRow("view") << 23 << "CREATE VIEW everyone AS SELECT * FROM clients"
                              << "в файле есть представление everyone";
        // The reason names table and column, so the cases also hold the check to finding the right
        // place and not just to refusing.
        QTest::newRow("missing column") << 23 << "ALTER TABLE clients DROP COLUMN phone" << "нет столбца clients.phone";
        QTest::newRow("extra column") << 23 << "ALTER TABLE clients ADD COLUMN remark TEXT"
                                      << "лишний столбец clients.remark";
        // The column is right in version 23 but unknown to 12. Let through, it would be in the way
        // of the step that adds it.
        QTest::newRow("column of a later version") << 12 << "ALTER TABLE sessions ADD COLUMN event_type TEXT"
                                                   << "лишний столбец sessions.event_type";
        QTest::newRow("generated column") << 23
            << "ALTER TABLE clients ADD COLUMN shout TEXT GENERATED ALWAYS AS (upper(full_name)) VIRTUAL"
            << "лишний столбец clients.shout";
        // SQLite cannot change the type of a column in place, so it is dropped and added again.
        // That also moves it to the end, yet the reason given is the type.
        QTest::newRow("other type") << 23
            << "ALTER TABLE clients DROP COLUMN phone; ALTER TABLE clients ADD COLUMN phone INTEGER"
            << "столбец clients.phone имеет тип INTEGER вместо TEXT";
        QTest::newRow("extra table") << 23 << "CREATE TABLE stash (x TEXT)" << "лишняя таблица stash";
        QTest::newRow("foreign index") << 23 << "CREATE INDEX idx_names ON clients (full_name)"
                                       << "посторонний индекс idx_names";
        // A known name is not enough: the index is there under the program's name but on another
        // column.
        QTest::newRow("own index changed") << 23 << "CREATE INDEX idx_sessions_date ON sessions (status)"
                                           << "индекс idx_sessions_date отличается от индекса программы";
        // The column is the right one here; only the sort order differs, and that is refused too.
        QTest::newRow("own index descending") << 23 << "CREATE INDEX idx_sessions_date ON sessions (session_date DESC)"
                                              << "индекс idx_sessions_date отличается от индекса программы";
        // A unique index would allow a single image per session, so later inserts would fail.
        QTest::newRow("own index unique") << 23 << "CREATE UNIQUE INDEX idx_images_session ON images (session_id)"
                                          << "индекс idx_images_session отличается от индекса программы";
        // Quotes and blanks do not count: what is compared is what the index does, not its text.
        QTest::newRow("own index spelled otherwise")
            << 23 << "CREATE INDEX \"idx_sessions_date\" ON \"sessions\"(\"session_date\")" << "";
    }

    void outsideFileMustHaveTheSchemaOfItsVersion() {
        QFETCH(int, version);
        QFETCH(QString, sql);
        QFETCH(QString, reason);
        const QString path = makeOldFile(version);
        // Without SQL the file stays exactly as written for its version.
        if (!sql.isEmpty())
            tz::test::rawSql(path, sql);
        const QString error = tz::test::thrownText([&] { verifyDatabaseFile(path); });
        if (reason.isEmpty()) {
            // thrownText gives an empty string when nothing was thrown, which is how acceptance
            // shows.
            QCOMPARE(error, QString());
        } else {
            // The whole message is compared. It carries the bare file name, not the path.
            QCOMPARE(error, QStringLiteral("Exception: Файл %1 не является исправной базой данных: %2")
                                .arg(QFileInfo(path).fileName(), reason));
        }
    }

    // Each table's statement as stored is held to the program's definitions: a file whose tables
    // were declared with another default, key order, conflict clause or table option is refused,
    // one that only spells them otherwise (quotes, letter case, blanks, comments) is not.
    void outsideFileMustDeclareItsTablesAsTheProgram_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("reason"); // empty: accepted
        // Columns, types and order all match here; only the default differs, and it would mark a
        // client added without the flag as deleted at once.
        QTest::newRow("archived at birth") << "clients" << "is_deleted INTEGER NOT NULL DEFAULT 0"
                                           << "is_deleted INTEGER NOT NULL DEFAULT 1"
                                           << "столбец clients.is_deleted объявлен иначе, чем в программе: INTEGER NOT "
                                              "NULL DEFAULT 1";
        // In SQLite an INTEGER PRIMARY KEY declared DESC is not an alias of the rowid, so the id
        // would no longer be filled in by itself.
        QTest::newRow("key in descending order") << "clients" << "PRIMARY KEY AUTOINCREMENT" << "PRIMARY KEY DESC"
                                                 << "столбец clients.id объявлен иначе, чем в программе: INTEGER NOT "
                                                    "NULL PRIMARY KEY DESC";
        // Appended after the last column as a constraint of the table. With it, a second session
        // of a client would silently replace the first.
        QTest::newRow("unique replacing") << "sessions" << "archived_client_name TEXT NULL"
                                          << "archived_client_name TEXT NULL, UNIQUE (client_id) ON CONFLICT REPLACE"
                                          << "у таблицы sessions другие ограничения, чем в программе";
        // A client without a name would be skipped without an error instead of being refused.
        QTest::newRow("conflict clause on a column") << "clients" << "full_name TEXT NOT NULL"
                                                     << "full_name TEXT NOT NULL ON CONFLICT IGNORE"
                                                     << "столбец clients.full_name объявлен иначе, чем в программе: "
                                                        "TEXT NOT NULL ON CONFLICT IGNORE";
        // A table option stands after the closing bracket, where a comparison of columns and
        // constraints alone would not see it.
        QTest::newRow("without rowid") << "working_hours" << "PRIMARY KEY (day_of_week))"
                                       << "PRIMARY KEY (day_of_week)) WITHOUT ROWID"
                                       << "таблица working_hours объявлена с WITHOUT ROWID";
        // The reason shows the clause in the form used for comparing: names without quotes and in
        // capitals, with blanks between the parts.
        QTest::newRow("other check") << "clients" << "IN (0, 1)" << "IN (0, 1, 2)"
                                     << "столбец clients.is_system объявлен иначе, чем в программе: INTEGER NOT NULL "
                                        "DEFAULT 0 CHECK ( IS_SYSTEM IN ( 0 , 1 , 2 ) )";
        // The comment needs its line break, or it would swallow the id column that follows.
        QTest::newRow("quoted, lower case, commented") << "categories" << "CREATE TABLE categories (id INTEGER NOT NULL"
                                                       << "create table \"categories\" ( -- kinds of photographs\n"
                                                          " [id]   integer not null"
                                                       << "";
        // A bare NULL only says that the column may be empty, which is so without it as well.
        QTest::newRow("no bare NULL") << "clients" << "phone TEXT NULL" << "phone TEXT" << "";
    }

    void outsideFileMustDeclareItsTablesAsTheProgram() {
        QFETCH(QString, table);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, reason);
        const QString path = newPath();
        QStringList statements;
        // Every table of the program is written, so the one changed statement is the only
        // difference the check can find.
        for (const TableInfo *t : allTableInfos()) {
            // Some of the texts to replace start at CREATE TABLE and the name, and would not be
            // found with these words in between.
            QString create = t->createStatement().replace(QStringLiteral(" IF NOT EXISTS"), QString());
            if (QLatin1String(t->tableName) == table) {
                // If a definition changes and the text is no longer in it, the replacement would
                // do nothing, and the cases that expect acceptance would pass without testing
                // anything.
                QVERIFY2(create.contains(from), qPrintable(create));
                create.replace(from, to);
            }
            statements << create;
        }
        // The join adds only line breaks, so each statement has to bring its own semicolon. The
        // version is set so that the file is measured as a present one.
        tz::test::rawSql(path, statements.join(QLatin1Char('\n')) + QStringLiteral("PRAGMA user_version = 23;"));
        const QString error = tz::test::thrownText([&] { verifyDatabaseFile(path); });
        if (reason.isEmpty())
            QCOMPARE(error, QString());
        else
            QCOMPARE(error, QStringLiteral("Exception: Файл %1 не является исправной базой данных: %2")
                                .arg(QFileInfo(path).fileName(), reason));
    }

    // The program's own database passes its own check, indexes and all.
    void ownDatabasePassesTheCheck() {
        const QString path = m_dir.filePath("own.db");
        auto db = PracticeDatabase::direct(path);
        // This first request creates the file, and the four indexes must already be there when it
        // is answered.
        QCOMPARE(q(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'")
                     .first().at(0).intValue(), 4);
        // Closed first, so that the check reads a finished file that no connection still holds.
        await(db->closeDatabase());
        QCOMPARE(tz::test::thrownText([&] { verifyDatabaseFile(path); }), QString());
    }
};

// Runs without a GUI application, as the tests need only the event loop.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
