#pragma once

#include <QString>

namespace tz {

// The Russian word form for a count: `one` for 1, 21, 101…, `few` for 2-4, 22-24…, `many` for
// the rest (5-20, 11-14, 111…).
QString russianPlural(int n, const QString &one, const QString &few, const QString &many);

} // namespace tz
