/*
 * Maps records and change sets to and from SQL rows, driven by one compile-time list of columns
 * per table. Macros expand that list twice: first into the record structs, then into the
 * TableTraits specialisations that tie each column's description to its record and change set
 * members. The templates in detail walk the list with forEachColumn to copy, print, hash, write
 * and read fields, so column order is shared by the masks, the value lists and the row layouts.
 * Table descriptions are built on first use and kept in statics. Reading a row goes through
 * mapRow, which finds each column's position, converts the value and throws when a field cannot be
 * filled.
 */
#pragma once

#include "core/errors.h"
#include "database/changesets.h"
#include "database/sqlvalue.h"
#include "database/tabledefs.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace tz::db {

// The fixed description of one column.
struct ColumnInfo {
    const char *sqlName;
    const char *fieldName;
    ColKind kind;
    bool nullable;
    const char *defaultSql; // SQL literal, or nullptr
    const char *constraint; // constraint text, or nullptr
    bool required;          // an insert must give it
    bool secret;            // never shown in a text form

    bool isAutoKey() const;
    QString sqlType() const;
    // name, type, NOT NULL or NULL, DEFAULT literal, constraint: the form SQLite stores.
    QString definition() const;
};

// The fixed description of one table.
struct TableInfo {
    const char *tableName;
    const char *recordName;
    const char *companionName;
    const char *tableConstraint; // nullptr, or e.g. "PRIMARY KEY (day_of_week)"
    std::vector<ColumnInfo> columns;
    quint64 keyMask = 0; // bit i: column i is part of the primary key

    const ColumnInfo *column(const QString &sqlName) const;
    QStringList primaryKey() const;
    QString createStatement() const; // "CREATE TABLE IF NOT EXISTS ..."
    QStringList columnNames() const;
};

// Left undefined on purpose of the type system: using it with a type that has no specialisation
// fails to compile.
template <class Rec> struct TableTraits;

// Pairs the description of a column with its member in the record and in the change set, so one
// walk over the columns can reach both.
template <class Rec, class Comp, class T>
struct ColumnDef {
    ColumnInfo info;
    T Rec::*rec;
    Value<T> Comp::*comp;
};

