#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tz::db {

// One SQL value: NULL, integer, real, text or blob.
class SqlValue {
public:
    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(int v) : m_v(qint64(v)) {}
    SqlValue(qint64 v) : m_v(v) {}
    SqlValue(bool v) : m_v(qint64(v ? 1 : 0)) {}
    SqlValue(double v) : m_v(v) {}
    SqlValue(const QString &v) : m_v(v) {}
    SqlValue(QString &&v) : m_v(std::move(v)) {}
    SqlValue(const char *v) : m_v(QString::fromUtf8(v)) {}
    SqlValue(const QByteArray &v) : m_v(v) {}
    template <class T>
    SqlValue(const std::optional<T> &v) {
        if (v)
            *this = SqlValue(*v);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_v); }
    bool isInt() const { return std::holds_alternative<qint64>(m_v); }
    bool isReal() const { return std::holds_alternative<double>(m_v); }
    bool isText() const { return std::holds_alternative<QString>(m_v); }
    bool isBlob() const { return std::holds_alternative<QByteArray>(m_v); }

    qint64 intValue() const { return std::get<qint64>(m_v); }
    double realValue() const { return std::get<double>(m_v); }
    const QString &textValue() const { return std::get<QString>(m_v); }
    const QByteArray &blobValue() const { return std::get<QByteArray>(m_v); }

    // The value's text form: decimal for numbers, the text itself, "null" for NULL.
    QString toText() const;

    bool operator==(const SqlValue &o) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_v;
};

using SqlParams = QList<SqlValue>;

// The column keys of one result set, shared by its rows.
class RowColumns {
public:
    explicit RowColumns(QList<QString> names);
    const QList<QString> &names() const { return m_names; }
    int indexOf(const QString &key) const { return m_index.value(key, -1); }

    // Column positions for a record type read under a prefix, computed once per result set.
    std::shared_ptr<const std::vector<int>> layout(const void *typeKey, const QString &prefix,
                                                   const std::vector<QString> &columnNames) const;

private:
    QList<QString> m_names;
    QHash<QString, int> m_index;
    mutable QMutex m_mutex;
    struct Layout {
        const void *typeKey;
        QString prefix;
        std::shared_ptr<const std::vector<int>> positions;
    };
    mutable QList<Layout> m_layouts; // a result set is read as one or two record types
};

// One result row: values addressed by column key ("full_name", or "clients.full_name" in a join).
class SqlRow {
public:
    SqlRow() = default;
    SqlRow(std::shared_ptr<const RowColumns> columns, QList<SqlValue> values)
        : m_columns(std::move(columns)), m_values(std::move(values)) {}

    // NULL when the key is missing.
    SqlValue value(const QString &key) const;
    const SqlValue &at(int index) const { return m_values.at(index); }
    bool contains(const QString &key) const { return m_columns && m_columns->indexOf(key) >= 0; }
    int size() const { return int(m_values.size()); }
    const RowColumns *columns() const { return m_columns.get(); }
    const QList<SqlValue> &values() const { return m_values; }

    // Builds a row from key/value pairs (tests and in-memory rows).
    static SqlRow fromPairs(const QList<std::pair<QString, SqlValue>> &pairs);

private:
    std::shared_ptr<const RowColumns> m_columns;
    QList<SqlValue> m_values;
};

} // namespace tz::db
