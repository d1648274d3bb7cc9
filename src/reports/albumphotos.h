#pragma once

#include "reports/pdfjpeg.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace tz::reports {

// The caption time of a photograph: the five characters after the first "T" of its createdAt,
// "--:--" when there is no "T" (or less than a time after it).
QString photoTimeOf(const QString &createdAt);
// A session date without its time part.
QString sessionDayOf(const QString &sessionDate);
// The last component of a stored path, after the last slash or backslash.
QString storedFileName(const QString &storedPath);

// Decodes a photograph and scales it to its printed size in the album, encoded as JPEG. Throws
// AppException when the bytes are no readable image. Blocking: run it on a worker.
QByteArray preparePhotoForPrint(const QByteArray &fileBytes, qint64 quarterTurns);
// The JPEG the album embeds for a picture (transparent parts as paper). Throws AppException.
QByteArray encodePrintJpeg(const QImage &image);

// The photograph as the album embeds it: its own bytes when they are a JPEG every reader can
// show, else decoded and encoded once more; none when they are no image.
std::optional<pdfjpeg::Replacement> embeddablePhoto(const QByteArray &bytes);

// One photograph file read for the album.
struct PrintPhoto {
    enum class State {
        Missing, // no such file
        Failed,  // unreadable, or no image
        Ready,
    };
    State state = State::Missing;
    QByteArray bytes; // Ready: what preparePhotoForPrint made of the file
    QString error;    // Failed: the error's text
};

// Reads and prepares one photograph file. Blocking: run it on a worker.
PrintPhoto readPhotoForPrint(const QString &path, qint64 quarterTurns);

} // namespace tz::reports
