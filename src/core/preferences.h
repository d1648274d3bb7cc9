#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace tz {

// The per-user preference store.
std::unique_ptr<QSettings> userPreferences();

// The PIN that a new database starts with and that the lock screen's hint names.
QString defaultPin();

} // namespace tz
