#pragma once

#include "core/logging.h"

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace tz {

// Where a part reads the local wall-clock time: its services carry one, the system clock unless a
// test hands over its own.
using NowSource = std::function<QDateTime()>;
QDateTime systemNow();
// A steady count of milliseconds, for deadlines that must not jump with the wall clock.
using SteadySource = std::function<qint64()>;
qint64 systemSteadyMs();

// Local time as ISO-8601 text without a zone: "YYYY-MM-DDTHH:mm:ss.zzz".
QString isoText(const QDateTime &t);

} // namespace tz
