/*
 * Runs SQL on one SQLite connection, keeps statements prepared and reports which rows and tables
 * the commits touched. Writes built from a TableInfo look up their statement by a small key first
 * and build the SQL text only on a miss. Changes noted by the update hook gather in m_pending,
 * move to m_committed once no transaction is open, and are handed out by takeCommittedChanges; a
 * full rollback drops them. Transactions nest through m_depth, with savepoints inside the outer
 * one. The connection must outlive the executor.
 */
#include "database/executor.h"

#include <sqlite3.h>

namespace tz::db {

// A compiled statement, owned by m_cache under its SQL text. The column names are shared with the
// rows it yields, and the text is kept for error messages.
struct SqlExecutor::Prepared {
    sqlite3_stmt *stmt = nullptr;
    std::shared_ptr<const RowColumns> columns;
    QString sql;
};

// The table counts by the address of its description, not by its name, so that object must stay in
// place as long as the cache does.
size_t qHash(const SqlExecutor::WriteKey &k, size_t seed) {
    return qHashMulti(seed, quintptr(k.table), k.kind, k.mask, k.otherMask, k.tail);
}

namespace {

// The SQL names of the columns of a set, in column order.
QStringList namesOf(const TableInfo &info, quint64 mask) {
    // Bit i stands for column i: mask 5 (binary 101) gives the first and third names. The mask has
    // room for 64 columns.
    QStringList out;
    for (size_t i = 0; i < info.columns.size(); ++i)
        if (mask & (quint64(1) << i))
            out << QString::fromLatin1(info.columns[i].sqlName);
    return out;
}

QString marks(qsizetype n) {
    QStringList out;
    for (qsizetype i = 0; i < n; ++i)
        out << QStringLiteral("?");
    return out.join(QStringLiteral(", "));
}

// Names a and b give "a = ?, b = ?"; with " AND " as separator the same text serves as a WHERE
// condition.
QString assignments(const QStringList &names, const QString &separator = QStringLiteral(", ")) {
    QStringList out;
    for (const QString &n : names)
        out << n + QStringLiteral(" = ?");
    return out.join(separator);
}

} // namespace

// A connection has one slot for each of these callbacks, so it can serve only one executor at a
// time. They receive this pointer, so the executor must not move.
SqlExecutor::SqlExecutor(sqlite3 *db) : m_db(db) {
    sqlite3_update_hook(m_db, &SqlExecutor::updateHook, this);
    sqlite3_rollback_hook(m_db, &SqlExecutor::rollbackHook, this);
    sqlite3_set_authorizer(m_db, &SqlExecutor::authorize, this);
}

SqlExecutor::~SqlExecutor() {
    finalizeAll();
    sqlite3_update_hook(m_db, nullptr, nullptr);
    sqlite3_rollback_hook(m_db, nullptr, nullptr);
    sqlite3_set_authorizer(m_db, nullptr, nullptr);
}

// m_writes points to objects that m_cache owns, so both are emptied together. References returned
// by prepare end here.
void SqlExecutor::finalizeAll() {
    for (Prepared *p : std::as_const(m_cache)) {
        sqlite3_finalize(p->stmt);
        delete p;
    }
    m_cache.clear();
    m_writes.clear();
}

// Only updates are noted row by row. An insert, a delete, or an update arriving when 512 ids are
// held marks the whole table instead and drops the ids.
void SqlExecutor::updateHook(void *self, int op, const char *, const char *table, long long rowid) {
    RowChanges &rows = static_cast<SqlExecutor *>(self)->m_pending[QString::fromUtf8(table)];
    if (rows.other)
        return;
    // Past a few hundred rows a reader reads the table again anyway.
    if (op != SQLITE_UPDATE || rows.updated.size() >= 512) {
        rows.other = true;
        rows.updated.clear();
        return;
    }
    rows.updated.insert(rowid);
}

// A DELETE without WHERE would empty its table in one step that skips the update hook, so the
// watched queries over it would not re-run. Answering "ignore" for the DELETE keeps it deleting,
// row by row. The DELETE that a DROP of the table asks for is allowed as it is.
// The program creates no trigger and no view, but a file from elsewhere may carry them (one that
// rewrites notes behind every save): a statement that would run one that this connection did not
// create itself is refused. The last argument names the innermost trigger or view an access
// comes from.
int SqlExecutor::authorize(void *self, int action, const char *a, const char *, const char *,
                           const char *triggerOrView) {
    // SQLite asks this while it compiles a statement, so a denial makes prepare fail before
    // anything has run.
    auto *ex = static_cast<SqlExecutor *>(self);
    if (action == SQLITE_CREATE_TRIGGER || action == SQLITE_CREATE_TEMP_TRIGGER || action == SQLITE_CREATE_VIEW ||
        action == SQLITE_CREATE_TEMP_VIEW) {
        // Stored in lower case, as the lookup below is, because SQL names ignore case.
        if (a)
            ex->m_createdHere.insert(QByteArray(a).toLower());
    }
    if (triggerOrView && !ex->m_createdHere.contains(QByteArray(triggerOrView).toLower()))
        return SQLITE_DENY;
    switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VTABLE:
        // The name links two callbacks: DROP TABLE notes first reports the drop, then a DELETE on
        // notes. That DELETE uses the name up, so a later one on a table of that name is handled
        // row by row again.
        ex->m_droppedTable = a;
        return SQLITE_OK;
    case SQLITE_DELETE:
        if (!a || qstrncmp(a, "sqlite_", 7) == 0)
            return SQLITE_OK;
        if (ex->m_droppedTable == a) {
            ex->m_droppedTable.clear();
            return SQLITE_OK;
        }
        return SQLITE_IGNORE;
    default:
        return SQLITE_OK;
    }
}

