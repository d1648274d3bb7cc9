#pragma once

#include "database/sqlvalue.h"
#include "database/tabledefs.h"
#include "database/value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// A change set names the columns one write gives a row of its table: each field is absent (the
// column is left as it is), a value, or, for a nullable column, NULL (a given std::nullopt).
// Updates write exactly the given columns; an insert leaves the absent ones to their defaults.
//
// One change set per table, each beside its record (records.h): ClientsCompanion,
// SessionsCompanion, CategoriesCompanion, ImagesCompanion, WorkingHoursCompanion,
// TherapistProfileCompanion and ScheduleExceptionsCompanion, generated from the table lists of
// tabledefs.h. A record gives its own with toCompanion, takes one with copyWith.
namespace tz::db {

enum class ColKind { Int, Text, Bool };

template <ColKind K> struct KindType;
template <> struct KindType<ColKind::Int> { using type = qint64; };
template <> struct KindType<ColKind::Text> { using type = QString; };
template <> struct KindType<ColKind::Bool> { using type = bool; };

template <ColKind K, bool Nullable>
using FieldT = std::conditional_t<Nullable, std::optional<typename KindType<K>::type>,
                                  typename KindType<K>::type>;

// The column values of a write, in column order ("map from SQL column name to value").
class ColumnValues {
public:
    void add(const QString &name, SqlValue v) { m_entries.append({name, std::move(v)}); }
    bool contains(const QString &name) const;
    SqlValue value(const QString &name) const;
    QStringList names() const;
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<std::pair<QString, SqlValue>> &entries() const { return m_entries; }

private:
    QList<std::pair<QString, SqlValue>> m_entries;
};

#define TZ_COMP_FIELD(f, s, k, n, d, c, r, x) ::tz::db::Value<::tz::db::FieldT<::tz::db::ColKind::k, n>> f{};

#define TZ_DECLARE_CHANGE_SET(Rec, Comp, sqlname, COLS, tcons)                                       \
    struct Rec;                                                                                      \
    struct Comp {                                                                                    \
        COLS(TZ_COMP_FIELD)                                                                          \
        using Record = Rec;                                                                          \
        ColumnValues toColumns() const;                                                              \
        QString toString() const;                                                                    \
        Comp copyWith(const Comp &changes) const;                                                    \
        bool operator==(const Comp &) const = default;                                               \
    };

TZ_ALL_TABLES(TZ_DECLARE_CHANGE_SET)

// A row's change set with every column but the id, so that an insert gives it a new one: the
// merge of two databases copies rows so.
template <class Rec>
typename Rec::Companion toCompanionWithoutId(const Rec &r) {
    typename Rec::Companion c = r.toCompanion();
    c.id = decltype(c.id)::absent();
    return c;
}

// What an insert does with a column (the "insert" of a column in tabledefs.h).
enum class InsertRole { Req, Opt, No };

// Insert records, derived from the table lists: the columns an insert must give (Req) as plain
// values, then the ones it may give (Opt) as Values, each group in column order, so that callers
// can fill them positionally or with designated initialisers. `fields()` pairs each field with
// its change set column.
#define TZ_INS_REQUIRED_Req(f, k, n) ::tz::db::FieldT<::tz::db::ColKind::k, n> f{};
#define TZ_INS_REQUIRED_Opt(f, k, n)
#define TZ_INS_REQUIRED_No(f, k, n)
#define TZ_INS_OPTIONAL_Req(f, k, n)
#define TZ_INS_OPTIONAL_Opt(f, k, n) ::tz::db::Value<::tz::db::FieldT<::tz::db::ColKind::k, n>> f{};
#define TZ_INS_OPTIONAL_No(f, k, n)
#define TZ_INS_PAIR_Req(f) std::make_tuple(std::pair(&Self::f, &Companion::f)),
#define TZ_INS_PAIR_Opt(f) std::make_tuple(std::pair(&Self::f, &Companion::f)),
#define TZ_INS_PAIR_No(f)

#define TZ_INS_REQUIRED_FIELD(f, s, k, n, d, c, r, x) TZ_INS_REQUIRED_##r(f, k, n)
#define TZ_INS_OPTIONAL_FIELD(f, s, k, n, d, c, r, x) TZ_INS_OPTIONAL_##r(f, k, n)
#define TZ_INS_PAIR(f, s, k, n, d, c, r, x) TZ_INS_PAIR_##r(f)

#define TZ_DECLARE_INSERT(Ins, Comp, COLS)                                                           \
    struct Ins {                                                                                     \
        COLS(TZ_INS_REQUIRED_FIELD)                                                                  \
        COLS(TZ_INS_OPTIONAL_FIELD)                                                                  \
        using Self = Ins;                                                                            \
        using Companion = Comp;                                                                      \
        static const auto &fields() {                                                                \
            static const auto pairs = std::tuple_cat(COLS(TZ_INS_PAIR) std::tuple<>());              \
            return pairs;                                                                            \
        }                                                                                            \
    };

// I(insert record, change set, column list); the other tables are written through their change
// sets only.
#define TZ_INSERT_TABLES(I)                                                                          \
    I(ClientInsert, ClientsCompanion, TZ_TABLE_CLIENTS)                                              \
    I(SessionInsert, SessionsCompanion, TZ_TABLE_SESSIONS)                                           \
    I(ImageInsert, ImagesCompanion, TZ_TABLE_IMAGES)                                                 \
    I(CategoryInsert, CategoriesCompanion, TZ_TABLE_CATEGORIES)                                      \
    I(TherapistProfileInsert, TherapistProfileCompanion, TZ_TABLE_THERAPIST_PROFILE)

TZ_INSERT_TABLES(TZ_DECLARE_INSERT)

// The change set of an insert: every field of the insert record set on its column (the absent
// optional ones stay absent, so the insert leaves them to their defaults); the id, and every
// column not in the record, stay absent.
template <class Ins>
    requires requires { Ins::fields(); }
typename Ins::Companion forInsert(const Ins &a) {
    typename Ins::Companion c;
    std::apply([&](const auto &...p) { ((c.*p.second = a.*p.first), ...); }, Ins::fields());
    return c;
}

// The profile row is created with its name and specialization written out, not left to the
// column defaults.
TherapistProfileCompanion forInsert(const TherapistProfileInsert &a);

} // namespace tz::db
