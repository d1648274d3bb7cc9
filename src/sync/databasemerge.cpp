#include "sync/databasemerge.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/logging.h"
#include "database/connection.h"
#include "database/outsidefile.h"
#include "database/practicedatabase.h"
#include "security/secrethash.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <future>

namespace tz::sync {

using namespace tz::db;

namespace {

// A time stamp as one number that orders as its time: the digits of yyyyMMddHHmmsszzz of its
// local time. The form every write stamps ("yyyy-MM-ddTHH:mm:ss.zzz") is read digit by digit, so
// the thousands of rows of a practice are compared without parsing each stamp; another form is
// parsed as tryParseDateTime reads it; a text that does not read (the empty default of some
// tables) is 0, older than every time.
qint64 stampNumber(const char *t, int n) {
    const auto digits = [t](int at, int count) {
        qint64 v = 0;
        for (int i = at; i < at + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return qint64(-1);
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    if (n == 23 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' && t[19] == '.') {
        const qint64 parts[] = {digits(0, 4), digits(5, 2), digits(8, 2), digits(11, 2),
                                digits(14, 2), digits(17, 2), digits(20, 3)};
        if (std::none_of(std::begin(parts), std::end(parts), [](qint64 v) { return v < 0; }))
            return ((((((parts[0] * 100 + parts[1]) * 100 + parts[2]) * 100 + parts[3]) * 100 + parts[4]) * 100 +
                     parts[5]) *
                        1000 +
                    parts[6]);
    }
    const std::optional<QDateTime> parsed = tryParseDateTime(QString::fromUtf8(t, n));
    if (!parsed)
        return 0;
    const QDate d = parsed->date();
    const QTime c = parsed->time();
    return (((((qint64(d.year()) * 100 + d.month()) * 100 + d.day()) * 100 + c.hour()) * 100 + c.minute()) * 100 +
            c.second()) *
               1000 +
           c.msec();
}

// Negative when a is older than b, positive when newer, 0 for the same time.
int compareStamps(const QString &a, const QString &b) {
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    const qint64 p = stampNumber(x.constData(), int(x.size())), q = stampNumber(y.constData(), int(y.size()));
    return p < q ? -1 : (p > q ? 1 : 0);
}

quint64 hashOf(const char *bytes, int n) {
    // FNV-1a: enough to tell the keys of one practice apart.
    quint64 h = 14695981039346656037ull;
    for (int i = 0; i < n; ++i)
        h = (h ^ quint8(bytes[i])) * 1099511628211ull;
    return h;
}

// A creation time as the key of a row: its time as a number, or, for a text that is no time,
// a number of the text that no time has.
qint64 createdKey(const char *t, int n) {
    const qint64 v = stampNumber(t, n);
    return v > 0 ? v : -qint64(hashOf(t, n) >> 2) - 1;
}

// What the merge reads of every row: its id, what identifies it, what refers up and its time.
struct Key {
    qint64 id = 0;
    qint64 created = 0;
    quint64 natural = 0; // breaks a tie between rows created in the same millisecond
    qint64 owner = 0;    // client_id of a session, session_id of a photograph
    qint64 updated = 0;
    bool system = false;
};

struct Column {
    const char *text;
    int size;
};
Column columnText(sqlite3_stmt *st, int i) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
    return {text ? text : "", sqlite3_column_bytes(st, i)};
}

// Steps through a query's rows on the raw statement: the keys of a practice are tens of
// thousands of rows, read without a record or a text per column.
template <class F>
void eachRow(SqlExecutor &ex, const Select &q, F f) {
    const QByteArray sql = q.sql().toUtf8();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(ex.handle(), sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        throw SqliteException(sqlite3_extended_errcode(ex.handle()), QString::fromUtf8(sqlite3_errmsg(ex.handle())),
                              q.sql());
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        f(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw SqliteException(sqlite3_extended_errcode(ex.handle()), QString::fromUtf8(sqlite3_errmsg(ex.handle())),
                              q.sql());
}

Key keyFrom(sqlite3_stmt *st) {
    Key k;
    k.id = sqlite3_column_int64(st, 0);
    const Column created = columnText(st, 1);
    k.created = createdKey(created.text, created.size);
    const Column updated = columnText(st, 2);
    k.updated = stampNumber(updated.text, updated.size);
    return k;
}

// The keys of one table in the order the pairing walks them: by creation time, then id.
using Keys = std::vector<Key>;

bool keyBefore(const Key &a, const Key &b) { return a.created != b.created ? a.created < b.created : a.id < b.id; }

Keys sortedKeys(Keys keys) {
    // Rows are mostly stored in the order they were made: often there is nothing to sort.
    if (!std::is_sorted(keys.begin(), keys.end(), keyBefore))
        std::sort(keys.begin(), keys.end(), keyBefore);
    return keys;
}

// Room for the keys of a table, by its largest id: rows are numbered one after another.
template <class Rec> Keys keysFor(SqlExecutor &ex) {
    Keys out;
    Select q = Select::from<Rec>();
    q.onlyAddedColumns().addColumn(Expr(QStringLiteral("max(%1)").arg(col(&Rec::id).sql)), QStringLiteral("m"));
    eachRow(ex, q, [&out](sqlite3_stmt *st) {
        out.reserve(size_t(std::clamp<qint64>(sqlite3_column_int64(st, 0), 0, 1 << 22)));
    });
    return out;
}

Keys clientKeys(SqlExecutor &ex) {
    Keys out = keysFor<Client>(ex);
    Select q = Select::from<Client>();
    q.onlyAddedColumns()
        .addColumn(col(&Client::id), QStringLiteral("i"))
        .addColumn(col(&Client::createdAt), QStringLiteral("c"))
        .addColumn(col(&Client::updatedAt), QStringLiteral("u"))
        .addColumn(col(&Client::fullName), QStringLiteral("n"))
        .addColumn(col(&Client::isSystem), QStringLiteral("s"));
    eachRow(ex, q, [&out](sqlite3_stmt *st) {
        Key k = keyFrom(st);
        const Column name = columnText(st, 3);
        k.natural = hashOf(name.text, name.size);
        k.system = sqlite3_column_int64(st, 4) != 0;
        out.push_back(k);
    });
    return sortedKeys(std::move(out));
}

Keys sessionKeys(SqlExecutor &ex) {
    Keys out = keysFor<Session>(ex);
    Select q = Select::from<Session>();
    q.onlyAddedColumns()
        .addColumn(col(&Session::id), QStringLiteral("i"))
        .addColumn(col(&Session::createdAt), QStringLiteral("c"))
        .addColumn(col(&Session::updatedAt), QStringLiteral("u"))
        .addColumn(col(&Session::clientId), QStringLiteral("o"))
        .addColumn(col(&Session::sessionDate), QStringLiteral("d"))
        .addColumn(col(&Session::startTime), QStringLiteral("t"));
    eachRow(ex, q, [&out](sqlite3_stmt *st) {
        Key k = keyFrom(st);
        k.owner = sqlite3_column_int64(st, 3);
        const Column date = columnText(st, 4), start = columnText(st, 5);
        k.natural = hashOf(date.text, date.size) ^ (hashOf(start.text, start.size) * 31);
        out.push_back(k);
    });
    return sortedKeys(std::move(out));
}

Keys imageKeys(SqlExecutor &ex) {
    Keys out = keysFor<ImageItem>(ex);
    Select q = Select::from<ImageItem>();
    q.onlyAddedColumns()
        .addColumn(col(&ImageItem::id), QStringLiteral("i"))
        .addColumn(col(&ImageItem::createdAt), QStringLiteral("c"))
        .addColumn(col(&ImageItem::updatedAt), QStringLiteral("u"))
        .addColumn(col(&ImageItem::sessionId), QStringLiteral("o"))
        .addColumn(col(&ImageItem::filePath), QStringLiteral("f"));
    eachRow(ex, q, [&out](sqlite3_stmt *st) {
        Key k = keyFrom(st);
        k.owner = sqlite3_column_int64(st, 3);
        // The file's name: path repair rewrites the folder part of a stored path.
        const Column path = columnText(st, 4);
        int cut = path.size;
        while (cut > 0 && path.text[cut - 1] != '/' && path.text[cut - 1] != '\\')
            --cut;
        k.natural = hashOf(path.text + cut, path.size - cut);
        out.push_back(k);
    });
    return sortedKeys(std::move(out));
}

// The newest stamp of a table's rows, or a time before it: the largest text, which for the form
// every write stamps is the newest time, and for any other no later one (an earlier bound only
// makes more pairs read the base).
template <class Rec> qint64 newestStamp(SqlExecutor &ex) {
    qint64 newest = 0;
    Select q = Select::from<Rec>();
    q.onlyAddedColumns().addColumn(Expr(QStringLiteral("max(%1)").arg(col(&Rec::updatedAt).sql)), QStringLiteral("u"));
    eachRow(ex, q, [&newest](sqlite3_stmt *st) {
        const Column updated = columnText(st, 0);
        newest = stampNumber(updated.text, updated.size);
    });
    return newest;
}

// The keys of the three large tables of one database. The base's photographs, by far the most
// rows, are read only when a pair needs them; until then only their newest stamp.
struct SideKeys {
    Keys clients, sessions, images;
    qint64 newestImage = 0;
};
SideKeys keysOf(SqlExecutor &ex) { return {clientKeys(ex), sessionKeys(ex), imageKeys(ex), 0}; }
SideKeys baseKeysOf(SqlExecutor &ex) { return {clientKeys(ex), sessionKeys(ex), {}, newestStamp<ImageItem>(ex)}; }

// The pairs of one table: which local row each row of the other side is, and which rows are new.
// The pairs point into the key lists paired; a local row is known by its place in its list.
struct Pairing {
    std::vector<std::pair<const Key *, const Key *>> pairs; // other, local
    std::vector<qint64> added;                              // other ids without a local row
    explicit Pairing(const Keys &local) : m_local(local.data()), m_claimed(local.size(), false) {
        pairs.reserve(local.size());
    }
    void pair(const Key *other, const Key *local) {
        pairs.emplace_back(other, local);
        m_claimed[size_t(local - m_local)] = true;
    }
    void claim(const Key *local) { m_claimed[size_t(local - m_local)] = true; }
    bool claimed(const Key *local) const { return m_claimed[size_t(local - m_local)]; }
    size_t placeOf(const Key *local) const { return size_t(local - m_local); }
    // Other id -> local id of every pair.
    QHash<qint64, qint64> ids() const {
        QHash<qint64, qint64> out;
        out.reserve(qsizetype(pairs.size()));
        for (const auto &[other, local] : pairs)
            out.insert(other->id, local->id);
        return out;
    }

private:
    const Key *m_local;
    std::vector<bool> m_claimed;
};

// Whether the base holds a row created at that time.
bool baseHolds(const Keys &base, qint64 created) {
    const auto it =
        std::lower_bound(base.begin(), base.end(), created, [](const Key &k, qint64 c) { return k.created < c; });
    return it != base.end() && it->created == created;
}

// Pairs rows created at the same moment. Within a group of several, rows whose tie-break key
// agrees pair first; the rest pair in the order they were made on each side (a renamed or moved
// row), unless `strict`, where a row pairs only by its key. With the base's keys (`known`), rows
// of a moment the base lacks pair only by their key too: they were made on each side since, and
// are different rows however alike. Both lists are sorted (keyBefore).
template <class Same>
Pairing pairRows(const Keys &ours, const Keys &theirs, Same sameNatural, bool strict, const Keys *known = nullptr) {
    Pairing p(ours);
    std::vector<bool> ourPaired(ours.size(), false);
    size_t o = 0;
    for (size_t t = 0; t < theirs.size();) {
        const qint64 created = theirs[t].created;
        size_t tEnd = t;
        while (tEnd < theirs.size() && theirs[tEnd].created == created)
            ++tEnd;
        while (o < ours.size() && ours[o].created < created)
            ++o;
        size_t oEnd = o;
        while (oEnd < ours.size() && ours[oEnd].created == created)
            ++oEnd;
        std::vector<bool> theirPaired(tEnd - t, false);
        const bool byKeyOnly = strict || (known && !baseHolds(*known, created));
        if (tEnd - t == 1 && oEnd - o == 1 && (!byKeyOnly || sameNatural(theirs[t], ours[o]))) {
            p.pair(&theirs[t], &ours[o]);
            theirPaired[0] = ourPaired[o] = true;
        } else if (oEnd > o) {
            for (size_t i = t; i < tEnd; ++i)
                for (size_t j = o; j < oEnd; ++j)
                    if (!ourPaired[j] && sameNatural(theirs[i], ours[j])) {
                        p.pair(&theirs[i], &ours[j]);
                        theirPaired[i - t] = ourPaired[j] = true;
                        break;
                    }
            if (!byKeyOnly) {
                size_t j = o;
                for (size_t i = t; i < tEnd; ++i) {
                    if (theirPaired[i - t])
                        continue;
                    while (j < oEnd && ourPaired[j])
                        ++j;
                    if (j == oEnd)
                        break;
                    p.pair(&theirs[i], &ours[j]);
                    theirPaired[i - t] = ourPaired[j] = true;
                }
            }
        }
        for (size_t i = t; i < tEnd; ++i)
            if (!theirPaired[i - t])
                p.added.push_back(theirs[i].id);
        t = tEnd;
        o = oEnd;
    }
    return p;
}

// Ids for new rows of one table: one after another above both sides' largest.
// A new id of the merge: never past the bound that leaves room for new rows (both files were
// checked to stay below it, so this only guards the arithmetic).
qint64 nextMergeId(qint64 &last) {
    if (last < 0 || last >= kValueBound)
        throw AppException(QStringLiteral("номера записей вышли за допустимые границы, слияние отменено"));
    return ++last;
}

class IdSpace {
public:
    IdSpace(const Keys &local, const Keys &other) {
        qint64 top = 0;
        for (const Keys *side : {&local, &other})
            for (const Key &k : *side)
                top = std::max(top, k.id);
        m_last = top;
    }
    qint64 next() { return nextMergeId(m_last); }

private:
    qint64 m_last = 0;
};

// Throws once a stop was asked for; looked at every so many rows, so a stop lands within moments.
class StopCheck {
public:
    explicit StopCheck(const std::atomic<bool> *stop) : m_stop(stop) {}
    void operator()() {
        if (m_stop && (++m_rows % 64 == 0 || m_rows == 1) && m_stop->load())
            throw AppException(mergeStoppedText());
    }
    void now() const {
        if (m_stop && m_stop->load())
            throw AppException(mergeStoppedText());
    }

private:
    const std::atomic<bool> *m_stop;
    qint64 m_rows = 0;
};

// The whole rows of the other side with the given ids, by id.
template <class Rec>
QHash<qint64, Rec> rowsWithIds(SqlExecutor &ex, const QList<qint64> &ids) {
    QHash<qint64, Rec> out;
    constexpr qsizetype chunk = 500;
    for (qsizetype at = 0; at < ids.size(); at += chunk) {
        QList<SqlValue> values;
        for (qsizetype i = at; i < std::min(ids.size(), at + chunk); ++i)
            values.append(SqlValue(ids.at(i)));
        for (Rec r : ex.selectRecords<Rec>(Select::from<Rec>().where(isIn(col(&Rec::id), values))))
            out.insert(r.id, std::move(r));
    }
    return out;
}

// Writes the columns of `row` whose values differ from `stored`, the row as it is: the indexes
// over the other columns stay untouched, and a row that differs in nothing is not written.
template <class Rec> void writeChanged(SqlExecutor &ex, const Rec &row, const Rec &stored) {
    typename Rec::Companion changes;
    bool any = false;
    detail::forEachColumn<Rec>([&](const auto &c) {
        if (!(row.*(c.rec) == stored.*(c.rec))) {
            changes.*(c.comp) = row.*(c.rec);
            any = true;
        }
    });
    if (any)
        ex.update(changes, col(&Rec::id) == SqlValue(row.id));
}

// The free texts a person writes: when both sides changed one, both versions are kept.
bool isFreeText(const char *table, const char *column) {
    static const QSet<QByteArray> texts{"clients.notes", "clients.primary_request", "sessions.therapy_notes",
                                        "sessions.voice_note_transcript", "images.analyst_comment"};
    return texts.contains(QByteArray(table) + '.' + column);
}

QStringList linesOf(const QString &text) { return text.split(QLatin1Char('\n')); }

// For each line of `a`, the line of `b` it is kept as (longest common subsequence), or -1.
std::vector<int> keptLines(const QStringList &a, const QStringList &b) {
    const int n = int(a.size()), m = int(b.size());
    std::vector<int> out(size_t(n), -1);
    std::vector<std::vector<int>> len(size_t(n) + 1, std::vector<int>(size_t(m) + 1, 0));
    for (int i = n - 1; i >= 0; --i)
        for (int j = m - 1; j >= 0; --j)
            len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
    for (int i = 0, j = 0; i < n && j < m;) {
        if (a[i] == b[j]) {
            out[size_t(i)] = j;
            ++i;
            ++j;
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return out;
}

// The line-wise three-way merge of two edits of one text; none when they touch the same lines.
std::optional<QString> mergeLines(const QString &ours, const QString &theirs, const QString &base) {
    const QStringList b = linesOf(base), l = linesOf(ours), c = linesOf(theirs);
    // Beyond this the comparison costs more than it is worth: both versions are kept whole.
    if (qint64(b.size()) * std::max(l.size(), c.size()) > 4000000)
        return std::nullopt;
    const std::vector<int> inL = keptLines(b, l), inC = keptLines(b, c);
    QStringList out;
    int pb = 0, pl = 0, pc = 0;
    const auto chunk = [&](int eb, int el, int ec) {
        const QStringList cb = b.mid(pb, eb - pb), cl = l.mid(pl, el - pl), cc = c.mid(pc, ec - pc);
        if (cl == cb)
            out << cc;
        else if (cc == cb || cc == cl)
            out << cl;
        else
            return false;
        return true;
    };
    for (int i = 0; i < int(b.size()); ++i) {
        if (inL[size_t(i)] < 0 || inC[size_t(i)] < 0)
            continue;
        if (!chunk(i, inL[size_t(i)], inC[size_t(i)]))
            return std::nullopt;
        out << b[i];
        pb = i + 1;
        pl = inL[size_t(i)] + 1;
        pc = inC[size_t(i)] + 1;
    }
    if (!chunk(int(b.size()), int(l.size()), int(c.size())))
        return std::nullopt;
    return out.join(QLatin1Char('\n'));
}

// What the merge knows of the other side beyond its rows.
struct OtherSide {
    QString device; // the name of the computer that wrote the other database
};

// Both edits of a free text: merged line by line when they touch different lines, otherwise
// this computer's text and then the other's under a line that says where it comes from.
QString mergeText(const QString &ours, const QString &theirs, const QString &base, const QString &theirStamp,
                  const OtherSide &side) {
    if (const std::optional<QString> merged = mergeLines(ours, theirs, base))
        return *merged;
    const std::optional<QDateTime> when = tryParseDateTime(theirStamp);
    const QString device =
        side.device.isEmpty() ? QStringLiteral("другого устройства") : QStringLiteral("«%1»").arg(side.device);
    const QString marker = QStringLiteral("——— Версия с устройства %1%2 ———")
                               .arg(device, when ? when->toString(QStringLiteral(" от dd.MM.yyyy HH:mm")) : QString());
    return ours + QStringLiteral("\n\n") + marker + QLatin1Char('\n') + theirs;
}

// Orders two values of a column the same way on every computer: the larger one wins a tie of stamps.
template <class T> bool largerValue(const T &a, const T &b) {
    if constexpr (requires { a.has_value(); }) {
        if (!a || !b)
            return a.has_value() && !b.has_value();
        return largerValue(*a, *b);
    } else if constexpr (std::is_same_v<T, QString>) {
        return a.toUtf8() > b.toUtf8();
    } else {
        return a > b;
    }
}

// A row both sides changed since the base, merged column by column: a column one side changed
// takes that side's value; one both changed differently goes to the later stamp (on a tie, to the
// larger value), a free text keeps both versions. The ids of references are those of this side
// in all three rows. `keep` names columns that stay this computer's.
template <class Rec>
Rec mergeColumns(const Rec &ours, const Rec &theirs, const Rec &base, const OtherSide &side,
                 const QSet<QByteArray> &keep = {}) {
    Rec out = ours;
    const int cmp = compareStamps(theirs.updatedAt, ours.updatedAt);
    detail::forEachColumn<Rec>([&](const auto &c) {
        const QByteArray name(c.info.sqlName);
        if (name == "id" || name == "created_at" || name == "updated_at" || keep.contains(name))
            return;
        const auto &l = ours.*(c.rec);
        const auto &t = theirs.*(c.rec);
        const auto &b = base.*(c.rec);
        if (l == t || t == b)
            return;
        if (l == b) {
            out.*(c.rec) = t;
            return;
        }
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, std::optional<QString>>) {
            if (isFreeText(TableTraits<Rec>::tableName, c.info.sqlName)) {
                const QString merged = mergeText(l.value_or(QString()), t.value_or(QString()), b.value_or(QString()),
                                                 theirs.updatedAt, side);
                out.*(c.rec) = merged.isEmpty() && !l && !t ? std::optional<QString>() : std::optional<QString>(merged);
                return;
            }
        }
        if (cmp > 0 || (cmp == 0 && largerValue(t, l)))
            out.*(c.rec) = t;
    });
    if (cmp > 0)
        out.updatedAt = theirs.updatedAt;
    return out;
}

// Whether two rows hold the same values, ids aside.
template <class Rec> bool sameValues(Rec a, const Rec &b) {
    if constexpr (requires { a.id; })
        a.id = b.id;
    return a == b;
}

// A merged row that the other side does not hold yet is stamped after the other side's row:
// the other computer finds its changes by stamps, and the later of the two stamps may be the one
// its own base holds already (its own edit, or a tie).
template <class Rec> void stampAfterTheirs(Rec &merged, const Rec &theirs) {
    if (sameValues(merged, theirs) || compareStamps(merged.updatedAt, theirs.updatedAt) > 0)
        return;
    if (const std::optional<QDateTime> t = tryParseDateTime(theirs.updatedAt))
        merged.updatedAt = isoText(t->addMSecs(1));
}

// A row both sides changed since the base: its ids on the other side, here and in the base.
struct ThreeWay {
    qint64 theirs = 0;
    qint64 ours = 0;
    qint64 base = 0;
};

// The keys of one table on both sides paired, and what the merge does with them.
struct TablePlan {
    Pairing pairing;
    QList<std::pair<qint64, qint64>> newer; // other id, local id: the other row replaces the local one
    QList<ThreeWay> merged;                 // rows both sides changed since the base
    bool localAhead = false;
};

// Without a base row, the later stamp takes the row; with one, a side that did not change the row
// since the base leaves it to the other, and rows both changed are merged column by column.
// `baseOf` holds each local row's base row by the local row's place.
TablePlan plan(const Keys &local, Pairing pairing, const std::vector<const Key *> &baseOf) {
    TablePlan t{std::move(pairing), {}, {}, false};
    for (const auto &[theirs, ours] : t.pairing.pairs) {
        const Key *base = baseOf.empty() ? nullptr : baseOf[t.pairing.placeOf(ours)];
        if (!base) {
            if (theirs->updated > ours->updated)
                t.newer.append({theirs->id, ours->id});
            else if (theirs->updated < ours->updated)
                t.localAhead = true;
            continue;
        }
        const bool theyChanged = theirs->updated != base->updated, weChanged = ours->updated != base->updated;
        if (!theyChanged)
            t.localAhead = t.localAhead || weChanged;
        else if (!weChanged)
            t.newer.append({theirs->id, ours->id});
        else
            t.merged.append({theirs->id, ours->id, base->id});
    }
    for (const Key &k : local)
        if (!t.pairing.claimed(&k))
            t.localAhead = true;
    return t;
}

// Which base row each local row is (by the local row's place), from the pairs of the local and
// the base keys; empty without a base.
std::vector<const Key *> baseRowsOf(const Keys &local, const std::optional<Pairing> &withBase) {
    std::vector<const Key *> out;
    if (!withBase)
        return out;
    out.assign(local.size(), nullptr);
    for (const auto &[base, ours] : withBase->pairs)
        out[withBase->placeOf(ours)] = base;
    return out;
}

// Writes the rows of the other side that a plan names: replacements under the paired local id,
// additions under a placed id, rows both changed merged with their base row. `fix` re-maps a row's
// references of the other side, `fixBase` those of the base, and says whether it can be written
// (false: it refers to a row the other side does not have). Gives other id -> local id of the rows
// it added.
template <class Rec>
QHash<qint64, qint64> apply(SqlExecutor &local, SqlExecutor &other, SqlExecutor *base, const TablePlan &t, IdSpace &ids,
                            const std::function<bool(Rec &)> &fix, const std::function<bool(Rec &)> &fixBase,
                            const OtherSide &side, MergeCounts &counts, StopCheck &stop) {
    QHash<qint64, qint64> map;
    QList<qint64> wanted, oursWanted, baseWanted;
    for (const auto &[theirs, ours] : t.newer) {
        wanted.append(theirs);
        oursWanted.append(ours);
    }
    wanted.append(QList<qint64>(t.pairing.added.begin(), t.pairing.added.end()));
    for (const ThreeWay &w : t.merged) {
        wanted.append(w.theirs);
        oursWanted.append(w.ours);
        baseWanted.append(w.base);
    }
    const QHash<qint64, Rec> rows = rowsWithIds<Rec>(other, wanted);
    // The local rows that change: only the columns that differ are written.
    const QHash<qint64, Rec> ours = rowsWithIds<Rec>(local, oursWanted);
    for (const auto &[id, ourId] : t.newer) {
        stop();
        Rec r = rows.value(id);
        if (!fix(r))
            continue;
        r.id = ourId;
        writeChanged(local, r, ours.value(ourId));
        ++counts.replaced;
    }
    if (!t.merged.isEmpty() && base) {
        const QHash<qint64, Rec> bases = rowsWithIds<Rec>(*base, baseWanted);
        for (const ThreeWay &w : t.merged) {
            stop();
            Rec theirs = rows.value(w.theirs), was = bases.value(w.base);
            const Rec mine = ours.value(w.ours);
            if (!fix(theirs) || !fixBase(was))
                continue;
            theirs.id = mine.id;
            Rec merged = mergeColumns(mine, theirs, was, side);
            stampAfterTheirs(merged, theirs);
            if (!sameValues(merged, theirs))
                counts.localAhead = true;
            if (!sameValues(merged, mine)) {
                writeChanged(local, merged, mine);
                ++counts.replaced;
            }
        }
    }
    for (qint64 id : t.pairing.added) {
        stop();
        Rec r = rows.value(id);
        if (!fix(r)) {
            logLine(lcSync, QStringLiteral("Sync: merge left out row %1 of %2: it refers to a row that is missing")
                                .arg(id)
                                .arg(QLatin1String(TableTraits<Rec>::tableName)));
            continue;
        }
        r.id = ids.next();
        local.insert(r);
        map.insert(id, r.id);
        ++counts.inserted;
    }
    return map;
}

// Small tables matched by a natural key of their own (name, date, weekday): a key only the other
// side has is added; a row of a key both have goes, without a base row, to the later stamp, and
// with one as the rows of the large tables do.
template <class Rec, class K>
void mergeByKey(SqlExecutor &local, SqlExecutor &other, SqlExecutor *base, K (*keyOf)(const Rec &),
                QHash<qint64, qint64> *idMap, const OtherSide &side, MergeCounts &counts, StopCheck &stop) {
    const QList<Rec> ours = readAllRows<Rec>(local);
    const QList<Rec> theirs = readAllRows<Rec>(other);
    QHash<K, Rec> byKey, baseByKey;
    if (base)
        for (const Rec &r : readAllRows<Rec>(*base))
            baseByKey.insert(keyOf(r), r);
    qint64 top = 0;
    for (const QList<Rec> *side : {&ours, &theirs})
        for (const Rec &r : *side)
            if constexpr (requires { r.id; })
                top = std::max(top, r.id);
    for (const Rec &r : ours)
        byKey.insert(keyOf(r), r);
    QSet<K> seen;
    for (Rec r : theirs) {
        stop();
        const K key = keyOf(r);
        seen.insert(key);
        const auto it = byKey.constFind(key);
        if (it == byKey.cend()) {
            if constexpr (requires { r.id; }) {
                const qint64 theirId = r.id;
                r.id = nextMergeId(top);
                if (idMap)
                    idMap->insert(theirId, r.id);
            }
            local.insert(r);
            ++counts.inserted;
            byKey.insert(key, r);
            continue;
        }
        if constexpr (requires { r.id; }) {
            if (idMap)
                idMap->insert(r.id, it->id);
            r.id = it->id;
        }
        const auto was = baseByKey.constFind(key);
        if (was != baseByKey.cend()) {
            const bool theyChanged = r.updatedAt != was->updatedAt, weChanged = it->updatedAt != was->updatedAt;
            if (!theyChanged) {
                counts.localAhead = counts.localAhead || weChanged;
                continue;
            }
            Rec merged = weChanged ? mergeColumns(*it, r, *was, side) : r;
            stampAfterTheirs(merged, r);
            if (!sameValues(merged, r))
                counts.localAhead = true;
            if (!sameValues(merged, *it)) {
                local.replace(merged);
                ++counts.replaced;
                byKey.insert(key, merged);
            }
            continue;
        }
        const int cmp = compareStamps(r.updatedAt, it->updatedAt);
        if (cmp > 0) {
            local.replace(r);
            ++counts.replaced;
            byKey.insert(key, r);
        } else if (cmp < 0) {
            counts.localAhead = true;
        }
    }
    for (const Rec &r : ours)
        if (!seen.contains(keyOf(r)))
            counts.localAhead = true;
}

QString categoryKey(const Category &c) { return c.name; }
QString exceptionKey(const ScheduleException &e) { return e.date; }
qint64 weekdayKey(const WorkingHour &w) { return w.dayOfWeek; }

void mergeProfile(SqlExecutor &local, SqlExecutor &other, SqlExecutor *base, const OtherSide &side,
                  MergeCounts &counts) {
    const QList<TherapistProfileData> ours = readAllRows<TherapistProfileData>(local);
    const QList<TherapistProfileData> theirs = readAllRows<TherapistProfileData>(other);
    if (ours.isEmpty() || theirs.isEmpty())
        return;
    const TherapistProfileData &mine = ours.first();
    TherapistProfileData r = theirs.first();
    r.id = mine.id;
    // The AI key belongs to this computer's secure store, never to the other side.
    r.aiApiKey = mine.aiApiKey;
    const QList<TherapistProfileData> bases =
        base ? readAllRows<TherapistProfileData>(*base) : QList<TherapistProfileData>();
    if (!bases.isEmpty()) {
        TherapistProfileData was = bases.first();
        was.id = mine.id;
        was.aiApiKey = mine.aiApiKey;
        const bool theyChanged = r.updatedAt != was.updatedAt, weChanged = mine.updatedAt != was.updatedAt;
        if (!theyChanged) {
            counts.localAhead = counts.localAhead || weChanged;
            return;
        }
        const TherapistProfileData cloudRow = r;
        if (weChanged)
            r = mergeColumns(mine, r, was, side);
        stampAfterTheirs(r, cloudRow);
        if (!sameValues(r, cloudRow))
            counts.localAhead = true;
        if (sameValues(r, mine))
            return;
    } else {
        const int cmp = compareStamps(r.updatedAt, mine.updatedAt);
        if (cmp < 0)
            counts.localAhead = true;
        if (cmp <= 0)
            return;
    }
    // As a newly opened database has it: no PIN in the clear reaches a copy of this one.
    if (!r.pinCode.isEmpty() && !security::isArgon2Hash(r.pinCode))
        r.pinCode = security::hashSecret(r.pinCode);
    local.replace(r);
    ++counts.replaced;
}

} // namespace

QString mergeStoppedText() { return QStringLiteral("слияние остановлено"); }

MergeCounts mergeDatabaseInto(SqlExecutor &local, SqlExecutor &other, const std::atomic<bool> *stopFlag) {
    return mergeDatabaseInto(local, other, nullptr, MergeOptions{{}, {}, stopFlag, {}});
}

namespace {

// Clients paired: system cards by name, the others by creation time. The pairs point into the
// lists given.
Pairing pairClients(const Keys &ours, const Keys &theirs, const Keys *known) {
    Keys oursPlain, theirsPlain;
    QHash<quint64, const Key *> ourSystem;
    QHash<qint64, const Key *> ourById, theirById;
    for (const Key &k : ours) {
        ourById.insert(k.id, &k);
        if (k.system && !ourSystem.contains(k.natural))
            ourSystem.insert(k.natural, &k);
        else if (!k.system)
            oursPlain.push_back(k);
    }
    for (const Key &k : theirs) {
        theirById.insert(k.id, &k);
        if (!k.system)
            theirsPlain.push_back(k);
    }
    const Pairing plain = pairRows(
        oursPlain, theirsPlain, [](const Key &t, const Key &o) { return t.natural == o.natural; }, false, known);
    // The plain pairs point into the copies: back to the given lists by id.
    Pairing pairing(ours);
    for (const auto &[t, o] : plain.pairs)
        pairing.pair(theirById.value(t->id), ourById.value(o->id));
    pairing.added = plain.added;
    // Every system card of a name is the one local card of that name; a second local card of
    // one name holds nothing the other side lacks.
    QSet<quint64> theirSystemNames;
    for (const Key &k : theirs) {
        if (!k.system)
            continue;
        theirSystemNames.insert(k.natural);
        const auto it = ourSystem.constFind(k.natural);
        if (it == ourSystem.cend())
            pairing.added.push_back(k.id);
        else
            pairing.pair(&k, *it);
    }
    for (const Key &k : ours)
        if (k.system && theirSystemNames.contains(k.natural))
            pairing.claim(&k);
    return pairing;
}

// The references of a base row in local ids; one the local side lacks names no row.
std::optional<qint64> localRef(const QHash<qint64, qint64> &map, qint64 id) {
    const auto it = map.constFind(id);
    return it == map.cend() ? std::nullopt : std::optional<qint64>(*it);
}
constexpr qint64 kNoLocalRow = -1;

// Whether the base can decide anything for these pairs. A pair whose two stamps are equal and not
// newer than every row of the base is the base's row on both sides: a write after both agreed on
// the base is stamped after all of its rows (stamps never run backwards), so a row both sides
// changed since bears a newer stamp. A pair of two stamps, or of one newer than the base, needs
// its base row, also when a stamp is old (a restored file, a clock behind). A base stamp far
// ahead of the clock drags no stamps: then every pair may need the base.
bool needsBase(const Pairing &pairing, qint64 baseNewest, const QDateTime &now) {
    if (!now.isValid())
        return !pairing.pairs.empty();
    const QByteArray limit = isoText(now.addMSecs(StampFloor::kAheadLimitMs)).toUtf8();
    if (baseNewest > stampNumber(limit.constData(), int(limit.size())))
        return !pairing.pairs.empty();
    return std::any_of(pairing.pairs.begin(), pairing.pairs.end(), [baseNewest](const auto &pair) {
        return pair.first->updated != pair.second->updated || pair.first->updated > baseNewest;
    });
}

struct AllKeys {
    SideKeys ours, theirs, base;
};

// The keys of the three sides. The other side's and the base's are read on threads of their own
// while this thread reads the local ones: each database is its own connection, used by one thread
// at a time, and the other two are not touched here until those threads are done.
AllKeys readAllKeys(SqlExecutor &local, SqlExecutor &other, SqlExecutor *base) {
    std::future<SideKeys> theirs = std::async(std::launch::async, [&other] { return keysOf(other); });
    std::future<SideKeys> was;
    if (base)
        was = std::async(std::launch::async, [base] { return baseKeysOf(*base); });
    AllKeys out;
    // A failure here still waits for the threads: a future of std::async joins when it goes.
    out.ours = keysOf(local);
    out.theirs = theirs.get();
    if (base)
        out.base = was.get();
    return out;
}

} // namespace

MergeCounts mergeDatabaseInto(SqlExecutor &local, SqlExecutor &other, SqlExecutor *base, const MergeOptions &options) {
    MergeCounts counts;
    StopCheck stop(options.stop);
    const OtherSide side{options.otherDevice};
    const AllKeys keys = readAllKeys(local, other, base);

    // Categories first, by name: photographs refer to them.
    QHash<qint64, qint64> categoryIds, baseCategoryIds;
    if (base) {
        QHash<QString, qint64> byName;
        for (const Category &l : readAllRows<Category>(local))
            byName.insert(l.name, l.id);
        for (const Category &b : readAllRows<Category>(*base))
            if (const auto it = byName.constFind(b.name); it != byName.cend())
                baseCategoryIds.insert(b.id, *it);
    }
    mergeByKey<Category, QString>(local, other, base, &categoryKey, &categoryIds, side, counts, stop);

    QHash<qint64, qint64> clientIds, baseClientIds;
    {
        stop.now();
        const Keys &ours = keys.ours.clients, &theirs = keys.theirs.clients, &was = keys.base.clients;
        std::optional<Pairing> withBase;
        if (base) {
            withBase.emplace(pairClients(ours, was, nullptr));
            baseClientIds = withBase->ids();
        }
        Pairing pairing = pairClients(ours, theirs, base ? &was : nullptr);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing), baseRowsOf(ours, withBase));
        counts.localAhead = counts.localAhead || t.localAhead;
        clientIds = t.pairing.ids();
        clientIds.insert(apply<Client>(
            local, other, base, t, ids, [](Client &) { return true; }, [](Client &) { return true; }, side, counts,
            stop));
    }

    QHash<qint64, qint64> sessionIds;
    std::optional<Pairing> sessionsWithBase;
    {
        stop.now();
        const Keys &ours = keys.ours.sessions, &theirs = keys.theirs.sessions, &was = keys.base.sessions;
        const auto sameIn = [](const QHash<qint64, qint64> &owners) {
            return [&owners](const Key &t, const Key &o) {
                return t.natural == o.natural && owners.value(t.owner, -1) == o.owner;
            };
        };
        if (base)
            sessionsWithBase.emplace(pairRows(ours, was, sameIn(baseClientIds), false));
        Pairing pairing = pairRows(ours, theirs, sameIn(clientIds), false, base ? &was : nullptr);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing), baseRowsOf(ours, sessionsWithBase));
        counts.localAhead = counts.localAhead || t.localAhead;
        const auto fixWith = [](const QHash<qint64, qint64> &clients, bool strict) {
            return std::function<bool(Session &)>([&clients, strict](Session &s) {
                const auto owner = clients.constFind(s.clientId);
                if (owner == clients.cend() && strict)
                    return false;
                s.clientId = owner == clients.cend() ? kNoLocalRow : *owner;
                if (s.linkedClientId) {
                    const auto linked = clients.constFind(*s.linkedClientId);
                    s.linkedClientId = linked == clients.cend() ? std::nullopt : std::optional<qint64>(*linked);
                }
                return true;
            });
        };
        sessionIds = t.pairing.ids();
        sessionIds.insert(apply<Session>(local, other, base, t, ids, fixWith(clientIds, true),
                                         fixWith(baseClientIds, false), side, counts, stop));
    }

