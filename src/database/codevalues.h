#pragma once

#include <QString>

// The codes the program writes into text columns and compares against, named once. The schema's
// column defaults (tabledefs.h) and the migration steps spell some of them out as SQL text, which
// stays as written: a stored schema and a past migration do not follow a renamed constant.
namespace tz::db {

// sessions.status
namespace SessionStatus {
inline const QString planned = QStringLiteral("PLANNED");
inline const QString completed = QStringLiteral("COMPLETED");
inline const QString canceled = QStringLiteral("CANCELED");
} // namespace SessionStatus

// sessions.event_type: a client's session, or one of the professional and personal events booked
// under the system event client.
namespace EventType {
inline const QString client = QStringLiteral("CLIENT");
inline const QString supervision = QStringLiteral("SUPERVISION");
inline const QString education = QStringLiteral("EDUCATION");
inline const QString personal = QStringLiteral("PERSONAL");
inline const QString other = QStringLiteral("OTHER");
} // namespace EventType

// clients.therapy_status; any value but completed counts as in progress.
namespace TherapyStatus {
inline const QString inProgress = QStringLiteral("IN_PROGRESS");
inline const QString completed = QStringLiteral("COMPLETED");
} // namespace TherapyStatus

// sessions.deletion_reason; a client's deletion_reason is the free text given at deletion.
namespace DeletionReason {
inline const QString manual = QStringLiteral("MANUAL");
inline const QString clientArchived = QStringLiteral("CLIENT_ARCHIVED");
} // namespace DeletionReason

// The codes that pick the sessions of the finance history: three are session statuses.
namespace FinanceCategory {
inline const QString completed = SessionStatus::completed;
inline const QString planned = SessionStatus::planned;
inline const QString canceled = SessionStatus::canceled;
inline const QString noCost = QStringLiteral("NO_COST");
inline const QString expenses = QStringLiteral("EXPENSES");
} // namespace FinanceCategory

} // namespace tz::db