void SqlExecutor::rollbackHook(void *self) {
    static_cast<SqlExecutor *>(self)->m_pending.clear();
}

// The message is the connection's latest error, so no other SQL may run between the failure and
// this call.
void SqlExecutor::fail(const QString &sql) {
    throw SqliteException(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)), sql);
}

// The reference stays valid until finalizeAll, since the cache holds pointers. A cached statement
// comes back reset and with its old parameters cleared.
SqlExecutor::Prepared &SqlExecutor::prepare(const QString &sql) {
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        sqlite3_reset((*it)->stmt);
        sqlite3_clear_bindings((*it)->stmt);
        return **it;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
        SQLITE_OK)
        fail(sql);
    // Text made of blanks or comments compiles without an error but yields no statement.
    if (!stmt)
        throw AppException(QStringLiteral("Empty SQL statement"));
    auto *p = new Prepared;
    p->stmt = stmt;
    p->sql = sql;
    QList<QString> names;
    const int n = sqlite3_column_count(stmt);
    names.reserve(n);
    for (int i = 0; i < n; ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
    p->columns = std::make_shared<RowColumns>(names);
    m_cache.insert(sql, p);
    return *p;
}

void SqlExecutor::bind(sqlite3_stmt *stmt, const SqlParams &params, const QString &sql) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    // SQLite would treat a parameter left unbound as NULL without complaint, so a wrong count is
    // stopped here.
    if (expected != params.size())
        throw AppException(QStringLiteral("Statement expects %1 parameters, %2 given").arg(expected).arg(params.size()));
    for (int i = 0; i < params.size(); ++i) {
        const SqlValue &v = params.at(i);
        int rc;
        if (v.isNull())
            rc = sqlite3_bind_null(stmt, i + 1);
        else if (v.isInt())
            rc = sqlite3_bind_int64(stmt, i + 1, v.intValue());
        else if (v.isReal())
            rc = sqlite3_bind_double(stmt, i + 1, v.realValue());
        else if (v.isText()) {
            const QByteArray utf8 = v.textValue().toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy; utf8 is gone at the end of this
            // branch, before the statement is stepped.
            rc = sqlite3_bind_text(stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            const QByteArray &b = v.blobValue();
            rc = sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(sql);
    }
}

// Inside a transaction the changes stay pending. The COMMIT itself runs through here with
// autocommit back on, and that call moves them, merged per table with those not yet taken.
void SqlExecutor::afterStatement() {
    // Outside a transaction every statement commits on its own.
    if (sqlite3_get_autocommit(m_db) && !m_pending.isEmpty()) {
        for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
            m_committed[it.key()].unite(it.value());
        m_pending.clear();
    }
}

void SqlExecutor::selectEach(const QString &sql, const SqlParams &params,
                             const std::function<void(const SqlRow &)> &f) {
    // The callback gets each row while the statement is still being stepped. It must not run the
    // same SQL text on this executor, because prepare would reset the statement under this loop.
    Prepared &p = prepare(sql);
    bind(p.stmt, params, sql);
    const int n = sqlite3_column_count(p.stmt);
    int rc;
    try {
        while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
            QList<SqlValue> values;
            values.reserve(n);
            for (int i = 0; i < n; ++i) {
                // SQLite types each value, not the column, so the type is asked again for every
                // row.
                switch (sqlite3_column_type(p.stmt, i)) {
                case SQLITE_INTEGER:
                    values.append(SqlValue(qint64(sqlite3_column_int64(p.stmt, i))));
                    break;
                case SQLITE_FLOAT:
                    values.append(SqlValue(sqlite3_column_double(p.stmt, i)));
                    break;
                case SQLITE_TEXT: {
                    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(p.stmt, i));
                    // The length is read after the text, when it counts UTF-8 bytes. Passing it
                    // keeps text with a zero character inside whole.
                    values.append(SqlValue(QString::fromUtf8(t, sqlite3_column_bytes(p.stmt, i))));
                    break;
                }
                case SQLITE_BLOB: {
                    const char *b = static_cast<const char *>(sqlite3_column_blob(p.stmt, i));
                    // The bytes are copied because SQLite's pointer is good only until the next
                    // step.
                    values.append(SqlValue(QByteArray(b, sqlite3_column_bytes(p.stmt, i))));
                    break;
                }
                default:
                    values.append(SqlValue());
                }
            }
            f(SqlRow(p.columns, std::move(values)));
        }
    } catch (...) {
        // A callback that throws would otherwise leave the statement active and its read open. The
        // reset comes before afterStatement, so the statement has ended when its changes are
        // counted as committed.
        sqlite3_reset(p.stmt);
        afterStatement();
        throw;
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(p.stmt);
        afterStatement();
        fail(sql);
    }
    sqlite3_reset(p.stmt);
    afterStatement();
}

