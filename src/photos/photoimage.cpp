/*
 * Decodes photo files on Qt's thread pool, keeps the results in one mutex-guarded cache for the
 * whole process, and computes the geometry for turning, fitting and cropping pictures.
 * photoImage() asks cachedPhotoImage() first and otherwise awaits loadPhotoImage(), whose worker
 * fills the cache that later lookups read. A cached entry counts only while the file's
 * modification time and size still match those stored with it.
 */
#include "photos/photoimage.h"

#include <QCache>
#include <QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QtConcurrent>

namespace tz::photos {

namespace {

struct CachedImage {
    QImage image;
    QDateTime modified;
    qint64 size = 0;
};

QMutex &cacheMutex() {
    static QMutex m;
    return m;
}

// About 96 MB of decoded pixels.
QCache<QString, CachedImage> &cache() {
    // Costs are in KiB, as computed in loadPhotoImage(). QCache drops an entry that costs more
    // than the whole limit: a 6000x4200 picture at 4 bytes a pixel costs 98437 against 98304, so
    // it is decoded on every request.
    static QCache<QString, CachedImage> c(96 * 1024);
    return c;
}

QString cacheKey(const QString &path, int maxSide) { return QString::number(maxSide) + QLatin1Char('|') + path; }

QImage decode(const QString &path, int maxSide) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (maxSide > 0) {
        // Scaling inside the reader can spare a full-size decode: 4000x3000 with maxSide 400 is
        // read as 400x300. Limiting the longer side holds even if the automatic transform then
        // swaps width and height.
        QSize size = reader.size();
        if (size.isValid() && std::max(size.width(), size.height()) > maxSide) {
            size.scale(maxSide, maxSide, Qt::KeepAspectRatio);
            reader.setScaledSize(size);
        }
    }
    QImage image = reader.read();
    // Catches formats whose size the reader cannot tell before decoding.
    if (!image.isNull() && maxSide > 0 && std::max(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

std::optional<QImage> cachedPhotoImage(const QString &path, int maxSide) {
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // The lock covers the copy of the image too, because an insert from another thread may delete
    // the entry that hit points to.
    QMutexLocker lock(&cacheMutex());
    const CachedImage *hit = cache().object(cacheKey(path, maxSide));
    if (!hit || hit->modified != info.lastModified() || hit->size != info.size())
        return std::nullopt;
    return hit->image;
}

QFuture<QImage> loadPhotoImage(const QString &path, int maxSide) {
    return QtConcurrent::run([path, maxSide] {
        if (path.isEmpty())
            return QImage();
        const QFileInfo info(path);
        const QImage image = decode(path, maxSide);
        // A null image is not stored, so a file that appears later is tried afresh. The lock is
        // taken after decoding, which lets several photos decode in parallel.
        if (!image.isNull()) {
            QMutexLocker lock(&cacheMutex());
            const int cost = std::max(1, int(image.sizeInBytes() / 1024));
            cache().insert(cacheKey(path, maxSide), new CachedImage{image, info.lastModified(), info.size()}, cost);
        }
        return image;
    });
}

// path is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<QImage> photoImage(QString path, int maxSide) {
    if (auto hit = cachedPhotoImage(path, maxSide))
        co_return *hit;
    QFuture<QImage> load = loadPhotoImage(path, maxSide);
    const QImage image = co_await load;
    co_return image;
}

// The second modulo handles negative input: -1 becomes 3, and 5 becomes 1.
int normalizedTurns(qint64 turns) { return int(((turns % 4) + 4) % 4); }

QTransform quarterTurnTransform(qint64 turns) {
    QTransform t;
    t.rotate(90.0 * normalizedTurns(turns));
    return t;
}

QSizeF turnedSize(QSizeF size, qint64 turns) { return normalizedTurns(turns) % 2 ? size.transposed() : size; }

// For example, 400x300 in a 200x200 square at the origin gives 200x150 at (0, 25).
QRectF fitRect(QSizeF content, const QRectF &bounds) {
    if (content.isEmpty() || bounds.isEmpty())
        return QRectF(bounds.center(), QSizeF(0, 0));
    const QSizeF scaled = content.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

QRectF coverSourceRect(QSizeF content, QSizeF bounds) {
    if (content.isEmpty() || bounds.isEmpty())
        return QRectF(QPointF(0, 0), content);
    // The bounds' aspect, as large as fits into the content.
    const QSizeF part = bounds.scaled(content, Qt::KeepAspectRatio);
    // For content 400x300 and square bounds, part is 300x300 and starts at x 50.
    return QRectF(QPointF((content.width() - part.width()) / 2, (content.height() - part.height()) / 2), part);
}

} // namespace tz::photos
