#pragma once

#include "app/repositories.h"
#include "database/records.h"

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tz::clients {

// What the reason dialog's "Назад" closes with.
inline const QString kReasonBackMarker = QStringLiteral("_CANCEL_");
inline const QString kClientDeletedText = QStringLiteral("Клиент удалён. Завершённые сеансы сохранятся для статистики.");

// The first dialog: what the deletion does; closes with true ("Продолжить") or false.
QWidget *buildDeletionConsequencesDialog();
// The second: an optional reason; closes with the trimmed text or the back marker.
QWidget *buildDeletionReasonDialog();

// Asks twice, then archives the client with its sessions and closes the card holding it. The
// card tells whether it is still shown; nothing is written when either dialog is left.
QCoro::Task<void> confirmAndDeleteClient(QWidget *card, app::Provided<db::ClientRepository> clients,
                                         db::Client client);

} // namespace tz::clients
