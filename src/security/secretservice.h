#pragma once

#include <QCoroTask>
#include <QString>

// What the secure store needs of the desktop's password store beyond what QtKeychain does: to tell
// whether there is one at all, and to write where the Secret Service has no default collection.
namespace tz::security::secretservice {

// A connection to the user's session bus can be made.
bool sessionBusConnected();
// A password store (the Secret Service or KWallet) runs on the session bus or can be started.
QCoro::Task<bool> passwordStoreAvailable();

// Where a write can go when the Secret Service's "default" alias names no collection (no "login"
// keyring, and no prompt to create one): the first unlocked lasting collection, else the session
// collection, which lasts until the keyring service stops. None when the default alias names a
// collection, or when nothing is unlocked.
QCoro::Task<QString> fallbackCollection();
// Whether that collection lasts beyond the keyring service's run.
bool isLasting(const QString &collection);

// Stores the secret in that collection as an item QtKeychain reads back (its Secret Service
// schema, replacing an item of the same key). The secret travels over the user's own session
// bus. Throws tz::Error with the service's reason.
QCoro::Task<void> storeItem(QString collection, QString service, QString key, QString value);

} // namespace tz::security::secretservice