    {
        stop.now();
        const Keys &ours = keys.ours.images, &theirs = keys.theirs.images;
        const auto sameFile = [](const Key &t, const Key &o) { return t.natural == o.natural; };
        Pairing pairing = pairRows(ours, theirs, sameFile, true);
        Keys was;
        std::optional<Pairing> withBase;
        QHash<qint64, qint64> baseSessionIds;
        if (base && needsBase(pairing, keys.base.newestImage, options.now)) {
            was = imageKeys(*base);
            withBase.emplace(pairRows(ours, was, sameFile, true));
            baseSessionIds = sessionsWithBase->ids();
        }
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing), baseRowsOf(ours, withBase));
        counts.localAhead = counts.localAhead || t.localAhead;
        const auto fixWith = [](const QHash<qint64, qint64> &sessions, const QHash<qint64, qint64> &categories,
                                bool strict) {
            return std::function<bool(ImageItem &)>([&sessions, &categories, strict](ImageItem &i) {
                const auto session = sessions.constFind(i.sessionId);
                if (session == sessions.cend() && strict)
                    return false;
                i.sessionId = session == sessions.cend() ? kNoLocalRow : *session;
                if (i.categoryId)
                    i.categoryId = localRef(categories, *i.categoryId);
                return true;
            });
        };
        apply<ImageItem>(local, other, base, t, ids, fixWith(sessionIds, categoryIds, true),
                         fixWith(baseSessionIds, baseCategoryIds, false), side, counts, stop);
    }

    stop.now();
    mergeProfile(local, other, base, side, counts);
    mergeByKey<ScheduleException, QString>(local, other, base, &exceptionKey, nullptr, side, counts, stop);
    mergeByKey<WorkingHour, qint64>(local, other, base, &weekdayKey, nullptr, side, counts, stop);
    stop.now();
    return counts;
}