QList<SqlRow> SqlExecutor::select(const QString &sql, const SqlParams &params) {
    QList<SqlRow> rows;
    selectEach(sql, params, [&rows](const SqlRow &r) { rows.append(r); });
    return rows;
}

// The query runs to its end, so a second row is an error rather than silently dropped; no row
// gives nullopt.
std::optional<SqlRow> SqlExecutor::selectSingleRow(const Select &q) {
    QList<SqlRow> rows = select(q);
    if (rows.size() > 1)
        throw AppException(QStringLiteral("Expected exactly one result, but found more than one!"));
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

int SqlExecutor::execute(const QString &sql, const SqlParams &params) { return run(prepare(sql), params); }

// Expects a statement fresh from prepare or prepareWrite, since parameters cannot be bound to one
// that is still being stepped.
int SqlExecutor::run(Prepared &p, const SqlParams &params) {
    bind(p.stmt, params, p.sql);
    int rc;
    // Rows are dropped, but stepping goes on until the statement has finished its work.
    while ((rc = sqlite3_step(p.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        sqlite3_reset(p.stmt);
        afterStatement();
        fail(p.sql);
    }
    // SQLite counts only INSERT, UPDATE and DELETE here. After a BEGIN, say, this is still the
    // count of the write before it.
    const int changed = sqlite3_changes(m_db);
    sqlite3_reset(p.stmt);
    afterStatement();
    return changed;
}

// The key must cover everything the SQL text depends on, or a cached statement of another shape
// would run. Two keys that build the same text share one statement through m_cache.
template <class MakeSql>
SqlExecutor::Prepared &SqlExecutor::prepareWrite(const WriteKey &key, MakeSql makeSql) {
    const auto it = m_writes.constFind(key);
    if (it != m_writes.cend()) {
        sqlite3_reset((*it)->stmt);
        sqlite3_clear_bindings((*it)->stmt);
        return **it;
    }
    Prepared &p = prepare(makeSql());
    m_writes.insert(key, &p);
    return p;
}

// The values hold only the columns in the mask, so v advances on set bits alone: with mask 5,
// value 1 belongs to column 2. A missing required column matters only for an insert, as an update
// leaves it unchanged.
bool SqlExecutor::integrityHolds(const TableInfo &info, const detail::WriteValues &w, bool isInserting) {
    qsizetype v = 0;
    for (size_t i = 0; i < info.columns.size(); ++i) {
        const ColumnInfo &c = info.columns[i];
        if (w.mask & (quint64(1) << i)) {
            if (!c.nullable && w.values.at(v).isNull())
                return false;
            ++v;
        } else if (isInserting && c.required) {
            return false;
        }
    }
    return true;
}

void SqlExecutor::executeScript(const QString &sql) {
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    // The text is not needed: fail reads the message from the connection.
    if (err)
        sqlite3_free(err);
    // Runs before the error check, because statements ahead of the failing one may have committed
    // and their changes must still be reported.
    afterStatement();
    if (rc != SQLITE_OK)
        fail(sql);
}

qint64 SqlExecutor::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

qint64 SqlExecutor::insertValues(const TableInfo &info, const detail::WriteValues &w, InsertMode mode) {
    Prepared &p = prepareWrite({&info, int(mode), w.mask, 0, {}}, [&] {
        const QString verb = mode == InsertMode::Insert           ? QStringLiteral("INSERT")
                             : mode == InsertMode::InsertOrIgnore ? QStringLiteral("INSERT OR IGNORE")
                                                                  : QStringLiteral("INSERT OR REPLACE");
        QString sql = verb + QStringLiteral(" INTO ") + QString::fromLatin1(info.tableName);
        // SQLite accepts no empty column list, so a row without given values needs this form.
        if (w.mask == 0)
            return sql + QStringLiteral(" DEFAULT VALUES");
        return sql + QStringLiteral(" (") + namesOf(info, w.mask).join(QStringLiteral(", ")) +
               QStringLiteral(") VALUES (") + marks(w.values.size()) + QLatin1Char(')');
    });
    run(p, w.values);
    // When OR IGNORE skipped the row, this is still the id of an earlier insert.
    return lastInsertRowId();
}

// These numbers share the kind field of WriteKey with those of InsertMode, so the two ranges must
// stay apart.
enum WriteKind { UpdateWrite = 16, ReplaceWrite, UpsertWrite };

int SqlExecutor::updateValues(const TableInfo &info, const detail::WriteValues &w, const Expr &where) {
    // An UPDATE with an empty SET list is not valid SQL; nothing to set means no row changed.
    if (w.mask == 0)
        return 0;
    Prepared &p = prepareWrite({&info, UpdateWrite, w.mask, 0, where.sql}, [&] {
        QString sql = QStringLiteral("UPDATE ") + QString::fromLatin1(info.tableName) + QStringLiteral(" SET ") +
                      assignments(namesOf(info, w.mask));
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where.sql;
        return sql;
    });
    if (where.isEmpty())
        return run(p, w.values);
    // The values of SET come before those of WHERE, in the order of the question marks in the
    // text.
    return run(p, w.values + where.params);
}

// For columns id (the key), name and note, the values [id, name, note] are reordered to [name,
// note, id] to fit "SET name = ?, note = ? WHERE id = ?". False means that no row has the key, or
// that only key columns were given.
bool SqlExecutor::replaceValues(const TableInfo &info, const detail::WriteValues &w) {
    if ((w.mask & info.keyMask) != info.keyMask)
        throw AppException(QStringLiteral("A replace needs the key of the row"));
    const quint64 sets = w.mask & ~info.keyMask;
    if (sets == 0)
        return false;
    // The values of the set columns first, then those of the key, as the statement names them.
    SqlParams params;
    params.reserve(w.values.size());
    SqlParams keyParams;
    qsizetype v = 0;
    for (size_t i = 0; i < info.columns.size(); ++i) {
        const quint64 bit = quint64(1) << i;
        if (w.mask & bit)
            ((info.keyMask & bit) ? keyParams : params).append(w.values.at(v++));
    }
    params.append(keyParams);
    Prepared &p = prepareWrite({&info, ReplaceWrite, w.mask, 0, {}}, [&] {
        return QStringLiteral("UPDATE ") + QString::fromLatin1(info.tableName) + QStringLiteral(" SET ") +
               assignments(namesOf(info, sets)) + QStringLiteral(" WHERE ") +
               assignments(namesOf(info, info.keyMask), QStringLiteral(" AND "));
    });
    return run(p, params) > 0;
}

// On a conflict the existing row takes the values of the update set or, without one, those of the
// refused insert through excluded. An update set that is given but empty turns into DO NOTHING.
qint64 SqlExecutor::upsertValues(const TableInfo &info, const detail::WriteValues &w, const QStringList &target,
                                 const std::optional<detail::WriteValues> &update) {
    // The update set's key bit 63 tells "an update set of its own, empty" from "none".
    const quint64 updateKey = update ? (update->mask | (quint64(1) << 63)) : 0;
    Prepared &p = prepareWrite({&info, UpsertWrite, w.mask, updateKey, target.join(QLatin1Char(','))}, [&] {
        const QStringList names = namesOf(info, w.mask);
        QStringList sets;
        if (update) {
            sets = namesOf(info, update->mask);
            for (QString &n : sets)
                n += QStringLiteral(" = ?");
        } else {
            for (const QString &name : names)
                sets << name + QStringLiteral(" = excluded.") + name;
        }
        return QStringLiteral("INSERT INTO ") + QString::fromLatin1(info.tableName) + QStringLiteral(" (") +
               names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") + marks(w.values.size()) +
               QStringLiteral(") ON CONFLICT (") + target.join(QStringLiteral(", ")) + QStringLiteral(") DO ") +
               (sets.isEmpty() ? QStringLiteral("NOTHING")
                               : QStringLiteral("UPDATE SET ") + sets.join(QStringLiteral(", ")));
    });
    run(p, update ? w.values + update->values : w.values);
    // If the conflict clause took over, no row was inserted and this is the id of an earlier
    // insert.
    return lastInsertRowId();
}

bool SqlExecutor::inTransaction() const { return m_depth > 0; }

// Depth 0 opens with BEGIN, depth 1 with SAVEPOINT tz_1, depth 2 with tz_2. The depth rises only
// after the statement succeeded, so a failed start needs no rollback.
void SqlExecutor::beginTransaction() {
    if (m_depth == 0)
        execute(QStringLiteral("BEGIN"));
    else
        execute(QStringLiteral("SAVEPOINT tz_%1").arg(m_depth));
    ++m_depth;
}

// Undoes the numbering of beginTransaction: at depth 3 it releases tz_2, at depth 1 it commits.
void SqlExecutor::commitTransaction() {
    // The depth drops only once SQLite has ended the level: a COMMIT refused (busy, disk full,
    // a deferred foreign key) leaves the transaction open, and the caller's rollback ends it.
    if (m_depth == 1)
        execute(QStringLiteral("COMMIT"));
    else
        execute(QStringLiteral("RELEASE tz_%1").arg(m_depth - 1));
    --m_depth;
}

void SqlExecutor::rollbackTransaction() {
    // Dropped first, unlike in a commit: the level counts as ended even when the SQL below fails.
    --m_depth;
    try {
        if (m_depth == 0) {
            // After some errors, such as a full disk, SQLite may have rolled back by itself, and a
            // ROLLBACK would then fail.
            if (!sqlite3_get_autocommit(m_db))
                execute(QStringLiteral("ROLLBACK"));
            m_pending.clear();
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE must
            // follow. m_pending is kept, as it also holds changes of the outer levels; at worst a
            // reader reads once too often.
            execute(QStringLiteral("ROLLBACK TO tz_%1").arg(m_depth));
            execute(QStringLiteral("RELEASE tz_%1").arg(m_depth));
        }
    } catch (...) {
        // The original failure is the one that matters.
    }
}

int SqlExecutor::userVersion() {
    return int(select(QStringLiteral("PRAGMA user_version")).first().at(0).intValue());
}

void SqlExecutor::setUserVersion(int v) { executeScript(QStringLiteral("PRAGMA user_version = %1").arg(v)); }

// Takes the changes as takeCommittedChanges does, so the row ids are lost to a later call.
QSet<QString> SqlExecutor::takeCommittedTables() {
    const TableChanges changes = takeCommittedChanges();
    return QSet<QString>(changes.keyBegin(), changes.keyEnd());
}

TableChanges SqlExecutor::takeCommittedChanges() {
    afterStatement();
    TableChanges out;
    // The swap empties m_committed, so each change is handed out once.
    out.swap(m_committed);
    return out;
}

// Marks whole tables without row ids. Inside a transaction the marks wait for its commit and
// vanish with its rollback, like changes seen by the hook.
void SqlExecutor::markTablesChanged(const QSet<QString> &tables) {
    for (const QString &t : tables)
        m_pending[t].other = true;
    afterStatement();
}

} // namespace tz::db