namespace detail {

inline SqlValue toSql(qint64 v) { return SqlValue(v); }
inline SqlValue toSql(const QString &v) { return SqlValue(v); }
// Booleans are stored as the integers 0 and 1, which matches the INTEGER type that sqlType() gives
// for kinds other than Text.
inline SqlValue toSql(bool v) { return SqlValue(qint64(v ? 1 : 0)); }
template <class T>
SqlValue toSql(const std::optional<T> &v) {
    // An empty optional becomes SQL NULL; a filled one is converted by the overload for its inner
    // type.
    return v ? toSql(*v) : SqlValue();
}

inline QString textOf(qint64 v) { return QString::number(v); }
inline QString textOf(const QString &v) { return v; }
inline QString textOf(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
template <class T>
QString textOf(const std::optional<T> &v) {
    return v ? textOf(*v) : QStringLiteral("null");
}
template <class T>
QString textOf(const T &v, bool secret) {
    if (secret) {
        // Only optional types have has_value(), so this branch drops out for plain fields. A
        // secret that is null still prints as "null"; one with a value prints as "***".
        if constexpr (requires { v.has_value(); }) {
            if (!v.has_value())
                return QStringLiteral("null");
        }
        return QStringLiteral("***");
    }
    return textOf(v);
}

// Reads one SQL value as a field of kind K; returns false when it cannot (NULL included).
bool readInt(const SqlValue &v, qint64 &out);
bool readText(const SqlValue &v, QString &out);
bool readBool(const SqlValue &v, bool &out);

// These overloads let mapRow choose the conversion from the C++ type of the field alone.
inline bool readField(const SqlValue &v, qint64 &out) { return readInt(v, out); }
inline bool readField(const SqlValue &v, QString &out) { return readText(v, out); }
inline bool readField(const SqlValue &v, bool &out) { return readBool(v, out); }

inline size_t hashOf(qint64 v) { return qHash(v); }
inline size_t hashOf(const QString &v) { return qHash(v); }
inline size_t hashOf(bool v) { return qHash(v); }
template <class T>
size_t hashOf(const std::optional<T> &v) {
    // Keeps an empty optional apart from a filled one whose value hashes to 0: the first gives 0,
    // the second 0 * 31 + 1 = 1.
    return v ? hashOf(*v) * 31u + 1u : 0u;
}

template <class Rec, class F>
void forEachColumn(F &&f) {
    // The comma fold calls f on the columns from left to right, which the bit and position
    // counters below depend on. Each column has its own type, so f must be generic, and a return
    // inside f skips just that column.
    std::apply([&](const auto &...c) { (f(c), ...); }, TableTraits<Rec>::columns());
}

template <class Rec>
TableInfo makeTableInfo() {
    // Reads the traits' constants and columns() but must not call info(), whose static is still
    // being initialised by this very function.
    TableInfo info{TableTraits<Rec>::tableName, TableTraits<Rec>::recordName,
                   TableTraits<Rec>::companionName, TableTraits<Rec>::tableConstraint, {}};
    forEachColumn<Rec>([&](const auto &c) { info.columns.push_back(c.info); });
    // The columns have to be filled in first, because primaryKey() may look for the key in their
    // constraints.
    const QStringList key = info.primaryKey();
    for (size_t i = 0; i < info.columns.size(); ++i)
        if (key.contains(QLatin1String(info.columns[i].sqlName)))
            info.keyMask |= quint64(1) << i;
    return info;
}

// What one write gives: the values of its given columns in column order, and bit i set for each
// given column i. The typed layer keys its prepared write statements by the table and this set.
struct WriteValues {
    quint64 mask = 0;
    SqlParams values;
};

// Tells the two row kinds apart by the nested Record type, which change sets have and the records
// declared below do not.
template <class Row>
constexpr bool isChangeSet = requires { typename Row::Record; };

// A record gives every column, NULLs included (its toColumns()); a change set its given ones.
template <class Row>
WriteValues writeValues(const Row &row) {
    WriteValues out;
    int i = 0;
    if constexpr (isChangeSet<Row>) {
        forEachColumn<typename Row::Record>([&](const auto &c) {
            const auto &field = row.*(c.comp);
            // A field that is present but holds an empty optional still sets its bit and appends a
            // NULL; only an absent field is left out.
            if (field.present()) {
                out.mask |= quint64(1) << i;
                out.values.append(toSql(field.value()));
            }
            // Counts absent columns too, so bits stay tied to table positions: giving columns 0
            // and 2 yields mask 5 and two values.
            ++i;
        });
    } else {
        // The number of columns is known from the tuple type, so the list is given its full size
        // up front.
        out.values.reserve(qsizetype(std::tuple_size_v<std::remove_cvref_t<decltype(TableTraits<Row>::columns())>>));
        forEachColumn<Row>([&](const auto &c) {
            // The shift uses i before it is incremented, so column 0 sets bit 0 and a table of
            // three columns ends with mask 7.
            out.mask |= quint64(1) << i++;
            out.values.append(toSql(row.*(c.rec)));
        });
    }
    return out;
}

template <class Rec>
ColumnValues recordToColumns(const Rec &r, bool nullToAbsent) {
    ColumnValues out;
    forEachColumn<Rec>([&](const auto &c) {
        SqlValue v = toSql(r.*(c.rec));
        // With nullToAbsent a nullable column holding NULL is missing from the result instead of
        // being listed as NULL. Columns that are not nullable are listed in either case.
        if (c.info.nullable && v.isNull() && nullToAbsent)
            return;
        out.add(QString::fromLatin1(c.info.sqlName), std::move(v));
    });
    return out;
}

template <class Comp>
ColumnValues companionToColumns(const Comp &comp) {
    using Rec = typename Comp::Record;
    ColumnValues out;
    forEachColumn<Rec>([&](const auto &c) {
        // Absent fields are skipped, while a present empty optional is listed as NULL, so "not
        // given" and "set to NULL" stay distinct.
        const auto &field = comp.*(c.comp);
        if (field.present())
            out.add(QString::fromLatin1(c.info.sqlName), toSql(field.value()));
    });
    return out;
}

template <class Rec>
typename Rec::Companion recordToCompanion(const Rec &r, bool nullToAbsent) {
    typename Rec::Companion out;
    forEachColumn<Rec>([&](const auto &c) {
        const auto &v = r.*(c.rec);
        // Only optional fields can be left absent here; plain fields are always given. Without
        // nullToAbsent an empty optional is passed on as a present null.
        if constexpr (requires { v.has_value(); }) {
            if (!v.has_value() && nullToAbsent)
                return;
        }
        out.*(c.comp) = v;
    });
    return out;
}

template <class Rec>
Rec recordCopyWith(const Rec &r, const typename Rec::Companion &changes) {
    Rec out = r;
    forEachColumn<Rec>([&](const auto &c) {
        // A present field replaces the record's value even when it holds null, which is how a
        // nullable field is cleared. The key is treated like any other column.
        const auto &field = changes.*(c.comp);
        if (field.present())
            out.*(c.rec) = field.value();
    });
    return out;
}

template <class Comp>
Comp companionCopyWith(const Comp &base, const Comp &changes) {
    using Rec = typename Comp::Record;
    Comp out = base;
    forEachColumn<Rec>([&](const auto &c) {
        // The whole wrapper is copied, not just its value. An absent field in changes keeps what
        // base has, so a field given in base cannot be made absent this way.
        const auto &field = changes.*(c.comp);
        if (field.present())
            out.*(c.comp) = field;
    });
    return out;
}

template <class Rec>
QString recordToString(const Rec &r) {
    QString out = QString::fromLatin1(TableTraits<Rec>::recordName) + QLatin1Char('(');
    bool first = true;
    forEachColumn<Rec>([&](const auto &c) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        // Passing the secret flag keeps secret values out of the text. A record with fields a and
        // b, b being secret, prints as Rec(a: 1, b: ***).
        out += QString::fromLatin1(c.info.fieldName) + QStringLiteral(": ") +
               textOf(r.*(c.rec), c.info.secret);
    });
    return out + QLatin1Char(')');
}

template <class Comp>
QString companionToString(const Comp &comp) {
    using Rec = typename Comp::Record;
    QString out = QString::fromLatin1(TableTraits<Rec>::companionName) + QLatin1Char('(');
    bool first = true;
    forEachColumn<Rec>([&](const auto &c) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        const auto &field = comp.*(c.comp);
        out += QString::fromLatin1(c.info.fieldName) + QStringLiteral(": ");
        // Shows whether a field is given even if it is secret: such a field prints as Value(***)
        // when it has a value, Value(null) when it is null and Value.absent() when it is not
        // given.
        if (field.present())
            out += QStringLiteral("Value(") + textOf(field.value(), c.info.secret) + QLatin1Char(')');
        else
            out += QStringLiteral("Value.absent()");
    });
    return out + QLatin1Char(')');
}

