/*
 * Defines the logging categories and writes lines to them at debug level, without the quotes
 * QDebug puts around a QString.
 */
#include "core/logging.h"

namespace tz {

Q_LOGGING_CATEGORY(lcDatabase, "tz.database")
Q_LOGGING_CATEGORY(lcSync, "tz.sync")
Q_LOGGING_CATEGORY(lcAi, "tz.ai")
Q_LOGGING_CATEGORY(lcPhotos, "tz.photos")
Q_LOGGING_CATEGORY(lcReports, "tz.reports")
Q_LOGGING_CATEGORY(lcSchedule, "tz.schedule")
Q_LOGGING_CATEGORY(lcApp, "tz.app")

void logLine(LogCategory category, const QString &line) { qCDebug(category).noquote() << line; }

} // namespace tz
