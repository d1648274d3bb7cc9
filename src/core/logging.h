#pragma once

#include <QLoggingCategory>
#include <QString>

namespace tz {

// One category per module, so that a user (QT_LOGGING_RULES="tz.sync.debug=false") or a test
// (QLoggingCategory::setFilterRules) can pick out or silence the lines of one part of the program.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase) // "tz.database"
Q_DECLARE_LOGGING_CATEGORY(lcSync)     // "tz.sync"
Q_DECLARE_LOGGING_CATEGORY(lcAi)       // "tz.ai"
Q_DECLARE_LOGGING_CATEGORY(lcPhotos)   // "tz.photos"
Q_DECLARE_LOGGING_CATEGORY(lcReports)  // "tz.reports"
Q_DECLARE_LOGGING_CATEGORY(lcSchedule) // "tz.schedule"
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // "tz.app"

// A category as the modules name it: lcDatabase, lcAi, ...
using LogCategory = const QLoggingCategory &(*)();

// Writes one line to the debug log under the category of the module it is about.
void logLine(LogCategory category, const QString &line);

} // namespace tz
