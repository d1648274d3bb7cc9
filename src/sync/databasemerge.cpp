#include "databasemerge.h"

#include "database/clock.h"
#include "database/connection.h"
#include "database/errors.h"
#include "database/logging.h"
#include "database/practicedatabase.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>

namespace tz::sync {

using namespace tz::db;

namespace {

// "yyyy-MM-ddTHH:mm:ss.zzz", the form every write stamps: its text order is its time order, so
// the thousands of rows of a practice are compared without parsing each stamp.
bool isCanonicalStamp(const QString &t) {
    return t.size() == 23 && t.at(4) == u'-' && t.at(7) == u'-' && t.at(10) == u'T' && t.at(13) == u':' &&
           t.at(16) == u':' && t.at(19) == u'.';
}

// An updated_at that does not read (the empty default of some tables) counts as the epoch.
qint64 stampMs(const QString &updatedAt) {
    static const qint64 epoch = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const std::optional<QDateTime> t = tryParseDateTime(updatedAt);
    return t ? t->toMSecsSinceEpoch() : epoch;
}

// Negative when a is older than b, positive when newer, 0 for the same time.
int compareStamps(const QString &a, const QString &b) {
    if (a == b)
        return 0;
    if (isCanonicalStamp(a) && isCanonicalStamp(b))
        return a < b ? -1 : 1;
    const qint64 x = stampMs(a), y = stampMs(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The last component of a stored path written with either kind of separator.
QString fileNameOf(const QString &path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

// What the merge reads of every row: its id, what identifies it, what refers up and its time.
struct Key {
    qint64 id = 0;
    QString created;
    QString natural;  // breaks a tie between rows created in the same millisecond
    qint64 owner = 0; // client_id of a session, session_id of a photograph
    QString updated;
    bool system = false;
};

QString textAt(const SqlRow &r, int i) { return r.at(i).isNull() ? QString() : r.at(i).toText(); }

QList<Key> clientKeys(SqlExecutor &ex) {
    QList<Key> out;
    Select q = Select::from<Client>();
    q.onlyAddedColumns()
        .addColumn(col(&Client::id), QStringLiteral("i"))
        .addColumn(col(&Client::createdAt), QStringLiteral("c"))
        .addColumn(col(&Client::fullName), QStringLiteral("n"))
        .addColumn(col(&Client::isSystem), QStringLiteral("s"))
        .addColumn(col(&Client::updatedAt), QStringLiteral("u"));
    ex.selectEach(q.sql(), q.params(), [&out](const SqlRow &r) {
        out.append({r.at(0).intValue(), textAt(r, 1), textAt(r, 2), 0, textAt(r, 4), r.at(3).toText() != u"0"});
    });
    return out;
}

QList<Key> sessionKeys(SqlExecutor &ex) {
    QList<Key> out;
    Select q = Select::from<Session>();
    q.onlyAddedColumns()
        .addColumn(col(&Session::id), QStringLiteral("i"))
        .addColumn(col(&Session::createdAt), QStringLiteral("c"))
        .addColumn(col(&Session::sessionDate), QStringLiteral("d"))
        .addColumn(col(&Session::startTime), QStringLiteral("t"))
        .addColumn(col(&Session::clientId), QStringLiteral("o"))
        .addColumn(col(&Session::updatedAt), QStringLiteral("u"));
    ex.selectEach(q.sql(), q.params(), [&out](const SqlRow &r) {
        out.append({r.at(0).intValue(), textAt(r, 1), textAt(r, 2) + u' ' + textAt(r, 3), r.at(4).intValue(),
                    textAt(r, 5), false});
    });
    return out;
}

QList<Key> imageKeys(SqlExecutor &ex) {
    QList<Key> out;
    Select q = Select::from<ImageItem>();
    q.onlyAddedColumns()
        .addColumn(col(&ImageItem::id), QStringLiteral("i"))
        .addColumn(col(&ImageItem::createdAt), QStringLiteral("c"))
        .addColumn(col(&ImageItem::filePath), QStringLiteral("f"))
        .addColumn(col(&ImageItem::sessionId), QStringLiteral("o"))
        .addColumn(col(&ImageItem::updatedAt), QStringLiteral("u"));
    ex.selectEach(q.sql(), q.params(), [&out](const SqlRow &r) {
        out.append({r.at(0).intValue(), textAt(r, 1), fileNameOf(textAt(r, 2)), r.at(3).intValue(), textAt(r, 4),
                    false});
    });
    return out;
}

// The pairs of one table: which local row each row of the other side is, and which rows are new.
struct Pairing {
    QHash<qint64, qint64> same; // other id -> local id
    QSet<qint64> claimed;       // local ids paired
    QList<qint64> added;        // other ids without a local row, in their order
};

// Pairs rows created at the same moment. Within a group of several, rows whose tie-break key
// agrees pair first; the rest pair in the order they were made on each side (a renamed or moved
// row), unless `strict`, where a row pairs only by its key.
Pairing pairRows(const QList<Key> &local, const QList<Key> &other,
                 const std::function<bool(const Key &other, const Key &local)> &sameNatural, bool strict) {
    Pairing p;
    QHash<QString, QList<const Key *>> localByCreated;
    for (const Key &k : local)
        localByCreated[k.created].append(&k);
    QHash<QString, QList<const Key *>> otherByCreated;
    QList<QString> order;
    for (const Key &k : other) {
        auto &group = otherByCreated[k.created];
        if (group.isEmpty())
            order.append(k.created);
        group.append(&k);
    }
    const auto byId = [](const Key *a, const Key *b) { return a->id < b->id; };
    QSet<qint64> pairedOther;
    for (const QString &created : order) {
        QList<const Key *> theirs = otherByCreated.value(created);
        QList<const Key *> ours = localByCreated.value(created);
        std::sort(theirs.begin(), theirs.end(), byId);
        std::sort(ours.begin(), ours.end(), byId);
        const auto pair = [&](const Key *t, const Key *o) {
            p.same.insert(t->id, o->id);
            p.claimed.insert(o->id);
            pairedOther.insert(t->id);
        };
        if (theirs.size() == 1 && ours.size() == 1 && (!strict || sameNatural(*theirs.first(), *ours.first()))) {
            pair(theirs.first(), ours.first());
        } else {
            for (const Key *t : theirs)
                for (const Key *o : ours)
                    if (!p.claimed.contains(o->id) && sameNatural(*t, *o)) {
                        pair(t, o);
                        break;
                    }
            if (!strict) {
                auto o = ours.cbegin();
                for (const Key *t : theirs) {
                    if (pairedOther.contains(t->id))
                        continue;
                    while (o != ours.cend() && p.claimed.contains((*o)->id))
                        ++o;
                    if (o == ours.cend())
                        break;
                    pair(t, *o);
                }
            }
        }
        for (const Key *t : theirs)
            if (!pairedOther.contains(t->id))
                p.added.append(t->id);
    }
    return p;
}

// Ids for new rows of one table: a row's own id when no local row has it, else one above both
// sides' largest, so that no later row of this merge finds its own id taken by an earlier one.
class IdSpace {
public:
    IdSpace(const QList<Key> &local, const QList<Key> &other) {
        qint64 top = 0;
        for (const Key &k : local) {
            m_taken.insert(k.id);
            top = std::max(top, k.id);
        }
        for (const Key &k : other)
            top = std::max(top, k.id);
        m_next = top + 1;
    }
    qint64 place(qint64 own) {
        const qint64 id = m_taken.contains(own) ? m_next++ : own;
        m_taken.insert(id);
        return id;
    }

private:
    QSet<qint64> m_taken;
    qint64 m_next = 1;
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

TablePlan plan(const QList<Key> &local, const QList<Key> &other, Pairing pairing) {
    TablePlan t;
    QHash<qint64, const Key *> localById;
    for (const Key &k : local)
        localById.insert(k.id, &k);
    for (const Key &k : other) {
        const auto it = pairing.same.constFind(k.id);
        if (it == pairing.same.cend())
            continue;
        const int cmp = compareStamps(k.updated, localById.value(*it)->updated);
        if (cmp > 0)
            t.newer.append(k.id);
        else if (cmp < 0)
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
                            const std::function<bool(Rec &)> &fix, MergeCounts &counts) {
    QHash<qint64, qint64> map = t.pairing.same;
    QList<qint64> wanted = t.newer;
    wanted.append(t.pairing.added);
    const QHash<qint64, Rec> rows = rowsWithIds<Rec>(other, wanted);
    for (qint64 id : t.newer) {
        Rec r = rows.value(id);
        if (!fix(r))
            continue;
        r.id = t.pairing.same.value(id);
        local.replace(r);
        ++counts.replaced;
    }
    for (qint64 id : t.pairing.added) {
        Rec r = rows.value(id);
        if (!fix(r)) {
            logLine(lcSync, QStringLiteral("Sync: merge left out row %1 of %2: it refers to a row that is missing")
                                .arg(id)
                                .arg(QLatin1String(TableTraits<Rec>::tableName)));
            continue;
        }
        r.id = ids.place(id);
        local.insert(r);
        map.insert(id, r.id);
        ++counts.inserted;
    }
    return map;
}

// Small tables matched by a natural key of their own (name, date, weekday): the other side's row
// replaces the local one of that key when newer, a key only the other side has is added.
template <class Rec, class K>
void mergeByKey(SqlExecutor &local, SqlExecutor &other, K (*keyOf)(const Rec &), bool keepOwnId,
                QHash<qint64, qint64> *idMap, MergeCounts &counts) {
    const QList<Rec> ours = readAllRows<Rec>(local);
    const QList<Rec> theirs = readAllRows<Rec>(other);
    QHash<K, Rec> byKey;
    qint64 top = 0;
    QSet<qint64> taken;
    for (const Rec &r : ours) {
        byKey.insert(keyOf(r), r);
        if constexpr (requires { r.id; }) {
            taken.insert(r.id);
            top = std::max(top, r.id);
        }
    }
    for (const Rec &r : theirs)
        if constexpr (requires { r.id; })
            top = std::max(top, r.id);
    QSet<K> seen;
    for (Rec r : theirs) {
        const K key = keyOf(r);
        seen.insert(key);
        const auto it = byKey.constFind(key);
        if (it == byKey.cend()) {
            if constexpr (requires { r.id; }) {
                const qint64 theirId = r.id;
                r.id = keepOwnId && !taken.contains(r.id) ? r.id : ++top;
                taken.insert(r.id);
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
    local.replace(r);
    ++counts.replaced;
}

} // namespace

MergeCounts mergeDatabaseInto(SqlExecutor &local, SqlExecutor &other) {
    MergeCounts counts;

    // Categories first, by name: photographs refer to them.
    QHash<qint64, qint64> categoryIds;
    mergeByKey<Category, QString>(local, other, &categoryKey, false, &categoryIds, counts);

    // Clients: system cards by name, the others by creation time.
    QHash<qint64, qint64> clientIds;
    {
        const QList<Key> ours = clientKeys(local);
        const QList<Key> theirs = clientKeys(other);
        QList<Key> oursPlain, theirsPlain;
        QHash<QString, qint64> ourSystem;
        for (const Key &k : ours) {
            if (k.system && !ourSystem.contains(k.natural))
                ourSystem.insert(k.natural, k.id);
            else if (!k.system)
                oursPlain.append(k);
        }
        Pairing pairing = pairRows(
            oursPlain, [&] {
                QList<Key> plain;
                for (const Key &k : theirs)
                    if (!k.system)
                        plain.append(k);
                return plain;
            }(),
            [](const Key &t, const Key &o) { return t.natural == o.natural; }, false);
        // Every system card of a name is the one local card of that name; a second local card of
        // one name holds nothing the other side lacks.
        QSet<QString> theirSystemNames;
        for (const Key &k : theirs) {
            if (!k.system)
                continue;
            theirSystemNames.insert(k.natural);
            const auto it = ourSystem.constFind(k.natural);
            if (it == ourSystem.cend()) {
                pairing.added.append(k.id);
                continue;
            }
            pairing.same.insert(k.id, *it);
            pairing.claimed.insert(*it);
        }
        for (const Key &k : ours)
            if (k.system && theirSystemNames.contains(k.natural))
                pairing.claimed.insert(k.id);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, theirs, std::move(pairing));
        counts.localAhead = counts.localAhead || t.localAhead;
        clientIds = apply<Client>(local, other, t, ids, [](Client &) { return true; }, counts);
    }

    QHash<qint64, qint64> sessionIds;
    {
        const QList<Key> ours = sessionKeys(local);
        const QList<Key> theirs = sessionKeys(other);
        Pairing pairing = pairRows(
            ours, theirs,
            [&clientIds](const Key &t, const Key &o) {
                return t.natural == o.natural && clientIds.value(t.owner, -1) == o.owner;
            },
            false);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, theirs, std::move(pairing));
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
            counts);
    }

    {
        const QList<Key> ours = imageKeys(local);
        const QList<Key> theirs = imageKeys(other);
        Pairing pairing =
            pairRows(ours, theirs, [](const Key &t, const Key &o) { return t.natural == o.natural; }, true);
        IdSpace ids(ours, theirs);
        const TablePlan t = plan(ours, theirs, std::move(pairing));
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
            counts);
    }

    mergeProfile(local, other, counts);
    mergeByKey<ScheduleException, QString>(local, other, &exceptionKey, true, nullptr, counts);
    mergeByKey<WorkingHour, qint64>(local, other, &weekdayKey, true, nullptr, counts);
    return counts;
}

MergeCounts mergeFileInto(SqlExecutor &local, const QString &otherFile) {
    sqlite3 *db = openSqliteFile(otherFile, true);
    // Nothing the file holds may change how this connection behaves.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    struct Closer {
        sqlite3 *db;
        std::unique_ptr<SqlExecutor> ex;
        ~Closer() {
            if (ex)
                ex->finalizeAll();
            ex.reset();
            sqlite3_close_v2(db);
        }
    } closer{db, std::make_unique<SqlExecutor>(db)};
    return mergeDatabaseInto(local, *closer.ex);
}

} // namespace tz::sync
