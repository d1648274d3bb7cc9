#pragma once

#include "database/codevalues.h"
#include "database/records.h"

#include <QDate>
#include <QList>
#include <QString>

// The finances of the practice, computed from the sessions of a period; nothing is stored.
namespace tz::db {

struct FinanceSummary {
    qint64 income = 0;
    qint64 expenses = 0;
    qint64 profit = 0;
    qint64 plannedSum = 0;
    qint64 lostSum = 0;
    qint64 averageCheck = 0;
    qint64 completedCount = 0;
    qint64 plannedCount = 0;
    qint64 canceledCount = 0;
    qint64 noCostCount = 0;
    qint64 professionalEventCount = 0;

    bool operator==(const FinanceSummary &) const = default;
};

namespace FinancePeriod {
inline const QString currentMonth = QStringLiteral("Текущий месяц");
inline const QString previousMonth = QStringLiteral("Прошлый месяц");
inline const QString allTime = QStringLiteral("За все время");
} // namespace FinancePeriod

// The rows of a finance history the tab reads first (more than a tall window shows); the rest
// follows while they are shown.
inline constexpr int kFinanceHistoryFirstPage = 40;

// First and last day (YYYY-MM-DD, both included) of a period label, from today's date; any
// label but the two months is all time.
QString financePeriodStart(const QString &period, const QDate &today);
QString financePeriodEnd(const QString &period, const QDate &today);

// The sessions of one event type and status: how many, the sum of their costs, and how many
// cost nothing or more than nothing.
struct FinanceGroup {
    QString eventType;
    QString status;
    qint64 count = 0;
    qint64 costSum = 0;
    qint64 zeroCostCount = 0;
    qint64 positiveCostCount = 0;
};

FinanceSummary foldFinanceGroups(const QList<FinanceGroup> &groups);
FinanceSummary foldFinanceSummary(const QList<Session> &sessions);

} // namespace tz::db
