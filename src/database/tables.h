#pragma once

#include "database/records.h"

#include <QSet>

namespace tz::db {

class PracticeDatabase;

// A column object: one column as addressed through a table object (or its alias).
struct Column {
    QString name;             // SQL name
    QString tableName;        // the name the table is addressed by: the alias, else the SQL name
    QString fieldName;        // lowerCamelCase
    bool nullable = false;
    ColKind kind = ColKind::Text;
    std::optional<QString> defaultValue; // SQL literal
    std::optional<QString> constraint;
    bool isAutoIncrement = false;
    bool required = false;

    QString qualified() const { return tableName + QLatin1Char('.') + name; }
};

struct IntegrityFailure {
    QString fieldName;
    QString reason;
};

struct IntegrityResult {
    QList<IntegrityFailure> failures;
    bool isValid() const { return failures.isEmpty(); }
};

inline const QString kNotNullableReason = QStringLiteral(
    "This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.");
inline const QString kRequiredReason = QStringLiteral("This value was required, but isn't present");

// A table object: the table's names, columns, key, alias copies and the integrity check.
class TableObject {
public:
    TableObject(const PracticeDatabase *db, const TableInfo &info, QString alias = {});

    const PracticeDatabase *database() const { return m_db; }
    const TableInfo &info() const { return *m_info; }
    QString tableName() const { return QString::fromLatin1(m_info->tableName); }
    QString aliasedName() const { return m_alias.isEmpty() ? tableName() : m_alias; }
    bool hasAlias() const { return !m_alias.isEmpty(); }
    const QList<Column> &columns() const;
    const Column &column(const QString &sqlName) const;
    QSet<QString> primaryKey() const;

    IntegrityResult validateIntegrity(const ColumnValues &values, bool isInserting) const;
    // Throws InvalidDataException naming changeSetText when the values fail the check.
    void checkIntegrity(const ColumnValues &values, const QString &changeSetText, bool isInserting) const;

    bool operator==(const TableObject &o) const {
        return m_info == o.m_info && aliasedName() == o.aliasedName();
    }
    size_t hash() const { return qHash(aliasedName()) * 31u + qHash(tableName()); }

private:
    const PracticeDatabase *m_db;
    const TableInfo *m_info;
    QString m_alias;
    mutable QList<Column> m_columns; // made at first use, then kept
};

inline size_t qHash(const TableObject &t, size_t seed = 0) { return t.hash() ^ seed; }

template <class Rec>
class Table : public TableObject {
public:
    using Record = Rec;
    using Companion = typename Rec::Companion;

    explicit Table(const PracticeDatabase *db, QString alias = {})
        : TableObject(db, TableTraits<Rec>::info(), std::move(alias)) {}

    // The alias copy of an upsert's update part ("excluded").
    Table createAlias(const QString &alias) const { return Table(database(), alias); }

    template <class Row>
    IntegrityResult validateIntegrity(const Row &changeSet, bool isInserting) const {
        return TableObject::validateIntegrity(changeSet.toColumns(), isInserting);
    }
    using TableObject::validateIntegrity;
};

using ClientsTable = Table<Client>;
using SessionsTable = Table<Session>;
using CategoriesTable = Table<Category>;
using ImagesTable = Table<ImageItem>;
using WorkingHoursTable = Table<WorkingHour>;
using TherapistProfileTable = Table<TherapistProfileData>;
using ScheduleExceptionsTable = Table<ScheduleException>;

} // namespace tz::db