MergeCounts mergeFileInto(SqlExecutor &local, const QString &otherFile, const std::atomic<bool> *stop) {
    return mergeFileInto(local, otherFile, MergeOptions{{}, {}, stop, {}});
}

MergeCounts mergeFileInto(SqlExecutor &local, const QString &otherFile, const MergeOptions &options) {
    ReadOnlyFile other(otherFile);
    if (options.baseFile.isEmpty())
        return mergeDatabaseInto(local, other.executor(), nullptr, options);
    std::unique_ptr<ReadOnlyFile> base;
    try {
        base = std::make_unique<ReadOnlyFile>(options.baseFile);
        // A base kept by an older release of the program has other columns: it is left out.
        const auto version = [](SqlExecutor &ex) {
            return ex.select(QStringLiteral("PRAGMA user_version")).value(0).at(0).intValue();
        };
        if (version(base->executor()) != version(other.executor()))
            throw AppException(QStringLiteral("the base has another schema version"));
    } catch (const std::exception &e) {
        base.reset();
        // Without its base the merge is the two-sided one: nothing is lost, edits may be.
        logLine(lcSync, QStringLiteral("Sync: the base could not be read, merging without it: ") + errorText(e));
    }
    return mergeDatabaseInto(local, other.executor(), base ? &base->executor() : nullptr, options);
}

} // namespace tz::sync
