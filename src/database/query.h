#pragma once

#include "database/records.h"

#include <QSet>
#include <QStringList>

namespace tz::db {

// A piece of SQL with its bound parameters, in the order of their "?" placeholders.
struct Expr {
    QString sql;
    SqlParams params;

    Expr() = default;
    explicit Expr(QString s, SqlParams p = {}) : sql(std::move(s)), params(std::move(p)) {}

    bool isEmpty() const { return sql.isEmpty(); }
    static Expr value(const SqlValue &v) { return Expr(QStringLiteral("?"), {v}); }
    static Expr raw(const QString &s) { return Expr(s); }
};

namespace detail {
Expr binary(const Expr &a, const char *op, const Expr &b);

template <class Rec, class T>
QString columnName(T Rec::*member) {
    QString out;
    forEachColumn<Rec>([&](const auto &c) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(c.rec)>, T Rec::*>) {
            if (c.rec == member)
                out = QString::fromLatin1(c.info.sqlName);
        }
    });
    return out;
}
} // namespace detail

// The SQL name of a table.
template <class Rec>
QString tableNameOf() {
    return QString::fromLatin1(TableTraits<Rec>::tableName);
}

// A column reference, "table.column" (or "alias.column"), from the record member.
template <class Rec, class T>
Expr col(T Rec::*member, const QString &tableAddress = {}) {
    return Expr((tableAddress.isEmpty() ? tableNameOf<Rec>() : tableAddress) + QLatin1Char('.') +
                detail::columnName(member));
}

// The bare SQL column name of a record member.
template <class Rec, class T>
QString colName(T Rec::*member) {
    return detail::columnName(member);
}

inline Expr operator==(const Expr &a, const Expr &b) { return detail::binary(a, "=", b); }
inline Expr operator!=(const Expr &a, const Expr &b) { return detail::binary(a, "<>", b); }
inline Expr operator<(const Expr &a, const Expr &b) { return detail::binary(a, "<", b); }
inline Expr operator<=(const Expr &a, const Expr &b) { return detail::binary(a, "<=", b); }
inline Expr operator>(const Expr &a, const Expr &b) { return detail::binary(a, ">", b); }
inline Expr operator>=(const Expr &a, const Expr &b) { return detail::binary(a, ">=", b); }
inline Expr operator&&(const Expr &a, const Expr &b) { return detail::binary(a, "AND", b); }
inline Expr operator||(const Expr &a, const Expr &b) { return detail::binary(a, "OR", b); }
inline Expr operator!(const Expr &a) { return Expr(QStringLiteral("(NOT ") + a.sql + QLatin1Char(')'), a.params); }

inline Expr operator==(const Expr &a, const SqlValue &v) { return a == Expr::value(v); }
inline Expr operator!=(const Expr &a, const SqlValue &v) { return a != Expr::value(v); }
inline Expr operator<(const Expr &a, const SqlValue &v) { return a < Expr::value(v); }
inline Expr operator<=(const Expr &a, const SqlValue &v) { return a <= Expr::value(v); }
inline Expr operator>(const Expr &a, const SqlValue &v) { return a > Expr::value(v); }
inline Expr operator>=(const Expr &a, const SqlValue &v) { return a >= Expr::value(v); }

Expr isNull(const Expr &a);
Expr isNotNull(const Expr &a);
// SQLite's "IS NOT": true also when the left side is NULL.
Expr isNot(const Expr &a, const SqlValue &v);
Expr isIn(const Expr &a, const QList<SqlValue> &values);
Expr between(const Expr &a, const SqlValue &low, const SqlValue &high);
Expr asc(const Expr &a);
Expr desc(const Expr &a);
// COUNT(e) FILTER (WHERE condition)
Expr countFilter(const Expr &e, const Expr &condition);
Expr maxOf(const Expr &e);

enum class JoinKind { Inner, LeftOuter };

// A SELECT over one table, or over several joined ones (their columns keyed "table.column").
class Select {
public:
    template <class Rec>
    static Select from() {
        Select s;
        s.m_tables.append({&TableTraits<Rec>::info(), JoinKind::Inner, Expr()});
        return s;
    }

    template <class Rec>
    Select &join(JoinKind kind, const Expr &on) {
        m_tables.append({&TableTraits<Rec>::info(), kind, on});
        return *this;
    }

    Select &where(const Expr &e);
    Select &groupBy(const QList<Expr> &terms);
    Select &orderBy(const QList<Expr> &terms);
    Select &limit(int n);
    // An extra result column under the given key.
    Select &addColumn(const Expr &e, const QString &key);
    // Leave out the table columns: only the added columns are selected.
    Select &onlyAddedColumns();

    bool isJoin() const { return m_tables.size() > 1; }
    QString sql() const;
    SqlParams params() const;
    QSet<QString> tables() const;

private:
    struct Source {
        const TableInfo *info;
        JoinKind kind;
        Expr on;
    };
    QList<Source> m_tables;
    QList<std::pair<Expr, QString>> m_extra;
    bool m_onlyExtra = false;
    Expr m_where;
    QList<Expr> m_group;
    QList<Expr> m_order;
    int m_limit = -1;
};

} // namespace tz::db
