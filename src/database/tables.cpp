/*
 * Gives a table's static description a runtime form and checks change sets against it. Column
 * objects are built from TableInfo at first use and carry the alias, if there is one, as their
 * table name. validateIntegrity gathers the failures, and checkIntegrity turns them into one
 * exception.
 */
#include "database/tables.h"

namespace tz::db {

TableObject::TableObject(const PracticeDatabase *db, const TableInfo &info, QString alias)
    : m_db(db), m_info(&info), m_alias(std::move(alias)) {}

const QList<Column> &TableObject::columns() const {
    if (m_columns.isEmpty()) {
        for (const ColumnInfo &c : m_info->columns) {
            Column col;
            col.name = QString::fromLatin1(c.sqlName);
            // An alias such as "excluded" replaces the table name here, so qualified() gives
            // "excluded.full_name".
            col.tableName = aliasedName();
            col.fieldName = QString::fromLatin1(c.fieldName);
            col.nullable = c.nullable;
            col.kind = c.kind;
            if (c.defaultSql)
                col.defaultValue = QString::fromUtf8(c.defaultSql);
            if (c.constraint)
                col.constraint = QString::fromUtf8(c.constraint);
            col.isAutoIncrement = c.isAutoKey();
            col.required = c.required;
            m_columns.append(col);
        }
    }
    return m_columns;
}

const Column &TableObject::column(const QString &sqlName) const {
    // The returned reference points into this object's own column list, so it must not outlive the
    // table object.
    for (const Column &c : columns())
        if (c.name == sqlName)
            return c;
    throw AppException(QStringLiteral("No column %1 in %2").arg(sqlName, tableName()));
}

QSet<QString> TableObject::primaryKey() const {
    const QStringList key = m_info->primaryKey();
    return QSet<QString>(key.begin(), key.end());
}

IntegrityResult TableObject::validateIntegrity(const ColumnValues &values, bool isInserting) const {
    IntegrityResult result;
    // The loop runs over the table's columns, so a key in values that the table does not know is
    // not reported.
    for (const ColumnInfo &c : m_info->columns) {
        const QString name = QString::fromLatin1(c.sqlName);
        if (values.contains(name)) {
            // A given NULL fails for updates as well as inserts; an absent column fails only on
            // insert, since an update may leave it alone.
            if (!c.nullable && values.value(name).isNull())
                result.failures.append({QString::fromLatin1(c.fieldName), kNotNullableReason});
        } else if (isInserting && c.required) {
            result.failures.append({QString::fromLatin1(c.fieldName), kRequiredReason});
        }
    }
    return result;
}

void TableObject::checkIntegrity(const ColumnValues &values, const QString &changeSetText,
                                 bool isInserting) const {
    const IntegrityResult r = validateIntegrity(values, isInserting);
    if (r.isValid())
        return;
    QString message = QStringLiteral("Sorry, ") + changeSetText +
                      QStringLiteral(" cannot be used for that because: \n");
    for (const IntegrityFailure &f : r.failures)
        message += QStringLiteral("• ") + f.fieldName + QStringLiteral(": ") + f.reason + QLatin1Char('\n');
    throw InvalidDataException(message);
}

} // namespace tz::db
