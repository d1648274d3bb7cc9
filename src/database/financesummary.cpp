#include "database/financesummary.h"

#include "core/clock.h"
#include "core/timeofday.h"
#include "database/repository.h"
#include "database/sessionrepository.h"

namespace tz::db {

namespace {

// The first day of the period's month, or an invalid date for all time.
QDate periodMonth(const QString &period) {
    const QDate today = Clock::now().date();
    const QDate first(today.year(), today.month(), 1);
    if (period == FinancePeriod::currentMonth)
        return first;
    if (period == FinancePeriod::previousMonth)
        return first.addMonths(-1);
    return {};
}

enum class CategoryCode { Completed, Planned, Canceled, NoCost, Expenses, Other };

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

Expr inPeriod(const QString &start, const QString &end) {
    return between(col(&Session::sessionDate), start, end) && repo::live<Session>();
}

} // namespace

QString financePeriodStart(const QString &period) {
    const QDate month = periodMonth(period);
    return month.isValid() ? formatDateKey(month) : allTimeStart;
}

QString financePeriodEnd(const QString &period) {
    const QDate month = periodMonth(period);
    return month.isValid() ? formatDateKey(month.addMonths(1).addDays(-1)) : allTimeEnd;
}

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
            s.professionalEventCount += g.positiveCostCount;
        }
    }
    s.profit = s.income - s.expenses;
    s.averageCheck = s.completedCount < 1 ? 0 : s.income / s.completedCount;
    return s;
}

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
    const auto sumOf = [](const Expr &e) {
        return Expr(QStringLiteral("COALESCE(SUM(") + e.sql + QStringLiteral("), 0)"), e.params);
    };
    Select q = Select::from<Session>();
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

Select SessionRepository::financeHistoryQuery(const QString &category, const QString &start, const QString &end) {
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
        condition = condition && status == SessionStatus::completed && col(&Session::sessionCost) == SqlValue(qint64(0)) &&
                    type == EventType::client;
        break;
    case CategoryCode::Expenses:
        condition = condition && status == SessionStatus::completed && isNot(type, EventType::client);
        break;
    case CategoryCode::Other:
        break;
    }
    // NULL start times sort lowest, so they come last within their date.
    return std::move(Select::from<Session>().where(condition).orderBy(
        {desc(col(&Session::sessionDate)), desc(col(&Session::startTime))}));
}

Watch<FinanceSummary> *SessionRepository::watchFinanceSummary(const QString &start, const QString &end,
                                                              QObject *parent) {
    // The fold runs on the worker with the read.
    return repo::watchMapped<FinanceSummary>(
        *m_db, financeSummaryQuery(start, end),
        [](const QList<SqlRow> &rows) {
            QList<FinanceGroup> groups;
            groups.reserve(rows.size());
            for (const SqlRow &r : rows)
                groups.append(FinanceGroup{r.at(0).toText(), r.at(1).toText(), r.at(2).intValue(),
                                           r.at(3).intValue(), r.at(4).intValue(), r.at(5).intValue()});
            return foldFinanceGroups(groups);
        },
        parent);
}

Watch<QList<Session>> *SessionRepository::watchFinanceHistory(const QString &category, const QString &start,
                                                              const QString &end, QObject *parent) {
    return repo::watchList<Session>(*m_db, financeHistoryQuery(category, start, end), parent);
}

} // namespace tz::db
