/*
 * Turns SQL values into text and finds a row's values by column key. Rows share one RowColumns,
 * which maps keys to positions and remembers the positions worked out for each record type and
 * prefix, so reading many rows looks the names up once.
 */
#include "database/sqlvalue.h"

namespace tz::db {

QString SqlValue::toText() const {
    if (isNull())
        return QStringLiteral("null");
    if (isInt())
        return QString::number(intValue());
    if (isReal())
        return QString::number(realValue());
    if (isText())
        return textValue();
    // Only a blob is left here; its bytes are read as UTF-8, so the text need not convert back to
    // the same bytes.
    return QString::fromUtf8(blobValue());
}

RowColumns::RowColumns(QList<QString> names) : m_names(std::move(names)) {
    m_index.reserve(m_names.size());
    for (int i = 0; i < m_names.size(); ++i)
        m_index.insert(m_names.at(i), i); // later duplicates keep the first position
}

std::shared_ptr<const std::vector<int>> RowColumns::layout(const void *typeKey, const QString &prefix,
                                                           const std::vector<QString> &columnNames) const {
    // Asked for every row read: found without building a key.
    QMutexLocker lock(&m_mutex);
    for (const Layout &l : std::as_const(m_layouts))
        if (l.typeKey == typeKey && l.prefix == prefix)
            return l.positions;
    auto positions = std::make_shared<std::vector<int>>();
    positions->reserve(columnNames.size());
    const QString keyPrefix = prefix.isEmpty() ? QString() : prefix + QLatin1Char('.');
    // Prefix "clients" and column "full_name" look up "clients.full_name"; a column the result
    // lacks is stored as -1, so positions stay parallel to columnNames.
    for (const QString &name : columnNames)
        positions->push_back(indexOf(keyPrefix + name));
    m_layouts.append({typeKey, prefix, positions});
    return positions;
}

SqlValue SqlRow::value(const QString &key) const {
    if (!m_columns)
        return {};
    const int i = m_columns->indexOf(key);
    // A missing key and a stored NULL look the same to the caller; contains() tells them apart.
    return i < 0 ? SqlValue() : m_values.at(i);
}

SqlRow SqlRow::fromPairs(const QList<std::pair<QString, SqlValue>> &pairs) {
    QList<QString> names;
    QList<SqlValue> values;
    for (const auto &[k, v] : pairs) {
        names.append(k);
        values.append(v);
    }
    return SqlRow(std::make_shared<RowColumns>(names), values);
}

} // namespace tz::db
