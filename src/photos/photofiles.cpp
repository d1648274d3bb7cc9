/*
 * Names new photographs, tests and encodes pictures, and moves finished files into place. A camera
 * picture is written under the name from newCaptureFile() and then goes through placePrivately(),
 * which restricts it and passes it to moveFile(). The functions share no changing state, and those
 * that return a path do not create the file.
 */
#include "photos/photofiles.h"

#include "core/errors.h"
#include "core/filesystem.h"
#include "core/logging.h"
#include "database/datafolder.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

namespace tz::photos {

QString photoFileName(const QString &prefix, qint64 ms) {
    return prefix + QLatin1Char('_') + QString::number(ms) + QStringLiteral(".jpg");
}

// The name is checked but not reserved, so the file should be written before the next call. If the
// name for 1718000000000 exists, 1718000000001 is tried.
QString newPhotoPath(const QString &mediaFolder, const QString &prefix, const QDateTime &now) {
    const QDir folder(mediaFolder);
    for (qint64 ms = now.toMSecsSinceEpoch();; ++ms) {
        const QString path = folder.filePath(photoFileName(prefix, ms));
        if (!QFileInfo::exists(path))
            return path;
    }
}

// Trailing separators are dropped first, so "a\b.jpg/" gives "b.jpg". Without any separator
// lastIndexOf() gives -1, and the whole text is returned.
QString fileNameOf(const QString &path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isDecodablePicture(const QString &path) {
    QImageReader reader(path);
    // A small decode still reads every part of the file; JPEG scales while it decodes.
    const QSize size = reader.size();
    // A 4000x3000 picture is decoded at 64x48. For 10000x100 the scaled height would round down to
    // 0, hence the minimum of 1. When the size is unknown or one side is at most 64, the picture
    // is decoded in full.
    if (size.isValid() && size.width() > 64 && size.height() > 64)
        reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return !reader.read().isNull();
}

// Expects at least one path; an empty list would give the plural sentence with no names in it.
QString notPicturesText(const QStringList &paths) {
    QStringList names;
    for (const QString &p : paths)
        names << QStringLiteral("«") + fileNameOf(p) + QStringLiteral("»");
    if (names.size() == 1)
        return QStringLiteral("файл ") + names.first() + QStringLiteral(" не читается как изображение");
    return QStringLiteral("файлы ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(" не читаются как изображения");
}

QString pictureFileFilter() {
    static const QStringList photoFormats{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                          QStringLiteral("webp"), QStringLiteral("heic"), QStringLiteral("heif"),
                                          QStringLiteral("bmp"),  QStringLiteral("gif"),  QStringLiteral("tif"),
                                          QStringLiteral("tiff")};
    // What Qt can read depends on the image plugins installed, so a format without one, often
    // HEIC, is left out of the filter.
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const QString &format : photoFormats) {
        if (readable.contains(format.toLatin1()))
            patterns << QStringLiteral("*.") + format;
    }
    return QStringLiteral("Изображения (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QByteArray encodeJpeg(const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    // The null test comes first, so the writer is not asked to encode an empty picture.
    if (image.isNull() || !writer.write(image))
        throw AppException(QStringLiteral("Не удалось сохранить снимок в формате JPEG: ") + writer.errorString());
    return bytes;
}

void moveFile(FileSystem &fs, const QString &from, const QString &to) {
    try {
        fs.rename(from, to);
        return;
    } catch (const std::exception &) {
        // Another volume (the temporary folder often is one): copy instead.
    }
    // Any failed rename leads here, not just one across volumes. If the copy throws, the source
    // has not been touched.
    copyFileSafely(fs, from, to);
    try {
        // The picture is already in place by now, so a failed removal is logged and the move still
        // counts as done.
        fs.remove(from);
    } catch (const std::exception &e) {
        logLine(lcPhotos, QStringLiteral("Photos: the temporary picture stays behind: ") + errorText(e));
    }
}

namespace {

const QString kCaptureFolderName = QStringLiteral(".capture");

} // namespace

QString newCaptureFile() {
    const QString folder = QDir(db::getAppDirectory()).filePath(kCaptureFolderName);
    if (!ensurePrivateFolder(folder))
        throw AppException(QStringLiteral("Не удалось создать папку %1").arg(QDir::toNativeSeparators(folder)));
    // Applied on every call, so a folder that existed with wider permissions is narrowed too.
    restrictToOwner(folder);
    return QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".jpg"));
}

void placePrivately(FileSystem &fs, const QString &from, const QString &to) {
    // Restricted before the move, so the picture is never open to others in the media folder; the
    // platform's camera writes its file with the usual permissions.
    restrictToOwner(from);
    moveFile(fs, from, to);
}

} // namespace tz::photos
