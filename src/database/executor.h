#pragma once

#include "database/query.h"
#include "database/tables.h"

#include <QSet>
#include <any>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace tz::db {

enum class InsertMode { Insert, InsertOrIgnore, InsertOrReplace };

// What committed writes did to one table: the ids of the rows they updated, and whether rows
// came or went (or changed without the rows being known).
struct RowChanges {
    QSet<qint64> updated;
    bool other = false;

    void unite(const RowChanges &o) {
        updated.unite(o.updated);
        other = other || o.other;
    }
};
// By table name.
using TableChanges = QHash<QString, RowChanges>;

// Runs statements on one open sqlite3 connection, on the thread that owns it. Remembers which
// tables committed writes touched, so that watched queries can re-run.
class SqlExecutor {
public:
    explicit SqlExecutor(sqlite3 *db);
    ~SqlExecutor();
    SqlExecutor(const SqlExecutor &) = delete;
    SqlExecutor &operator=(const SqlExecutor &) = delete;

    sqlite3 *handle() const { return m_db; }

    QList<SqlRow> select(const QString &sql, const SqlParams &params = {});
    QList<SqlRow> select(const Select &q) { return select(q.sql(), q.params()); }
    // Calls f with each result row as it is read; the row is valid during the call only. Reads
    // that map rows to records use it, so no list of raw rows is kept.
    void selectEach(const QString &sql, const SqlParams &params, const std::function<void(const SqlRow &)> &f);
    // Runs one statement; returns the number of rows it changed.
    int execute(const QString &sql, const SqlParams &params = {});
    // Runs SQL text of one or more statements without parameters.
    void executeScript(const QString &sql);
    qint64 lastInsertRowId() const;

    template <class Rec>
    QList<Rec> selectRecords(const Select &q, const QString &prefix = {}) {
        QList<Rec> out;
        for (const SqlRow &r : select(q))
            out.append(mapRow<Rec>(r, prefix));
        return out;
    }
    // At most one row; more than one fails.
    std::optional<SqlRow> selectSingleRow(const Select &q);
    template <class Rec>
    std::optional<Rec> selectSingle(const Select &q, const QString &prefix = {}) {
        auto row = selectSingleRow(q);
        if (!row)
            return std::nullopt;
        return mapRow<Rec>(*row, prefix);
    }

    // Insert of a change set or a record; returns the new row id.
    template <class Row>
    qint64 insert(const Row &row, InsertMode mode = InsertMode::Insert) {
        using Rec = RecordOf<Row>;
        const TableInfo &info = TableTraits<Rec>::info();
        const detail::WriteValues w = detail::writeValues(row);
        checkWrite(info, row, w, true);
        return insertValues(info, w, mode);
    }

    // Update of the given columns on the rows selected by where; returns rows changed.
    template <class Comp>
    int update(const Comp &changes, const Expr &where) {
        using Rec = typename Comp::Record;
        const TableInfo &info = TableTraits<Rec>::info();
        const detail::WriteValues w = detail::writeValues(changes);
        checkWrite(info, changes, w, false);
        return updateValues(info, w, where);
    }

    // Replace of a whole row by its key; true when a row was changed.
    template <class Row>
    bool replace(const Row &row) {
        using Rec = RecordOf<Row>;
        const TableInfo &info = TableTraits<Rec>::info();
        const detail::WriteValues w = detail::writeValues(row);
        checkWrite(info, row, w, true);
        return replaceValues(info, w);
    }

    // INSERT ... ON CONFLICT (target) DO UPDATE SET: every given column of the insert set
    // takes excluded's value, unless an update set of its own is passed.
    template <class Comp>
    qint64 upsert(const Comp &insertSet, const QStringList &conflictTarget,
                  const std::optional<Comp> &updateSet = std::nullopt) {
        using Rec = typename Comp::Record;
        const TableInfo &info = TableTraits<Rec>::info();
        const detail::WriteValues w = detail::writeValues(insertSet);
        checkWrite(info, insertSet, w, true);
        std::optional<detail::WriteValues> update;
        if (updateSet) {
            update = detail::writeValues(*updateSet);
            checkWrite(info, *updateSet, *update, false);
        }
        return upsertValues(info, w, conflictTarget, update);
    }

