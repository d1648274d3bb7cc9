/*
 * Normalises a host through QUrl, then accepts localhost, ::1 and IPv4 addresses starting with
 * 127; no name is looked up.
 */
#include "core/loopback.h"

#include <QStringList>
#include <QUrl>

namespace tz {

bool isLoopbackHost(const QString &host) {
    // The URL parser writes an address host in one canonical form ("127.0.0.1", "::1").
    QUrl url;
    url.setHost(host);
    const QString canonical = url.host();
    if (canonical.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || canonical == QLatin1String("::1"))
        return true;
    QString v4 = canonical;
    if (v4.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive))
        v4 = v4.mid(7);
    const QStringList parts = v4.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0 || n > 255)
            return false;
    }
    return parts.first().toInt() == 127;
}

} // namespace tz
