#include "sync/databasemerge.h"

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

QList<Key> clientKeys(SqlExecutor &ex) {
    QList<Key> out;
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
        out.append(k);
    });
    return out;
}

QList<Key> sessionKeys(SqlExecutor &ex) {
    QList<Key> out;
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
        out.append(k);
    });
    return out;
}

QList<Key> imageKeys(SqlExecutor &ex) {
    QList<Key> out;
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
        out.append(k);
    });
    return out;
}

// The pairs of one table: which local row each row of the other side is, and which rows are new.
struct Pairing {
    QList<std::pair<const Key *, const Key *>> pairs; // other, local
    QHash<qint64, qint64> same;                        // other id -> local id
    QSet<qint64> claimed;                              // local ids paired
    QList<qint64> added;                               // other ids without a local row
    void pair(const Key *other, const Key *local) {
        pairs.append(std::make_pair(other, local));
        same.insert(other->id, local->id);
        claimed.insert(local->id);
    }
};

// Pairs rows created at the same moment. Within a group of several, rows whose tie-break key
// agrees pair first; the rest pair in the order they were made on each side (a renamed or moved
// row), unless `strict`, where a row pairs only by its key.
template <class Same>
Pairing pairRows(const QList<Key> &local, const QList<Key> &other, Same sameNatural, bool strict) {
    Pairing p;
    const auto sorted = [](const QList<Key> &keys) {
        std::vector<const Key *> out;
        out.reserve(keys.size());
        for (const Key &k : keys)
            out.push_back(&k);
        std::sort(out.begin(), out.end(), [](const Key *a, const Key *b) {
            return a->created != b->created ? a->created < b->created : a->id < b->id;
        });
        return out;
    };
    const std::vector<const Key *> ours = sorted(local), theirs = sorted(other);
    std::vector<bool> ourPaired(ours.size(), false);
    size_t o = 0;
    for (size_t t = 0; t < theirs.size();) {
        const qint64 created = theirs[t]->created;
        size_t tEnd = t;
        while (tEnd < theirs.size() && theirs[tEnd]->created == created)
            ++tEnd;
        while (o < ours.size() && ours[o]->created < created)
            ++o;
        size_t oEnd = o;
        while (oEnd < ours.size() && ours[oEnd]->created == created)
            ++oEnd;
        std::vector<bool> theirPaired(tEnd - t, false);
        if (tEnd - t == 1 && oEnd - o == 1 && (!strict || sameNatural(*theirs[t], *ours[o]))) {
            p.pair(theirs[t], ours[o]);
            theirPaired[0] = ourPaired[o] = true;
        } else if (oEnd > o) {
            for (size_t i = t; i < tEnd; ++i)
                for (size_t j = o; j < oEnd; ++j)
                    if (!ourPaired[j] && sameNatural(*theirs[i], *ours[j])) {
                        p.pair(theirs[i], ours[j]);
                        theirPaired[i - t] = ourPaired[j] = true;
                        break;
                    }
            if (!strict) {
                size_t j = o;
                for (size_t i = t; i < tEnd; ++i) {
                    if (theirPaired[i - t])
                        continue;
                    while (j < oEnd && ourPaired[j])
                        ++j;
                    if (j == oEnd)
                        break;
                    p.pair(theirs[i], ours[j]);
                    theirPaired[i - t] = ourPaired[j] = true;
                }
            }
        }
        for (size_t i = t; i < tEnd; ++i)
            if (!theirPaired[i - t])
                p.added.append(theirs[i]->id);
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
    IdSpace(const QList<Key> &local, const QList<Key> &other) {
        qint64 top = 0;
        for (const QList<Key> *side : {&local, &other})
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

// The keys of one table on both sides paired, and what the merge does with them.
struct TablePlan {
    Pairing pairing;
    QList<qint64> newer; // other ids whose row replaces the paired local one
    bool localAhead = false;
};

TablePlan plan(const QList<Key> &local, Pairing pairing) {
    TablePlan t;
    for (const auto &[theirs, ours] : pairing.pairs) {
        if (theirs->updated > ours->updated)
            t.newer.append(theirs->id);
        else if (theirs->updated < ours->updated)
            t.localAhead = true;
    }
    for (const Key &k : local)
        if (!pairing.claimed.contains(k.id))
            t.localAhead = true;
    t.pairing = std::move(pairing);
    return t;
}

// Writes the rows of the other side that a plan names: replacements under the paired local id,
// additions under a placed id. `fix` re-maps a row's references and says whether it can be
// written (false: it refers to a row the other side does not have). Gives other id -> local id
// for every row of the other side that is in the local table afterwards.
template <class Rec>
QHash<qint64, qint64> apply(SqlExecutor &local, SqlExecutor &other, const TablePlan &t, IdSpace &ids,
                            const std::function<bool(Rec &)> &fix, MergeCounts &counts, StopCheck &stop) {
    QHash<qint64, qint64> map = t.pairing.same;
    QList<qint64> wanted = t.newer;
    wanted.append(t.pairing.added);
    const QHash<qint64, Rec> rows = rowsWithIds<Rec>(other, wanted);
    for (qint64 id : t.newer) {
        stop();
        Rec r = rows.value(id);
        if (!fix(r))
            continue;
        r.id = t.pairing.same.value(id);
        local.replace(r);
        ++counts.replaced;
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

// Small tables matched by a natural key of their own (name, date, weekday): the other side's row
// replaces the local one of that key when newer, a key only the other side has is added.
template <class Rec, class K>
void mergeByKey(SqlExecutor &local, SqlExecutor &other, K (*keyOf)(const Rec &), QHash<qint64, qint64> *idMap,
                MergeCounts &counts, StopCheck &stop) {
    const QList<Rec> ours = readAllRows<Rec>(local);
    const QList<Rec> theirs = readAllRows<Rec>(other);
    QHash<K, Rec> byKey;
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
        }
        const int cmp = compareStamps(r.updatedAt, it->updatedAt);
        if (cmp > 0) {
            if constexpr (requires { r.id; })
                r.id = it->id;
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

void mergeProfile(SqlExecutor &local, SqlExecutor &other, MergeCounts &counts) {
    const QList<TherapistProfileData> ours = readAllRows<TherapistProfileData>(local);
    const QList<TherapistProfileData> theirs = readAllRows<TherapistProfileData>(other);
    if (ours.isEmpty() || theirs.isEmpty())
        return;
    const int cmp = compareStamps(theirs.first().updatedAt, ours.first().updatedAt);
    if (cmp < 0)
        counts.localAhead = true;
    if (cmp <= 0)
        return;
    TherapistProfileData r = theirs.first();
    r.id = ours.first().id;
    // The AI key belongs to this computer's secure store, never to the other side.
    r.aiApiKey = ours.first().aiApiKey;
    // As a newly opened database has it: no PIN in the clear reaches a copy of this one.
    if (!r.pinCode.isEmpty() && !security::isArgon2Hash(r.pinCode))
        r.pinCode = security::hashSecret(r.pinCode);
    local.replace(r);
    ++counts.replaced;
}

} // namespace

QString mergeStoppedText() { return QStringLiteral("слияние остановлено"); }

MergeCounts mergeDatabaseInto(SqlExecutor &local, SqlExecutor &other, const std::atomic<bool> *stopFlag) {
    MergeCounts counts;
    StopCheck stop(stopFlag);

    // Categories first, by name: photographs refer to them.
    QHash<qint64, qint64> categoryIds;
    mergeByKey<Category, QString>(local, other, &categoryKey, &categoryIds, counts, stop);

    // Clients: system cards by name, the others by creation time.
    QHash<qint64, qint64> clientIds;
    {
        stop.now();
        const QList<Key> ours = clientKeys(local);
        const QList<Key> theirs = clientKeys(other);
        QList<Key> oursPlain, theirsPlain;
        QHash<quint64, const Key *> ourSystem;
        for (const Key &k : ours) {
            if (k.system && !ourSystem.contains(k.natural))
                ourSystem.insert(k.natural, &k);
            else if (!k.system)
                oursPlain.append(k);
        }
        for (const Key &k : theirs)
            if (!k.system)
                theirsPlain.append(k);
        Pairing pairing = pairRows(
            oursPlain, theirsPlain, [](const Key &t, const Key &o) { return t.natural == o.natural; }, false);
        // The pairs point into the plain lists; the local ids they name are those of `ours`.
        // Every system card of a name is the one local card of that name; a second local card of
        // one name holds nothing the other side lacks.
        QSet<quint64> theirSystemNames;
        for (const Key &k : theirs) {
            if (!k.system)
                continue;
            theirSystemNames.insert(k.natural);
            const auto it = ourSystem.constFind(k.natural);
            if (it == ourSystem.cend())
                pairing.added.append(k.id);
            else
                pairing.pair(&k, *it);
        }
        for (const Key &k : ours)
            if (k.system && theirSystemNames.contains(k.natural))
                pairing.claimed.insert(k.id);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing));
        counts.localAhead = counts.localAhead || t.localAhead;
        clientIds = apply<Client>(local, other, t, ids, [](Client &) { return true; }, counts, stop);
    }

    QHash<qint64, qint64> sessionIds;
    {
        stop.now();
        const QList<Key> ours = sessionKeys(local);
        const QList<Key> theirs = sessionKeys(other);
        Pairing pairing = pairRows(
            ours, theirs,
            [&clientIds](const Key &t, const Key &o) {
                return t.natural == o.natural && clientIds.value(t.owner, -1) == o.owner;
            },
            false);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing));
        counts.localAhead = counts.localAhead || t.localAhead;
        sessionIds = apply<Session>(
            local, other, t, ids,
            [&clientIds](Session &s) {
                const auto owner = clientIds.constFind(s.clientId);
                if (owner == clientIds.cend())
                    return false;
                s.clientId = *owner;
                if (s.linkedClientId) {
                    const auto linked = clientIds.constFind(*s.linkedClientId);
                    s.linkedClientId = linked == clientIds.cend() ? std::nullopt : std::optional<qint64>(*linked);
                }
                return true;
            },
            counts, stop);
    }

    {
        stop.now();
        const QList<Key> ours = imageKeys(local);
        const QList<Key> theirs = imageKeys(other);
        Pairing pairing =
            pairRows(ours, theirs, [](const Key &t, const Key &o) { return t.natural == o.natural; }, true);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, std::move(pairing));
        counts.localAhead = counts.localAhead || t.localAhead;
        apply<ImageItem>(
            local, other, t, ids,
            [&sessionIds, &categoryIds](ImageItem &i) {
                const auto session = sessionIds.constFind(i.sessionId);
                if (session == sessionIds.cend())
                    return false;
                i.sessionId = *session;
                if (i.categoryId) {
                    const auto category = categoryIds.constFind(*i.categoryId);
                    i.categoryId = category == categoryIds.cend() ? std::nullopt : std::optional<qint64>(*category);
                }
                return true;
            },
            counts, stop);
    }

    stop.now();
    mergeProfile(local, other, counts);
    mergeByKey<ScheduleException, QString>(local, other, &exceptionKey, nullptr, counts, stop);
    mergeByKey<WorkingHour, qint64>(local, other, &weekdayKey, nullptr, counts, stop);
    stop.now();
    return counts;
}

MergeCounts mergeFileInto(SqlExecutor &local, const QString &otherFile, const std::atomic<bool> *stop) {
    ReadOnlyFile other(otherFile);
    return mergeDatabaseInto(local, other.executor(), stop);
}

} // namespace tz::sync
