#pragma once

#include "database/sqlvalue.h"
#include "database/tabledefs.h"
#include "database/value.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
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

// Insert constructors: the required fields as plain values, the optional ones as Values.
struct ClientInsert {
    QString fullName{};
    QString createdAt{};
    QString updatedAt{};
    Value<std::optional<QString>> dateOfBirth{};
    Value<std::optional<QString>> phone{};
    Value<std::optional<QString>> email{};
    Value<std::optional<QString>> notes{};
    Value<std::optional<QString>> primaryRequest{};
    Value<std::optional<QString>> firstContactDate{};
    Value<QString> therapyStatus{};
    Value<bool> isSystem{};
};
ClientsCompanion forInsert(const ClientInsert &a);

struct SessionInsert {
    qint64 clientId{};
    QString sessionDate{};
    QString createdAt{};
    QString updatedAt{};
    Value<std::optional<QString>> startTime{};
    Value<std::optional<QString>> endTime{};
    Value<qint64> durationMinutes{};
    Value<qint64> sessionCost{};
    Value<qint64> isConflicted{};
    Value<QString> status{};
    Value<QString> eventType{};
    Value<std::optional<QString>> title{};
    Value<std::optional<qint64>> linkedClientId{};
    Value<std::optional<QString>> therapyNotes{};
};
SessionsCompanion forInsert(const SessionInsert &a);

struct ImageInsert {
    qint64 sessionId{};
    QString filePath{};
    QString originalFilename{};
    QString createdAt{};
    QString updatedAt{};
    Value<std::optional<qint64>> categoryId{};
};
ImagesCompanion forInsert(const ImageInsert &a);

struct CategoryInsert {
    QString name{};
    Value<std::optional<QString>> description{};
    Value<QString> colorHex{};
};
CategoriesCompanion forInsert(const CategoryInsert &a);

struct TherapistProfileInsert {
    Value<QString> pinCode{};
    Value<QString> updatedAt{};
};
TherapistProfileCompanion forInsert(const TherapistProfileInsert &a);

} // namespace tz::db
