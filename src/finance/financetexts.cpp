/*
 * Turns one history row, a category or a number into the Russian text of the finance tab. The
 * functions keep no state; historyRowText looks clients up in the map it is given and formats
 * amounts through rubles.
 */
#include "finance/financetexts.h"

#include "database/codevalues.h"

namespace tz::finance {

HistoryRowText historyRowText(const db::FinanceHistoryRow &s, const ClientMap &clients) {
    HistoryRowText row;
    // Any type other than client counts as an event, and this is tested before the status, so a
    // planned event is marked Event and not Planned.
    const bool isEvent = s.eventType != db::EventType::client;
    if (isEvent)
        row.kind = RowKind::Event;
    else if (s.status == db::SessionStatus::planned)
        row.kind = RowKind::Planned;
    else if (s.status == db::SessionStatus::canceled)
        row.kind = RowKind::Canceled;

    // The title comes from the first source that has one: the event's own title, the live client,
    // the archived name, then a fixed word. A client session's own title is not used.
    const auto client = clients.constFind(s.clientId);
    if (isEvent && s.title)
        row.title = *s.title;
    else if (client != clients.cend())
        row.title = client->fullName;
    else if (s.archivedClientName)
        row.title = *s.archivedClientName;
    else
        row.title = QStringLiteral("Событие");

    row.when = s.sessionDate + QStringLiteral(" • ") + s.startTime.value_or(QString());

    // An event belongs to the system client; its case is the supervision's linked client.
    if (isEvent && s.linkedClientId) {
        const auto linked = clients.constFind(*s.linkedClientId);
        if (linked != clients.cend())
            row.caseLine = QStringLiteral("Случай: ") + linked->fullName;
    }

    if (s.status == db::SessionStatus::completed)
        row.amount = (isEvent ? QStringLiteral("- ") : QStringLiteral("+ ")) + rubles(s.sessionCost);
    return row;
}

QString rubles(qint64 amount) { return QString::number(amount) + QStringLiteral(" ₽"); }

QString historyCaption(const QString &category) {
    if (category == db::FinanceCategory::completed)
        return QStringLiteral("ИСТОРИЯ ПОСТУПЛЕНИЙ (ПРИЕМЫ)");
    if (category == db::FinanceCategory::expenses)
        return QStringLiteral("ПРОФЕССИОНАЛЬНЫЕ РАСХОДЫ");
    if (category == db::FinanceCategory::planned)
        return QStringLiteral("ПРЕДСТОЯЩИЕ ЗАПИСИ");
    if (category == db::FinanceCategory::noCost)
        return QStringLiteral("СЕАНСЫ БЕЗ УКАЗАННОЙ СТОИМОСТИ");
    // Any category not matched above, canceled among them, gets this caption.
    return QStringLiteral("ЖУРНАЛ ОТМЕН");
}

QString noCostWarningText(qint64 count) {
    return QStringLiteral("Внимание: в ") + QString::number(count) +
           QStringLiteral(" завершенных сеансах не указана стоимость!");
}

} // namespace tz::finance
