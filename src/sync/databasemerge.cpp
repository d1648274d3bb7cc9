#include "databasemerge.h"

#include <QCoroFuture>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace tz::sync {

using namespace tz::db;

QCoro::Task<PracticeRows> readPracticeRows(std::shared_ptr<PracticeDatabase> database) {
    QFuture<PracticeRows> reading = database->run([](SqlExecutor &ex) {
        PracticeRows rows;
        rows.categories = readAllRows<Category>(ex);
        rows.clients = readAllRows<Client>(ex);
        rows.sessions = readAllRows<Session>(ex);
        rows.images = readAllRows<ImageItem>(ex);
        rows.profiles = readAllRows<TherapistProfileData>(ex);
        rows.exceptions = readAllRows<ScheduleException>(ex);
        rows.workingHours = readAllRows<WorkingHour>(ex);
        return rows;
    });
    PracticeRows rows = co_await reading;
    co_return rows;
}

namespace {

// An updated_at that does not read (the empty default of some tables) counts as the epoch.
qint64 timeOf(const QString &updatedAt) {
    static const qint64 epoch = QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    const std::optional<QDateTime> t = tryParseDateTime(updatedAt);
    return t ? t->toMSecsSinceEpoch() : epoch;
}

bool cloudIsNewer(const QString &cloud, const QString &local) { return timeOf(cloud) > timeOf(local); }

// The ids of one table as the merge writes it: which are taken, and the next id for a row that
// cannot keep its own (above both sides' largest, so that no later cloud row finds its own id
// taken by a row of this merge).
class IdSpace {
public:
    template <class Rec>
    IdSpace(const QList<Rec> &local, const QList<Rec> &cloud) {
        qint64 top = 0;
        for (const Rec &r : local) {
            m_taken.insert(r.id);
            top = std::max(top, r.id);
        }
        for (const Rec &r : cloud)
            top = std::max(top, r.id);
        m_next = top + 1;
    }
    // The id a new row gets: its own when free in the live table, else a new one.
    qint64 place(qint64 own) {
        const qint64 id = m_taken.contains(own) ? m_next++ : own;
        m_taken.insert(id);
        return id;
    }

private:
    QSet<qint64> m_taken;
    qint64 m_next = 1;
};

// The local rows of one table by id and by natural key; a local row stands for at most one cloud
// row.
template <class Rec, class Key>
class LocalRows {
public:
    LocalRows(QList<Rec> rows, Key (*keyOf)(const Rec &)) : m_keyOf(keyOf) {
        for (Rec &r : rows)
            add(std::move(r));
    }
    void add(Rec r) {
        m_byKey.insert(m_keyOf(r), r.id);
        m_byId.insert(r.id, std::move(r));
    }
    // An unclaimed row with the key; the one with the preferred id when there are several.
    std::optional<qint64> byKey(const Key &key, qint64 preferred) const {
        std::optional<qint64> found;
        for (auto it = m_byKey.constFind(key); it != m_byKey.cend() && it.key() == key; ++it) {
            if (m_claimed.contains(*it))
                continue;
            if (*it == preferred)
                return *it;
            if (!found || *it < *found)
                found = *it;
        }
        return found;
    }
    const Rec *unclaimed(qint64 id) const {
        const auto it = m_byId.constFind(id);
        return it == m_byId.cend() || m_claimed.contains(id) ? nullptr : &*it;
    }
    const Rec &row(qint64 id) const { return *m_byId.constFind(id); }
    void claim(qint64 id) { m_claimed.insert(id); }

private:
    Key (*m_keyOf)(const Rec &);
    QHash<qint64, Rec> m_byId;
    QMultiHash<Key, qint64> m_byKey;
    QSet<qint64> m_claimed;
};

using TextPair = std::pair<QString, QString>;
using TextId = std::pair<QString, qint64>;

// System clients are one card per name on every computer, whenever each was created.
TextPair clientKey(const Client &c) {
    return c.isSystem ? TextPair(QStringLiteral("system"), c.fullName) : TextPair(c.createdAt, c.fullName);
}
TextId sessionKey(const Session &s) { return {s.createdAt, s.clientId}; }
TextPair imageKey(const ImageItem &i) { return {i.createdAt, i.filePath}; }

// Settles one cloud row against the local table: the local row it is (replaced when the cloud
// row is newer) or a new row. Gives the local id.
template <class Rec, class Key>
qint64 settle(SqlExecutor &ex, LocalRows<Rec, Key> &local, IdSpace &ids, Rec row, std::optional<qint64> same,
              MergeCounts &counts) {
    if (same) {
        local.claim(*same);
        if (cloudIsNewer(row.updatedAt, local.row(*same).updatedAt)) {
            row.id = *same;
            ex.replace(row);
            ++counts.replaced;
        }
        return *same;
    }
    row.id = ids.place(row.id);
    ex.insert(row);
    ++counts.inserted;
    local.add(row);
    local.claim(row.id);
    return row.id;
}

} // namespace

