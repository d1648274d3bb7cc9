#include "financesummary.h"

#include "clock.h"
#include "repository.h"
#include "resultrecords.h"
#include "sessionrepository.h"
#include "timeofday.h"

namespace tz::db {

namespace {

const QString clientEvent = QStringLiteral("CLIENT");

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

Expr inPeriod(const QString &start, const QString &end) {
    return between(col(&Session::sessionDate), start, end) && repo::live<Session>();
}

} // namespace

QString financePeriodStart(const QString &period) {
    const QDate month = periodMonth(period);
    return month.isValid() ? dateKey(month) : QStringLiteral("2020-01-01");
}

QString financePeriodEnd(const QString &period) {
    const QDate month = periodMonth(period);
    return month.isValid() ? dateKey(month.addMonths(1).addDays(-1)) : QStringLiteral("2030-12-31");
}

FinanceSummary foldFinanceSummary(const QList<Session> &sessions) {
    FinanceSummary s;
    for (const Session &session : sessions) {
        const qint64 cost = session.sessionCost;
        if (session.eventType == clientEvent) {
            if (session.status == SessionStatus::completed) {
                s.income += cost;
                ++s.completedCount;
                if (cost == 0)
                    ++s.noCostCount;
            } else if (session.status == SessionStatus::planned) {
                s.plannedSum += cost;
                ++s.plannedCount;
            } else if (session.status == SessionStatus::canceled) {
                s.lostSum += cost;
                ++s.canceledCount;
            }
        } else if (session.status == SessionStatus::completed) {
            s.expenses += cost;
            if (cost > 0)
                ++s.professionalEventCount;
        }
    }
    s.profit = s.income - s.expenses;
    s.averageCheck = s.completedCount < 1 ? 0 : s.income / s.completedCount;
    return s;
}

Select SessionRepository::financeSummaryQuery(const QString &start, const QString &end) {
    return std::move(Select::from<Session>().where(inPeriod(start, end)));
}

Select SessionRepository::financeHistoryQuery(const QString &category, const QString &start, const QString &end) {
    const Expr status = col(&Session::status);
    const Expr type = col(&Session::eventType);
    Expr condition = inPeriod(start, end);
    if (category == FinanceCategory::completed)
        condition = condition && status == SessionStatus::completed && type == clientEvent;
    else if (category == FinanceCategory::planned)
        condition = condition && status == SessionStatus::planned && type == clientEvent;
    else if (category == FinanceCategory::canceled)
        condition = condition && status == SessionStatus::canceled;
    else if (category == FinanceCategory::noCost)
        condition = condition && status == SessionStatus::completed && col(&Session::sessionCost) == SqlValue(qint64(0)) &&
                    type == clientEvent;
    else if (category == FinanceCategory::expenses)
        condition = condition && status == SessionStatus::completed && isNot(type, clientEvent);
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
            QList<Session> sessions;
            sessions.reserve(rows.size());
            for (const SqlRow &r : rows)
                sessions.append(mapRow<Session>(r));
            return foldFinanceSummary(sessions);
        },
        parent);
}

Watch<QList<Session>> *SessionRepository::watchFinanceHistory(const QString &category, const QString &start,
                                                              const QString &end, QObject *parent) {
    return repo::watchList<Session>(*m_db, financeHistoryQuery(category, start, end), parent);
}

} // namespace tz::db
