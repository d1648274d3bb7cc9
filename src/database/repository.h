#pragma once

// Shared plumbing of the repositories: one-shot and watched reads of records through the
// connection's worker.

#include "core/clock.h"
#include "core/errors.h"
#include "database/practicedatabase.h"

namespace tz::db {

namespace repo {

// A SELECT prepared once: its SQL text and parameters are not rebuilt on every re-run.
struct BuiltQuery {
    QString sql;
    SqlParams params;
    QSet<QString> tables;

    explicit BuiltQuery(const Select &q) : sql(q.sql()), params(q.params()), tables(q.tables()) {}
    QList<SqlRow> run(SqlExecutor &ex) const { return ex.select(sql, params); }
};

// The items of a read, each made from its row as the row is read.
template <class Item, class F>
QList<Item> readItems(SqlExecutor &ex, const QString &sql, const SqlParams &params, const F &item) {
    QList<Item> out;
    ex.selectEach(sql, params, [&](const SqlRow &r) { out.append(item(r)); });
    return out;
}

template <class Rec>
Rec recordOf(const SqlRow &r) {
    return mapRow<Rec>(r);
}

// At most one row; more than one fails like every single-row read.
template <class Rec>
std::optional<Rec> mapSingle(const QList<SqlRow> &rows) {
    if (rows.size() > 1)
        throw AppException(QStringLiteral("Expected exactly one result, but found more than one!"));
    if (rows.isEmpty())
        return std::nullopt;
    return mapRow<Rec>(rows.first());
}

template <class T>
Watch<T> *watchMapped(PracticeDatabase &db, const Select &q, std::function<T(const QList<SqlRow> &)> map,
                      QObject *parent) {
    BuiltQuery built(q);
    const QSet<QString> tables = built.tables;
    return db.watch<T>(tables, [built = std::move(built), map = std::move(map)](SqlExecutor &ex) {
        return map(built.run(ex));
    }, parent);
}

// A watched list with one item per result row.
template <class Item>
Watch<QList<Item>> *watchItems(PracticeDatabase &db, const Select &q, Item (*item)(const SqlRow &), QObject *parent) {
    BuiltQuery built(q);
    const QSet<QString> tables = built.tables;
    return db.watch<QList<Item>>(tables, [built = std::move(built), item](SqlExecutor &ex) {
        return readItems<Item>(ex, built.sql, built.params, item);
    }, parent);
}

template <class Rec>
Watch<QList<Rec>> *watchList(PracticeDatabase &db, const Select &q, QObject *parent) {
    return watchItems<Rec>(db, q, &recordOf<Rec>, parent);
}

template <class Rec>
Watch<std::optional<Rec>> *watchRow(PracticeDatabase &db, const Select &q, QObject *parent) {
    return watchMapped<std::optional<Rec>>(db, q, [](const QList<SqlRow> &rows) { return mapSingle<Rec>(rows); },
                                           parent);
}

template <class Rec>
QFuture<QList<Rec>> getList(PracticeDatabase &db, const Select &q) {
    return db.run([q](SqlExecutor &ex) { return readItems<Rec>(ex, q.sql(), q.params(), &recordOf<Rec>); });
}

template <class Rec>
QFuture<std::optional<Rec>> getRow(PracticeDatabase &db, const Select &q) {
    return db.run([q](SqlExecutor &ex) { return mapSingle<Rec>(ex.select(q)); });
}

// Writes the given columns and a fresh updated_at to the rows that where selects; the number of
// rows changed.
template <class Comp>
QFuture<int> updateStamped(PracticeDatabase &db, Comp changes, const Expr &where) {
    changes.updatedAt = db.stamp();
    return db.run([changes, where](SqlExecutor &ex) { return ex.update(changes, where); });
}

// Inside a transaction: marks the rows that where selects as deleted (or live again) with a fresh
// updated_at and, in a table that keeps one, the deletion reason when one is given (an empty
// optional clears it). The number of rows changed.
template <class Comp>
int setDeleted(SqlExecutor &ex, const Expr &where, bool deleted, const QString &now,
               Value<std::optional<QString>> reason = {}) {
    Comp c;
    c.isDeleted = qint64(deleted ? 1 : 0);
    c.updatedAt = now;
    if constexpr (requires { c.deletionReason; })
        c.deletionReason = reason;
    return ex.update(c, where);
}

// The row of a new session from the fields of a booking (date, times, length, cost, status),
// created and updated now; the caller adds what else the row has.
template <class Fields>
SessionInsert sessionInsert(qint64 clientId, const Fields &f, const QString &now) {
    return SessionInsert{.clientId = clientId,
                         .sessionDate = f.sessionDate,
                         .createdAt = now,
                         .updatedAt = now,
                         .startTime = f.startTime,
                         .endTime = f.endTime,
                         .durationMinutes = f.durationMinutes,
                         .sessionCost = f.sessionCost,
                         .status = f.status};
}

// Live rows: is_deleted = 0.
template <class Rec>
Expr live(const QString &tableAddress = {}) {
    return col(&Rec::isDeleted, tableAddress) == SqlValue(0);
}

// The live row with that id.
template <class Rec>
Expr liveRow(qint64 id) {
    return col(&Rec::id) == SqlValue(id) && live<Rec>();
}

// A write of one row that changed nothing found no live row: that is an error, never a success.
inline int requireChanged(int changed, const QString &notFound) {
    if (changed == 0)
        throw NotFoundError(notFound);
    return changed;
}

// Writes the given columns and a fresh updated_at to the live row with that id; throws
// NotFoundError(notFound) when there is none. The number of rows changed.
template <class Comp>
QFuture<int> updateLiveRow(PracticeDatabase &db, Comp changes, qint64 id, const QString &notFound) {
    using Rec = typename Comp::Record;
    changes.updatedAt = db.stamp();
    return db.run([changes, id, notFound](SqlExecutor &ex) {
        return requireChanged(ex.update(changes, liveRow<Rec>(id)), notFound);
    });
}

// Selects the columns of Rec under their bare names (for grouped reads that add aggregates and
// leave out the other table's columns).
template <class Rec>
Select &addRecordColumns(Select &s) {
    const QString table = tableNameOf<Rec>();
    for (const ColumnInfo &c : TableTraits<Rec>::info().columns) {
        const QString name = QString::fromLatin1(c.sqlName);
        s.addColumn(Expr::raw(table + QLatin1Char('.') + name), name);
    }
    return s;
}

} // namespace repo
} // namespace tz::db

namespace tz::db::repo {

// Ties the watched queries a combined stream is built from to it: a failure or end of one of
// them ends the combined stream, and the end of the combined stream cancels them.
void linkWatches(WatchBase *combined, std::initializer_list<WatchBase *> parts);

} // namespace tz::db::repo
