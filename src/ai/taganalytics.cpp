/*
 * Folds the stored tag texts of a client's photographs into counts per session, category and
 * object name, and derives the chart's scale and the tooltip's texts from the result.
 * watchClientTagAnalytics hands buildTagAnalytics to the photo stream together with one cache that
 * lives across the folds. Each fold reads its texts through that cache and replaces it at the end.
 * An undecodable text costs its own photograph's tags, not the whole result.
 */
#include "ai/taganalytics.h"

#include "ai/taglist.h"

#include "core/logging.h"
#include "database/sessionrepository.h"

#include <QHash>
#include <algorithm>

namespace tz::ai {

qint64 SessionTagStats::total() const {
    qint64 sum = 0;
    for (qint64 n : categoryCounts)
        sum += n;
    return sum;
}

ClientTagAnalytics buildTagAnalytics(const QList<db::ClientPhotoItem> &items, TagListCache *cache) {
    TagListCache read; // the lists of this fold: the next fold's cache
    const auto contentOf = [&](const std::optional<QString> &tags) -> TagListContent {
        if (!cache || !tags || tags->isEmpty())
            return readTagList(tags);
        // This fold's own lists are looked up first, so a text shared by two photographs is parsed
        // once at most; then the previous fold's cache is asked, and parsing comes last.
        if (const auto again = read.constFind(*tags); again != read.cend())
            return *again;
        const auto known = cache->constFind(*tags);
        return *read.insert(*tags, known != cache->cend() ? *known : readTagList(tags));
    };
    ClientTagAnalytics out;
    QList<SessionTagStats> sessions; // in the order sessions were first met
    QHash<qint64, qsizetype> sessionIndex;
    QList<std::pair<QString, qint64>> objects; // in the order names were first counted
    QHash<QString, qsizetype> objectIndex;

    const auto countObject = [&](const QString &name) {
        const auto found = objectIndex.constFind(name);
        if (found != objectIndex.cend()) {
            ++objects[*found].second;
            return;
        }
        // The size before the append is the position the new entry is about to take, so the index
        // must be filled first.
        objectIndex.insert(name, objects.size());
        objects.append({name, 1});
    };

    for (const db::ClientPhotoItem &item : items) {
        const TagListContent content = contentOf(item.photo.aiTags);
        if (content.state == TagListContent::State::Absent)
            continue;
        if (!content.decodable()) {
            logLine(lcAi, QStringLiteral("Analytics Parse Error: ") + content.error);
            continue;
        }
        // Reached for an empty JSON array too, so such a session gets an entry with a total of 0,
        // while one whose lists are all absent or undecodable gets none.
        auto at = sessionIndex.constFind(item.sessionNumber);
        if (at == sessionIndex.cend()) {
            at = sessionIndex.insert(item.sessionNumber, sessions.size());
            sessions.append(SessionTagStats{item.sessionNumber, {}});
        }
        // The reference stays valid through the loop below because nothing is appended to sessions
        // there.
        SessionTagStats &session = sessions[*at];
        for (const TagElement &element : content.elements) {
            if (element.name.isEmpty())
                continue;
            // Names are counted before the category check, so the two sums can differ: the
            // elements "дом" and {"tag":"дом","cat":"Строения"} give the object "дом" 2 but
            // "Строения" 1.
            countObject(element.name);
            // Plain texts of the older form name an object but no category.
            if (!element.isObject())
                continue;
            const QString category = element.categoryOrOther();
            ++session.categoryCounts[category];
            ++out.categoryTotals[category];
        }
    }

    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const SessionTagStats &a, const SessionTagStats &b) { return a.sessionNumber < b.sessionNumber; });
    out.sessionStats = std::move(sessions);
    // Stability keeps names with equal counts in first-counted order, which also decides who stays
    // when the cut below falls among equals.
    std::stable_sort(objects.begin(), objects.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    if (objects.size() > ClientTagAnalytics::kTopObjectCount)
        objects.resize(ClientTagAnalytics::kTopObjectCount);
    out.topObjects = std::move(objects);
    // Replacing the cache instead of merging into it drops the texts that no photograph carries
    // any more, so it does not grow with every edit.
    if (cache)
        *cache = std::move(read);
    return out;
}

qint64 sessionChartMaxY(const ClientTagAnalytics &analytics) {
    if (analytics.sessionStats.isEmpty())
        return 1;
    qint64 largest = 0;
    for (const SessionTagStats &s : analytics.sessionStats)
        largest = std::max(largest, s.total());
    // Totals of 3 and 7 give 8. The extra one also keeps the scale above zero when every session's
    // total is 0.
    return largest + 1;
}

QString sessionTooltipTitle(const SessionTagStats &stats) {
    return QStringLiteral("СЕССИЯ #") + QString::number(stats.sessionNumber);
}

QStringList sessionTooltipLines(const SessionTagStats &stats) {
    QStringList lines;
    // Categories outside the display order get no line, so the numbers listed can add up to less
    // than the bar's total.
    for (const QString &category : tagDisplayOrder()) {
        const qint64 n = stats.count(category);
        if (n > 0)
            lines << category + QStringLiteral(": ") + QString::number(n);
    }
    return lines;
}

db::Watch<ClientTagAnalytics> *watchClientTagAnalytics(db::SessionRepository &repository, qint64 clientId,
                                                       QObject *parent) {
    // The fold runs on the database's thread, once per change, reading only the changed lists.
    auto cache = std::make_shared<TagListCache>();
    // The callback holds the shared pointer by value, so the cache outlives this function and is
    // kept for as long as the callback is.
    return repository.watchClientPhotosAs<ClientTagAnalytics>(
        clientId, [cache](const QList<db::ClientPhotoItem> &items) { return buildTagAnalytics(items, cache.get()); },
        parent);
}

} // namespace tz::ai
