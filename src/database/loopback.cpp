/*
 * Tells from the text alone whether a host means this computer; other names don't parse as an
 * address, so they count as remote.
 */
#include "loopback.h"

#include <QHostAddress>

namespace tz::db {

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace tz::db
