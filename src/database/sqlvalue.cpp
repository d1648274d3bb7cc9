#include "sqlvalue.h"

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
    return QString::fromUtf8(blobValue());
}

RowColumns::RowColumns(QList<QString> names) : m_names(std::move(names)) {
    m_index.reserve(m_names.size());
    for (int i = 0; i < m_names.size(); ++i)
        m_index.insert(m_names.at(i), i); // later duplicates keep the first position
}

std::shared_ptr<const std::vector<int>> RowColumns::layout(const void *typeKey, const QString &prefix,
                                                           const std::vector<QString> &columnNames) const {
    const QString key = QString::number(quintptr(typeKey)) + QLatin1Char('|') + prefix;
    QMutexLocker lock(&m_mutex);
    auto it = m_layouts.constFind(key);
    if (it != m_layouts.constEnd())
        return *it;
    auto positions = std::make_shared<std::vector<int>>();
    positions->reserve(columnNames.size());
    const QString keyPrefix = prefix.isEmpty() ? QString() : prefix + QLatin1Char('.');
    for (const QString &name : columnNames)
        positions->push_back(indexOf(keyPrefix + name));
    m_layouts.insert(key, positions);
    return positions;
}

SqlValue SqlRow::value(const QString &key) const {
    if (!m_columns)
        return {};
    const int i = m_columns->indexOf(key);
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