    // Runs f inside a transaction (a savepoint when one is already open); rolls back on failure.
    template <class F>
    auto transaction(F &&f) -> std::invoke_result_t<F, SqlExecutor &> {
        beginTransaction();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F, SqlExecutor &>>) {
                f(*this);
                commitTransaction();
            } else {
                auto r = f(*this);
                commitTransaction();
                return r;
            }
        } catch (...) {
            rollbackTransaction();
            throw;
        }
    }
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int v);

    // Tables whose changes have been committed since the last call.
    QSet<QString> takeCommittedTables();
    // The same, with the rows.
    TableChanges takeCommittedChanges();
    // While a watched query re-runs: what changed in the tables it reads since its last run;
    // none at its first run (then everything is new to it).
    const TableChanges *changesSinceLastRun() const { return m_runChanges; }
    void setChangesSinceLastRun(const TableChanges *changes) { m_runChanges = changes; }
    // Marks tables changed without a row write (notified at the next commit point).
    void markTablesChanged(const QSet<QString> &tables);

    // Drops every cached statement (before the connection is closed).
    void finalizeAll();

    // While the watched queries re-run after a change, reads under the same key share one result:
    // the re-runs only read, so nothing changes between them. At other times read() just runs.
    template <class T, class F>
    T sharedRead(const QString &key, F read) {
        if (!m_sharing)
            return read();
        const auto it = m_shared.constFind(key);
        if (it != m_shared.cend())
            return std::any_cast<T>(*it);
        T value = read();
        m_shared.insert(key, std::any(value));
        return value;
    }
    void setSharingReads(bool on) {
        m_sharing = on;
        m_shared.clear();
    }

private:
    template <class Row>
    struct RecordOfT {
        using type = Row;
    };
    template <class Row>
        requires requires { typename Row::Record; }
    struct RecordOfT<Row> {
        using type = typename Row::Record;
    };
    template <class Row>
    using RecordOf = typename RecordOfT<Row>::type;

    // A record holds a value of its type in every column, so only a change set can fail the
    // integrity check; its text form, for the error, is made only when it does.
    template <class Row>
    static void checkWrite(const TableInfo &info, const Row &row, const detail::WriteValues &w, bool isInserting) {
        if constexpr (detail::isChangeSet<Row>) {
            if (!integrityHolds(info, w, isInserting))
                TableObject(nullptr, info).checkIntegrity(row.toColumns(), row.toString(), isInserting);
        }
    }
    static bool integrityHolds(const TableInfo &info, const detail::WriteValues &w, bool isInserting);

    struct Prepared;
    // A write statement, by its table, kind, column sets and the rest of its text.
    struct WriteKey {
        const TableInfo *table;
        int kind;
        quint64 mask;
        quint64 otherMask;
        QString tail;
        bool operator==(const WriteKey &) const = default;
    };
    friend size_t qHash(const WriteKey &k, size_t seed);
    Prepared &prepare(const QString &sql);
    template <class MakeSql>
    Prepared &prepareWrite(const WriteKey &key, MakeSql makeSql);
    int run(Prepared &p, const SqlParams &params);
    void bind(sqlite3_stmt *stmt, const SqlParams &params, const QString &sql);
    [[noreturn]] void fail(const QString &sql);
    void afterStatement();

    qint64 insertValues(const TableInfo &info, const detail::WriteValues &w, InsertMode mode);
    int updateValues(const TableInfo &info, const detail::WriteValues &w, const Expr &where);
    bool replaceValues(const TableInfo &info, const detail::WriteValues &w);
    qint64 upsertValues(const TableInfo &info, const detail::WriteValues &w, const QStringList &target,
                        const std::optional<detail::WriteValues> &update);
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();

    static void updateHook(void *self, int op, const char *dbName, const char *table, long long rowid);
    static int authorize(void *self, int action, const char *a, const char *b, const char *dbName,
                         const char *trigger);
    static void rollbackHook(void *self);

    sqlite3 *m_db;
    QHash<QString, Prepared *> m_cache;
    QHash<WriteKey, Prepared *> m_writes; // statements of m_cache, found without their text
    TableChanges m_pending;
    TableChanges m_committed;
    const TableChanges *m_runChanges = nullptr;
    QByteArray m_droppedTable; // the table a DROP being prepared names
    QSet<QByteArray> m_createdHere; // lower-case names of the triggers and views made through this
    int m_depth = 0;
    bool m_sharing = false;
    QHash<QString, std::any> m_shared;
};

} // namespace tz::db
