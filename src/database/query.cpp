/*
 * Builds SQL text with ? marks and, beside it, the values to bind to them. Small expressions
 * combine into larger ones, each appending its operands' values in the order their text appears.
 * Select gathers the clauses; sql() then writes them and params() lists their values. The two must
 * walk the clauses in the same order, or values bind to the wrong marks.
 */
#include "database/query.h"

namespace tz::db {

namespace {
// The first list is taken by value, so the caller's expression keeps its own values unchanged.
SqlParams concat(SqlParams a, const SqlParams &b) {
    a.append(b);
    return a;
}
} // namespace

// The brackets keep the grouping when results are nested: a OR b, then AND c, becomes ((a OR b)
// AND c).
Expr detail::binary(const Expr &a, const char *op, const Expr &b) {
    return Expr(QLatin1Char('(') + a.sql + QLatin1Char(' ') + QLatin1String(op) + QLatin1Char(' ') + b.sql +
                    QLatin1Char(')'),
                concat(a.params, b.params));
}

Expr isNull(const Expr &a) { return Expr(QLatin1Char('(') + a.sql + QStringLiteral(" IS NULL)"), a.params); }
Expr isNotNull(const Expr &a) {
    return Expr(QLatin1Char('(') + a.sql + QStringLiteral(" IS NOT NULL)"), a.params);
}
// IS NOT treats NULL as a value: a NULL column compared with 5 is true here, while <> would give
// NULL and drop the row.
Expr isNot(const Expr &a, const SqlValue &v) {
    return Expr(QLatin1Char('(') + a.sql + QStringLiteral(" IS NOT ?)"), concat(a.params, {v}));
}
Expr isIn(const Expr &a, const QList<SqlValue> &values) {
    // An empty list matches no row. The text of a is left out, so its values are left out too.
    if (values.isEmpty())
        return Expr(QStringLiteral("(0)"));
    QStringList marks;
    for (int i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    // Three values give "(x IN (?, ?, ?))", with the values of x bound first.
    return Expr(QLatin1Char('(') + a.sql + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) +
                    QStringLiteral("))"),
                concat(a.params, values));
}
// Both ends are included; a low above high matches nothing.
Expr between(const Expr &a, const SqlValue &low, const SqlValue &high) {
    return Expr(QLatin1Char('(') + a.sql + QStringLiteral(" BETWEEN ? AND ?)"), concat(a.params, {low, high}));
}
Expr asc(const Expr &a) { return Expr(a.sql + QStringLiteral(" ASC"), a.params); }
Expr desc(const Expr &a) { return Expr(a.sql + QStringLiteral(" DESC"), a.params); }
// Counts the rows that meet the condition and where e is not NULL.
Expr countFilter(const Expr &e, const Expr &condition) {
    return Expr(QStringLiteral("COUNT(") + e.sql + QStringLiteral(") FILTER (WHERE ") + condition.sql +
                    QLatin1Char(')'),
                concat(e.params, condition.params));
}
Expr maxOf(const Expr &e) { return Expr(QStringLiteral("MAX(") + e.sql + QLatin1Char(')'), e.params); }

Select &Select::where(const Expr &e) {
    // Repeated calls narrow the result with AND. The first condition is taken alone, as joining it
    // to an empty one would leave an operator without a left side.
    m_where = m_where.isEmpty() ? e : (m_where && e);
    return *this;
}
Select &Select::groupBy(const QList<Expr> &terms) {
    // Replaces earlier terms, unlike where(), which adds to them; orderBy() does the same.
    m_group = terms;
    return *this;
}
Select &Select::orderBy(const QList<Expr> &terms) {
    m_order = terms;
    return *this;
}
Select &Select::limit(int n) {
    m_limit = n;
    return *this;
}
Select &Select::addColumn(const Expr &e, const QString &key) {
    m_extra.append({e, key});
    return *this;
}
Select &Select::onlyAddedColumns() {
    m_onlyExtra = true;
    return *this;
}

static QString quoteKey(const QString &key) {
    // A quote inside the key is doubled, as SQL requires: a"b becomes "a""b".
    QString k = key;
    k.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + k + QLatin1Char('"');
}

// "t.a AS "a", t.b AS "b", ..." of one table, keyed "t.a" in a join; built once per table, since
// every read of whole rows asks for it.
static const QString &columnList(const TableInfo *info, bool prefixed) {
    // Built at the first call; C++ makes other threads wait until this initialization ends.
    static const auto lists = [] {
        QHash<const TableInfo *, std::pair<QString, QString>> out;
        for (const TableInfo *t : allTableInfos()) {
            const QString table = QString::fromLatin1(t->tableName);
            QStringList plain, keyed;
            for (const ColumnInfo &c : t->columns) {
                const QString name = table + QLatin1Char('.') + QString::fromLatin1(c.sqlName);
                plain << name + QStringLiteral(" AS ") + quoteKey(QString::fromLatin1(c.sqlName));
                keyed << name + QStringLiteral(" AS ") + quoteKey(name);
            }
            out.insert(t, {plain.join(QStringLiteral(", ")), keyed.join(QStringLiteral(", "))});
        }
        return out;
    }();
    // Looked up by address, so info must be one of the pointers that allTableInfos() gives.
    const auto &entry = lists.find(info).value();
    return prefixed ? entry.second : entry.first;
}

QString Select::sql() const {
    QStringList cols;
    // In a join two tables may both have an id column, so the keys carry the table name to stay
    // distinct.
    const bool prefixed = isJoin();
    if (!m_onlyExtra) {
        for (const Source &s : m_tables)
            cols << columnList(s.info, prefixed);
    }
    for (const auto &[e, key] : m_extra)
        cols << e.sql + QStringLiteral(" AS ") + quoteKey(key);

    QString out = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
                  QString::fromLatin1(m_tables.first().info->tableName);
    // Starts at 1, because the first table stands after FROM and has no ON condition.
    for (int i = 1; i < m_tables.size(); ++i) {
        const Source &s = m_tables.at(i);
        out += (s.kind == JoinKind::Inner ? QStringLiteral(" INNER JOIN ") : QStringLiteral(" LEFT OUTER JOIN ")) +
               QString::fromLatin1(s.info->tableName) + QStringLiteral(" ON ") + s.on.sql;
    }
    if (!m_where.isEmpty())
        out += QStringLiteral(" WHERE ") + m_where.sql;
    if (!m_group.isEmpty()) {
        QStringList g;
        for (const Expr &e : m_group)
            g << e.sql;
        out += QStringLiteral(" GROUP BY ") + g.join(QStringLiteral(", "));
    }
    if (!m_order.isEmpty()) {
        QStringList o;
        for (const Expr &e : m_order)
            o << e.sql;
        out += QStringLiteral(" ORDER BY ") + o.join(QStringLiteral(", "));
    }
    // Zero is a real limit that gives no rows; a negative number means no limit.
    if (m_limit >= 0)
        out += QStringLiteral(" LIMIT ") + QString::number(m_limit);
    return out;
}

// The order is that of the marks in sql(): added columns, join conditions, WHERE, GROUP BY, ORDER
// BY. The limit is written into the text as a number and has no value here.
SqlParams Select::params() const {
    SqlParams p;
    for (const auto &[e, key] : m_extra)
        p.append(e.params);
    for (int i = 1; i < m_tables.size(); ++i)
        p.append(m_tables.at(i).on.params);
    p.append(m_where.params);
    for (const Expr &e : m_group)
        p.append(e.params);
    for (const Expr &e : m_order)
        p.append(e.params);
    return p;
}

// Holds the FROM and joined tables, each name once. A table named only inside an expression's text
// is not included.
QSet<QString> Select::tables() const {
    QSet<QString> out;
    for (const Source &s : m_tables)
        out.insert(QString::fromLatin1(s.info->tableName));
    return out;
}

} // namespace tz::db
