#pragma once

#include <QFuture>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <QCoroTask>
#include <optional>

namespace tz::photos {

// Photographs are decoded off the window thread and kept in a small cache, so the galleries can
// rebuild on every database change without decoding again.

// The decoded file, scaled down so that its longer side is at most maxSide (0: full size); a
// null image when the file is missing or cannot be decoded.
QFuture<QImage> loadPhotoImage(const QString &path, int maxSide = 0);
// The cached image of an earlier load, when it is still current.
std::optional<QImage> cachedPhotoImage(const QString &path, int maxSide = 0);
// Awaits the load, answering from the cache at once when it can.
QCoro::Task<QImage> photoImage(QString path, int maxSide = 0);

// Turns clockwise by 0 to 3 quarter turns (any integer is taken modulo 4).
int normalizedTurns(qint64 turns);
QTransform quarterTurnTransform(qint64 turns);
// The size of an image of that size once turned.
QSizeF turnedSize(QSizeF size, qint64 turns);

// The largest rectangle of the aspect of content that fits into bounds, centred.
QRectF fitRect(QSizeF content, const QRectF &bounds);
// The rectangle of content (scaled to cover bounds, centred) that bounds shows: the source part
// of a picture that fills bounds and is cut at its edges.
QRectF coverSourceRect(QSizeF content, QSizeF bounds);

} // namespace tz::photos