template <class Rec>
size_t recordHash(const Rec &r) {
    size_t h = 17;
    // Multiplying before adding makes the order of fields count: from 17, field hashes 1 and 2
    // give 291870, while 2 and 1 give 292000. Overflow simply wraps, as size_t is unsigned.
    forEachColumn<Rec>([&](const auto &c) { h = h * 131u + hashOf(r.*(c.rec)); });
    return h;
}

[[noreturn]] void throwMapError(const char *recordName, const char *fieldName, const SqlValue &v);

template <class Rec>
const std::vector<QString> &columnNameList() {
    // Built once per record type, in the order forEachColumn visits, because mapRow uses the same
    // running index into the layout made from this list.
    static const std::vector<QString> names = [] {
        std::vector<QString> out;
        forEachColumn<Rec>([&](const auto &c) { out.push_back(QString::fromLatin1(c.info.sqlName)); });
        return out;
    }();
    return names;
}

template <class Rec>
Rec mapRow(const SqlRow &row, const QString &tablePrefix) {
    // Each instantiation has its own static, so its address serves as a key that identifies the
    // record type to layout().
    static const char typeKey = 0;
    Rec out;
    const RowColumns *cols = row.columns();
    std::shared_ptr<const std::vector<int>> layout;
    if (cols)
        layout = cols->layout(&typeKey, tablePrefix, columnNameList<Rec>());
    int i = 0;
    forEachColumn<Rec>([&](const auto &c) {
        // A row without column information, or a column the layout marks with a negative position,
        // is treated as holding NULL.
        const int pos = layout ? (*layout)[i] : -1;
        // Advances before the early return below; otherwise a NULL field would shift the positions
        // of the columns after it.
        ++i;
        static const SqlValue nullValue;
        const SqlValue &v = pos >= 0 ? row.at(pos) : nullValue;
        auto &field = out.*(c.rec);
        // For an optional field NULL is a normal value and clears it. A value that is there but
        // cannot be converted still throws, so bad data is not mistaken for NULL.
        if constexpr (requires { field.has_value(); }) {
            if (v.isNull()) {
                field.reset();
                return;
            }
            // The readers fill plain types, so the value is read into a temporary and moved into
            // the optional once the read has succeeded.
            typename std::remove_cvref_t<decltype(field)>::value_type tmp{};
            if (!readField(v, tmp))
                throwMapError(TableTraits<Rec>::recordName, c.info.fieldName, v);
            field = std::move(tmp);
        } else {
            // The readers return false for NULL as well, so a missing or NULL column ends in the
            // exception here instead of leaving a default value in the record.
            if (!readField(v, field))
                throwMapError(TableTraits<Rec>::recordName, c.info.fieldName, v);
        }
    });
    return out;
}

} // namespace detail

