/*
 * Computes income, expenses and counts of sessions over a period, and lists the sessions behind
 * them. A period name becomes a pair of date keys, which bound both queries. For the summary,
 * SQLite groups sessions by event type and status, and foldFinanceGroups turns the groups into
 * totals; foldFinanceSummary feeds the same fold from sessions in memory, so both paths share one
 * set of rules. The row readers take columns by position, so each must stay in step with the
 * column order of its query.
 */
#include "database/financesummary.h"

#include "core/timeofday.h"
#include "database/repository.h"
#include "database/sessionrepository.h"

namespace tz::db {

namespace {

// The first day of the period's month, or an invalid date for all time.
QDate periodMonth(const QString &period, const QDate &today) {
    // Starting from day 1 keeps addMonths from clamping the day, and it crosses years: for
    // 2025-01-20 the previous month is 2024-12-01.
    const QDate first(today.year(), today.month(), 1);
    if (period == FinancePeriod::currentMonth)
        return first;
    if (period == FinancePeriod::previousMonth)
        return first.addMonths(-1);
    // Any other string ends up here too, so an unknown period is treated as all time.
    return {};
}

enum class CategoryCode { Completed, Planned, Canceled, NoCost, Expenses, Other };

// An unknown category becomes Other, for which financeHistoryQuery adds no condition beyond the
// period.
CategoryCode categoryCode(const QString &category) {
    if (category == FinanceCategory::completed)
        return CategoryCode::Completed;
    if (category == FinanceCategory::planned)
        return CategoryCode::Planned;
    if (category == FinanceCategory::canceled)
        return CategoryCode::Canceled;
    if (category == FinanceCategory::noCost)
        return CategoryCode::NoCost;
    if (category == FinanceCategory::expenses)
        return CategoryCode::Expenses;
    return CategoryCode::Other;
}

// Every date a session can carry, so that "all time" leaves none out.
const QString allTimeStart = QStringLiteral("0000-01-01");
const QString allTimeEnd = QStringLiteral("9999-12-31");

// The bounds are compared as text, which matches date order because year, month and day have fixed
// widths and come in that order. Both ends belong to the period.
Expr inPeriod(const QString &start, const QString &end) {
    return between(col(&Session::sessionDate), start, end) && repo::live<Session>();
}

} // namespace

QString financePeriodStart(const QString &period, const QDate &today) {
    const QDate month = periodMonth(period, today);
    return month.isValid() ? formatDateKey(month) : allTimeStart;
}

QString financePeriodEnd(const QString &period, const QDate &today) {
    const QDate month = periodMonth(period, today);
    // Stepping to the next month and back one day finds the last day without a table of month
    // lengths: 2024-02-01 goes to 2024-03-01, then to 2024-02-29.
    return month.isValid() ? formatDateKey(month.addMonths(1).addDays(-1)) : allTimeEnd;
}

// Client events count by status: completed ones as income, planned and canceled ones in sums of
// their own that stay out of profit. Events of other types count only when completed, as expenses.
// Everything is added up, so the order of groups does not matter and several groups may share a
// type and status; foldFinanceSummary relies on that.
FinanceSummary foldFinanceGroups(const QList<FinanceGroup> &groups) {
    FinanceSummary s;
    for (const FinanceGroup &g : groups) {
        if (g.eventType == EventType::client) {
            if (g.status == SessionStatus::completed) {
                s.income += g.costSum;
                s.completedCount += g.count;
                s.noCostCount += g.zeroCostCount;
            } else if (g.status == SessionStatus::planned) {
                s.plannedSum += g.costSum;
                s.plannedCount += g.count;
            } else if (g.status == SessionStatus::canceled) {
                s.lostSum += g.costSum;
                s.canceledCount += g.count;
            }
        } else if (g.status == SessionStatus::completed) {
            s.expenses += g.costSum;
            // Only events that cost something are counted here, unlike completedCount, which
            // includes free sessions.
            s.professionalEventCount += g.positiveCostCount;
        }
    }
    s.profit = s.income - s.expenses;
    // The guard avoids dividing by zero when nothing was completed. Free sessions lower the
    // average: two sessions at 3000 and one at 0 give 6000 / 3 = 2000.
    s.averageCheck = s.completedCount < 1 ? 0 : s.income / s.completedCount;
    return s;
}

// Makes each session a group of one, with its zero and positive cost counts set to 1 or 0. A
// session costing 500 gives count 1, sum 500, zero count 0 and positive count 1.
FinanceSummary foldFinanceSummary(const QList<Session> &sessions) {
    QList<FinanceGroup> groups;
    groups.reserve(sessions.size());
    for (const Session &session : sessions)
        groups.append(FinanceGroup{session.eventType, session.status, 1, session.sessionCost,
                                   session.sessionCost == 0 ? 1 : 0, session.sessionCost > 0 ? 1 : 0});
    return foldFinanceGroups(groups);
}

// The period folded by SQLite into one row per event type and status: all time over years of
// sessions stays one short read instead of every row with its notes.
Select SessionRepository::financeSummaryQuery(const QString &start, const QString &end) {
    const Expr type = col(&Session::eventType), status = col(&Session::status), cost = col(&Session::sessionCost);
    // SUM over a comparison counts the rows where it holds, because SQLite yields 1 or 0 for it.
    // SUM gives NULL when it meets no non-null value, which COALESCE turns into 0. The parameters
    // travel with the text, so the values in the comparison stay bound.
    const auto sumOf = [](const Expr &e) {
        return Expr(QStringLiteral("COALESCE(SUM(") + e.sql + QStringLiteral("), 0)"), e.params);
    };
    Select q = Select::from<Session>();
    // watchFinanceSummary reads these six columns by index, 0 to 5, so a column added or moved
    // here needs the same change there.
    q.onlyAddedColumns()
        .addColumn(type, QStringLiteral("event_type"))
        .addColumn(status, QStringLiteral("status"))
        .addColumn(Expr::raw(QStringLiteral("COUNT(*)")), QStringLiteral("n"))
        .addColumn(sumOf(cost), QStringLiteral("cost_sum"))
        .addColumn(sumOf(cost == SqlValue(qint64(0))), QStringLiteral("zero_cost_count"))
        .addColumn(sumOf(cost > SqlValue(qint64(0))), QStringLiteral("positive_cost_count"))
        .where(inPeriod(start, end))
        .groupBy({type, status})
        .orderBy({asc(type), asc(status)});
    return q;
}

Select SessionRepository::financeHistoryQuery(const QString &category, const QString &start, const QString &end,
                                              int limit) {
    const Expr status = col(&Session::status);
    const Expr type = col(&Session::eventType);
    Expr condition = inPeriod(start, end);
    switch (categoryCode(category)) {
    case CategoryCode::Completed:
        condition = condition && status == SessionStatus::completed && type == EventType::client;
        break;
    case CategoryCode::Planned:
        condition = condition && status == SessionStatus::planned && type == EventType::client;
        break;
    case CategoryCode::Canceled:
        condition = condition && status == SessionStatus::canceled;
        break;
    case CategoryCode::NoCost:
        // These sessions are a subset of the Completed category, so a free session appears under
        // both.
        condition = condition && status == SessionStatus::completed && col(&Session::sessionCost) == SqlValue(qint64(0)) &&
                    type == EventType::client;
        break;
    case CategoryCode::Expenses:
        condition = condition && status == SessionStatus::completed && isNot(type, EventType::client);
        break;
    case CategoryCode::Other:
        break;
    }
    // NULL start times sort lowest, so they come last within their date; the id keeps rows of
    // one date and time in one order, so a first page is the head of the whole list. Only the
    // columns the list shows are read: the notes of ten years would pass through the sorter
    // otherwise.
    Select q = Select::from<Session>();
    q.onlyAddedColumns();
    // The alias is the text after the first dot, so "a.b" is named "b". Without a dot indexOf
    // returns -1, and mid(0) keeps the whole text. financeHistoryRowOf depends on the order of
    // this list.
    for (const Expr &c :
         {col(&Session::id), col(&Session::clientId), col(&Session::sessionDate), col(&Session::startTime),
          col(&Session::sessionCost), col(&Session::status), col(&Session::eventType), col(&Session::title),
          col(&Session::linkedClientId), col(&Session::archivedClientName)})
        q.addColumn(c, c.sql.mid(c.sql.indexOf(QLatin1Char('.')) + 1));
    q.where(condition).orderBy(
        {desc(col(&Session::sessionDate)), desc(col(&Session::startTime)), desc(col(&Session::id))});
    // A negative limit means the whole list, while 0 is passed on as a real limit.
    if (limit >= 0)
        q.limit(limit);
    return q;
}

Watch<FinanceSummary> *SessionRepository::watchFinanceSummary(const QString &start, const QString &end,
                                                              QObject *parent) {
    // The fold runs on the worker with the read.
    return repo::watchMapped<FinanceSummary>(
        *m_db, financeSummaryQuery(start, end),
        [](const QList<SqlRow> &rows) {
            // The indexes follow financeSummaryQuery: type, status, count, cost sum, zero cost
            // count, positive cost count. Types and statuses with no sessions in the period have
            // no row at all, and the fold simply adds nothing for them.
            QList<FinanceGroup> groups;
            groups.reserve(rows.size());
            for (const SqlRow &r : rows)
                groups.append(FinanceGroup{r.at(0).toText(), r.at(1).toText(), r.at(2).intValue(),
                                           r.at(3).intValue(), r.at(4).intValue(), r.at(5).intValue()});
            return foldFinanceGroups(groups);
        },
        parent);
}

namespace {
FinanceHistoryRow financeHistoryRowOf(const SqlRow &r) {
    // In the order financeHistoryQuery selects them.
    const auto text = [&r](int i) { return r.at(i).toText(); };
    // Keeps a NULL apart from an empty string, so a session without a start time does not look
    // like one with a blank time.
    const auto optionalText = [&r](int i) { return r.at(i).isNull() ? std::nullopt : std::optional(r.at(i).toText()); };
    FinanceHistoryRow row;
    row.id = r.at(0).intValue();
    row.clientId = r.at(1).intValue();
    row.sessionDate = text(2);
    row.startTime = optionalText(3);
    row.sessionCost = r.at(4).intValue();
    row.status = text(5);
    row.eventType = text(6);
    row.title = optionalText(7);
    // On NULL the field keeps its initial value, so a missing link is not turned into a client id.
    if (!r.at(8).isNull())
        row.linkedClientId = r.at(8).intValue();
    row.archivedClientName = optionalText(9);
    return row;
}
} // namespace

// The category, dates and limit are fixed into the query when the watch is made, so showing
// another period or a longer page takes a new watch.
Watch<QList<FinanceHistoryRow>> *SessionRepository::watchFinanceHistory(const QString &category, const QString &start,
                                                                        const QString &end, QObject *parent,
                                                                        int limit) {
    return repo::watchItems<FinanceHistoryRow>(*m_db, financeHistoryQuery(category, start, end, limit),
                                               &financeHistoryRowOf, parent);
}

} // namespace tz::db
