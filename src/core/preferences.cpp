/*
 * Opens a new QSettings object on the user's INI file at each call and reads the starting PIN
 * through it.
 */
#include "core/preferences.h"

namespace tz {

std::unique_ptr<QSettings> userPreferences() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TiderestZizoz"),
                                       QStringLiteral("TiderestZizoz"));
}

QString defaultPin() {
    return userPreferences()->value(QStringLiteral("security/default_pin"), QStringLiteral("4719")).toString();
}

} // namespace tz
