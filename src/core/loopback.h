#pragma once

#include <QString>

namespace tz {

// Whether a URL's host names this computer ("localhost" or a loopback address), so that a plain
// http connection to it never leaves the machine.
bool isLoopbackHost(const QString &host);

} // namespace tz
