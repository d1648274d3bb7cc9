#pragma once

#include "database/financesummary.h"
#include "database/records.h"
#include "database/resultrecords.h"

#include <QHash>
#include <QString>
#include <optional>

// What the finance tab writes for a period's totals and for one session of its history.
namespace tz::finance {

// How a history row is marked, the first that holds: a professional event, planned, cancelled,
// otherwise held.
enum class RowKind { Event, Planned, Canceled, Held };

struct HistoryRowText {
    RowKind kind = RowKind::Held;
    QString title;
    QString when;                    // "2025-03-14 • 10:00"
    std::optional<QString> caseLine; // "Случай: " and the linked client of an event
    std::optional<QString> amount;   // "+ 3000 ₽" / "- 1500 ₽" for held ones; else a chevron
};

// Live, non-system clients by id.
using ClientMap = QHash<qint64, db::Client>;

HistoryRowText historyRowText(const db::FinanceHistoryRow &s, const ClientMap &clients);

// "3000 ₽".
QString rubles(qint64 amount);
QString historyCaption(const QString &category);
QString noCostWarningText(qint64 count);

} // namespace tz::finance
