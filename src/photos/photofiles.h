#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace tz {
class FileSystem;
}

namespace tz::photos {

// File names of new photographs: prefix, "_", the time in milliseconds since the epoch, ".jpg"
// ("snapshot_1718000000000.jpg"). The prefixes in use:
inline const QString kSnapshotPrefix = QStringLiteral("snapshot"); // the session page's camera
inline const QString kExpressPrefix = QStringLiteral("express");   // the express start
inline const QString kGalleryPrefix = QStringLiteral("gallery");   // a picture picked from disk

QString photoFileName(const QString &prefix, qint64 ms);

// The path of a new photograph in the media folder, named for the time now. A
// photograph never replaces another: when the name exists already, the next millisecond is taken.
QString newPhotoPath(const QString &mediaFolder, const QString &prefix, const QDateTime &now);

// The last component of a stored or file path ("/" or "\" separated).
QString fileNameOf(const QString &path);

// Whether the file decodes as a picture the way the photo pages decode it: an empty file, text
// under a picture's name, a PDF or a JPEG whose data is broken do not. Reads the whole file.
bool isDecodablePicture(const QString &path);
// "файл «a.jpg» не читается как изображение", or for several "файлы «a.jpg», «b.pdf» не читаются
// как изображения": the files a picture import did not take, by their names.
QString notPicturesText(const QStringList &paths);
// The file-picker filter of the pictures the program can decode, and nothing else.
QString pictureFileFilter();

// JPEG at quality 95; throws AppException when the picture cannot be encoded.
QByteArray encodeJpeg(const QImage &image);
// Moves a file to `to` (replacing it): a rename, else a safe copy and the removal of `from`.
void moveFile(FileSystem &fs, const QString &from, const QString &to);

// A new file name in the folder where camera pictures are written before they are placed: inside
// the data folder, open to the user only (created when missing). The shared temporary folder is
// readable by every user of the machine.
QString newCaptureFile();
// Moves a picture from the capture folder to `to`, readable and writable by the user only.
void placePrivately(FileSystem &fs, const QString &from, const QString &to);

} // namespace tz::photos
