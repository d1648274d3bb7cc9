/*
 * Turns the fixed column and table descriptions into SQL text, and converts loosely typed SQL
 * values into record fields. A table builds its CREATE TABLE statement from the definitions its
 * columns give, and finds its primary key by parsing constraint text. The read functions return
 * false for a value they cannot convert, and the row mapping in the header then raises the error
 * through throwMapError. The table list hands out pointers to static descriptions, so callers
 * never own them.
 */
#include "database/records.h"

#include <cmath>

namespace tz::db {

bool ColumnInfo::isAutoKey() const {
    return constraint && QString::fromLatin1(constraint).contains(QLatin1String("AUTOINCREMENT"));
}

QString ColumnInfo::sqlType() const {
    return kind == ColKind::Text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER");
}

QString ColumnInfo::definition() const {
    QString out = QString::fromLatin1(sqlName) + QLatin1Char(' ') + sqlType() +
                  (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (defaultSql)
        out += QStringLiteral(" DEFAULT ") + QString::fromUtf8(defaultSql);
    if (constraint)
        out += QLatin1Char(' ') + QString::fromUtf8(constraint);
    return out;
}

const ColumnInfo *TableInfo::column(const QString &sqlName) const {
    for (const auto &c : columns)
        if (sqlName == QLatin1String(c.sqlName))
            return &c;
    return nullptr;
}

QStringList TableInfo::primaryKey() const {
    // A table constraint wins over the column constraints and must be the key clause, because
    // whatever its parentheses hold is returned as the key.
    if (tableConstraint) {
        // "PRIMARY KEY (a, b)"
        QString t = QString::fromLatin1(tableConstraint);
        const int open = t.indexOf(QLatin1Char('('));
        const int close = t.lastIndexOf(QLatin1Char(')'));
        QStringList out;
        // For "PRIMARY KEY (a, b)" open is 12 and close is 17, so mid(13, 4) gives "a, b";
        // trimming removes the space left before b.
        for (const QString &part : t.mid(open + 1, close - open - 1).split(QLatin1Char(',')))
            out << part.trimmed();
        return out;
    }
    QStringList out;
    for (const auto &c : columns)
        if (c.constraint && QString::fromLatin1(c.constraint).startsWith(QLatin1String("PRIMARY KEY")))
            out << QString::fromLatin1(c.sqlName);
    return out;
}

QString TableInfo::createStatement() const {
    QStringList defs;
    for (const auto &c : columns)
        defs << c.definition();
    if (tableConstraint)
        defs << QString::fromLatin1(tableConstraint);
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2);")
        .arg(QString::fromLatin1(tableName), defs.join(QStringLiteral(", ")));
}

QStringList TableInfo::columnNames() const {
    QStringList out;
    for (const auto &c : columns)
        out << QString::fromLatin1(c.sqlName);
    return out;
}

namespace detail {

bool readInt(const SqlValue &v, qint64 &out) {
    if (v.isInt()) {
        out = v.intValue();
        return true;
    }
    if (v.isReal()) {
        // Truncation goes toward zero: 2.9 reads as 2 and -2.9 as -2.
        out = qint64(std::trunc(v.realValue()));
        return true;
    }
    if (v.isText() || v.isBlob()) {
        bool ok = false;
        // The text must be a whole integer: " 42 " reads as 42, while "4.5" fails and leaves out
        // unchanged.
        const qint64 n = v.toText().trimmed().toLongLong(&ok);
        if (ok)
            out = n;
        return ok;
    }
    return false;
}

bool readText(const SqlValue &v, QString &out) {
    if (v.isNull())
        return false;
    out = v.isText() ? v.textValue() : v.toText();
    return true;
}

bool readBool(const SqlValue &v, bool &out) {
    if (v.isNull())
        return false;
    if (v.isInt())
        out = v.intValue() != 0;
    else if (v.isReal())
        out = v.realValue() != 0.0;
    else {
        bool ok = false;
        const qint64 n = v.toText().trimmed().toLongLong(&ok);
        // Text that is not an integer counts as true, so "0" reads as false but "no" as true. Only
        // NULL makes this function fail.
        out = !ok || n != 0;
    }
    return true;
}

void throwMapError(const char *recordName, const char *fieldName, const SqlValue &v) {
    if (v.isNull())
        throw AppException(QStringLiteral("%1.%2 is not nullable, but the row holds no value")
                               .arg(QLatin1String(recordName), QLatin1String(fieldName)));
    // The multi-argument arg() substitutes in one pass, so a "%1" inside the value stays as it is.
    throw AppException(QStringLiteral("%1.%2 cannot be read from the value \"%3\"")
                           .arg(QLatin1String(recordName), QLatin1String(fieldName), v.toText()));
}

} // namespace detail

const std::vector<const TableInfo *> &allTableInfos() {
    static const std::vector<const TableInfo *> all = {
        &TableTraits<Client>::info(),      &TableTraits<Session>::info(),
        &TableTraits<Category>::info(),    &TableTraits<ImageItem>::info(),
        &TableTraits<WorkingHour>::info(), &TableTraits<TherapistProfileData>::info(),
        &TableTraits<ScheduleException>::info(),
    };
    return all;
}

} // namespace tz::db