MergeCounts mergeRowsInto(SqlExecutor &ex, const PracticeRows &cloud) {
    MergeCounts counts;

    // Categories first, by name: photographs refer to them.
    QHash<qint64, qint64> categoryIds;
    {
        const QList<Category> rows = readAllRows<Category>(ex);
        QHash<QString, Category> byName;
        for (const Category &c : rows)
            byName.insert(c.name, c);
        for (Category k : cloud.categories) {
            const auto it = byName.constFind(k.name);
            if (it == byName.cend()) {
                // Never under its own id: no cloud category keeps one, so the new id is free.
                const qint64 cloudId = k.id;
                k.id = ex.insert(toCompanionWithoutId(k));
                ++counts.inserted;
                byName.insert(k.name, k);
                categoryIds.insert(cloudId, k.id);
                continue;
            }
            categoryIds.insert(k.id, it->id);
            if (cloudIsNewer(k.updatedAt, it->updatedAt)) {
                Category r = k;
                r.id = it->id;
                ex.replace(r);
                ++counts.replaced;
                byName.insert(r.name, r);
            }
        }
    }

    QHash<qint64, qint64> clientIds;
    {
        QList<Client> rows = readAllRows<Client>(ex);
        IdSpace ids(rows, cloud.clients);
        LocalRows<Client, TextPair> local(std::move(rows), &clientKey);
        for (const Client &c : cloud.clients) {
            std::optional<qint64> same = local.byKey(clientKey(c), c.id);
            if (!same) {
                // The same card renamed, or given a new creation time, keeps its id.
                const Client *l = local.unclaimed(c.id);
                if (l && l->isSystem == c.isSystem && (l->createdAt == c.createdAt || l->fullName == c.fullName))
                    same = c.id;
            }
            clientIds.insert(c.id, settle(ex, local, ids, c, same, counts));
        }
    }
    const auto clientOf = [&clientIds](qint64 cloudId) { return clientIds.value(cloudId, cloudId); };

    QHash<qint64, qint64> sessionIds;
    {
        QList<Session> rows = readAllRows<Session>(ex);
        IdSpace ids(rows, cloud.sessions);
        LocalRows<Session, TextId> local(std::move(rows), &sessionKey);
        for (const Session &s : cloud.sessions) {
            Session row = withClientId(s, clientOf(s.clientId));
            if (row.linkedClientId)
                row.linkedClientId = clientOf(*row.linkedClientId);
            std::optional<qint64> same = local.byKey(sessionKey(row), s.id);
            if (!same && row.clientId == s.clientId) {
                // Same id and creation time under an owner that kept its id: the session moved
                // to another client on one side.
                const Session *l = local.unclaimed(s.id);
                if (l && l->createdAt == s.createdAt)
                    same = s.id;
            }
            sessionIds.insert(s.id, settle(ex, local, ids, row, same, counts));
        }
    }

    {
        QList<ImageItem> rows = readAllRows<ImageItem>(ex);
        IdSpace ids(rows, cloud.images);
        LocalRows<ImageItem, TextPair> local(std::move(rows), &imageKey);
        for (const ImageItem &i : cloud.images) {
            ImageItem row = withSessionId(i, sessionIds.value(i.sessionId, i.sessionId));
            if (row.categoryId)
                row.categoryId = categoryIds.value(*row.categoryId, *row.categoryId);
            std::optional<qint64> same = local.byKey(imageKey(row), i.id);
            if (!same && row.sessionId == i.sessionId) {
                const ImageItem *l = local.unclaimed(i.id);
                if (l && l->createdAt == i.createdAt)
                    same = i.id;
            }
            settle(ex, local, ids, row, same, counts);
        }
    }

    {
        const QList<TherapistProfileData> rows = readAllRows<TherapistProfileData>(ex);
        if (!rows.isEmpty() && !cloud.profiles.isEmpty() &&
            cloudIsNewer(cloud.profiles.first().updatedAt, rows.first().updatedAt)) {
            TherapistProfileData r = cloud.profiles.first();
            r.id = rows.first().id;
            // The AI key belongs to this computer's secure store, never to the other side.
            r.aiApiKey = rows.first().aiApiKey;
            ex.replace(r);
            ++counts.replaced;
        }
    }

    {
        const QList<ScheduleException> rows = readAllRows<ScheduleException>(ex);
        IdSpace ids(rows, cloud.exceptions);
        QHash<QString, ScheduleException> byDate;
        for (const ScheduleException &e : rows)
            byDate.insert(e.date, e);
        for (ScheduleException e : cloud.exceptions) {
            const auto it = byDate.constFind(e.date);
            if (it == byDate.cend()) {
                e.id = ids.place(e.id);
                ex.insert(e);
                ++counts.inserted;
                byDate.insert(e.date, e);
            } else if (cloudIsNewer(e.updatedAt, it->updatedAt)) {
                e.id = it->id;
                ex.replace(e);
                ++counts.replaced;
                byDate.insert(e.date, e);
            }
        }
    }

    {
        QHash<qint64, WorkingHour> byDay;
        for (const WorkingHour &w : readAllRows<WorkingHour>(ex))
            byDay.insert(w.dayOfWeek, w);
        for (const WorkingHour &w : cloud.workingHours) {
            const auto it = byDay.constFind(w.dayOfWeek);
            if (it == byDay.cend()) {
                ex.insert(w, InsertMode::InsertOrReplace);
                ++counts.inserted;
            } else if (cloudIsNewer(w.updatedAt, it->updatedAt)) {
                ex.replace(w);
                ++counts.replaced;
            }
        }
    }
    return counts;
}

} // namespace tz::sync