// The field type follows from the column kind and nullability, and the braces value-initialise it,
// so a new record has no indeterminate fields.
#define TZ_REC_FIELD(f, s, k, n, d, c, r, x) ::tz::db::FieldT<::tz::db::ColKind::k, n> f{};

// The records, one per table; their change sets are declared in changesets.h.
#define TZ_DECLARE_RECORD(Rec, Comp, sqlname, COLS, tcons)                                           \
    struct Rec {                                                                                     \
        COLS(TZ_REC_FIELD)                                                                           \
        using Companion = Comp;                                                                      \
        ColumnValues toColumns(bool nullToAbsent = false) const;                                     \
        Comp toCompanion(bool nullToAbsent = false) const;                                           \
        Rec copyWith(const Comp &changes) const;                                                     \
        QString toString() const;                                                                    \
        size_t hash() const;                                                                         \
        bool operator==(const Rec &) const = default;                                                \
    };

// The records come first because the traits take pointers to their members and so need complete
// types. Their methods are only declared here; the second expansion defines them after the
// matching TableTraits specialisation, which the detail templates need.
TZ_ALL_TABLES(TZ_DECLARE_RECORD)

#define TZ_COLUMN_DEF(f, s, k, n, d, c, r, x)                                                        \
    std::make_tuple(ColumnDef<Record, Companion, FieldT<ColKind::k, n>>{                             \
        {s, #f, ColKind::k, n, d, c, InsertRole::r == InsertRole::Req, x}, &Record::f, &Companion::f}),

#define TZ_DECLARE_TRAITS(Rec, Comp, sqlname, COLS, tcons)                                           \
    template <> struct TableTraits<Rec> {                                                            \
        using Record = Rec;                                                                          \
        using Companion = Comp;                                                                      \
        static constexpr const char *tableName = sqlname;                                            \
        static constexpr const char *recordName = #Rec;                                              \
        static constexpr const char *companionName = #Comp;                                          \
        static constexpr const char *tableConstraint = tcons;                                        \
        static const auto &columns() {                                                               \
            static const auto cols = std::tuple_cat(COLS(TZ_COLUMN_DEF) std::tuple<>());            \
            return cols;                                                                             \
        }                                                                                            \
        static const TableInfo &info() {                                                             \
            static const TableInfo i = detail::makeTableInfo<Rec>();                                 \
            return i;                                                                                \
        }                                                                                            \
    };                                                                                               \
    inline ColumnValues Comp::toColumns() const { return detail::companionToColumns(*this); }        \
    inline QString Comp::toString() const { return detail::companionToString(*this); }              \
    inline Comp Comp::copyWith(const Comp &changes) const {                                          \
        return detail::companionCopyWith(*this, changes);                                            \
    }                                                                                                \
    inline ColumnValues Rec::toColumns(bool nullToAbsent) const {                                    \
        return detail::recordToColumns(*this, nullToAbsent);                                         \
    }                                                                                                \
    inline Comp Rec::toCompanion(bool nullToAbsent) const {                                          \
        return detail::recordToCompanion(*this, nullToAbsent);                                       \
    }                                                                                                \
    inline Rec Rec::copyWith(const Comp &changes) const {                                            \
        return detail::recordCopyWith(*this, changes);                                               \
    }                                                                                                \
    inline QString Rec::toString() const { return detail::recordToString(*this); }                  \
    inline size_t Rec::hash() const { return detail::recordHash(*this); }                            \
    inline size_t qHash(const Rec &r, size_t seed = 0) { return r.hash() ^ seed; }

TZ_ALL_TABLES(TZ_DECLARE_TRAITS)

// Builds a record from one result row; columns are looked up under tablePrefix + "." when a
// prefix is given. Fails when a field that is not nullable reads as NULL or is not readable.
template <class Rec>
Rec mapRow(const SqlRow &row, const QString &tablePrefix = {}) {
    // Rows of a join need the table name as prefix, since a join keys its columns as
    // "table.column".
    return detail::mapRow<Rec>(row, tablePrefix);
}

// The seven tables in creation order.
const std::vector<const TableInfo *> &allTableInfos();

// A row moved under another owner, as the merge of two databases copies it.
inline Session withClientId(Session s, qint64 clientId) {
    // The session is taken by value, so the caller's record keeps its old owner. Only clientId
    // changes; the copy still carries the original id.
    s.clientId = clientId;
    return s;
}
inline ImageItem withSessionId(ImageItem i, qint64 sessionId) {
    // As above, this changes a copy, and the image's own id stays the same.
    i.sessionId = sessionId;
    return i;
}

} // namespace tz::db
