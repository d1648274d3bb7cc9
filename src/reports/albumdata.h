#pragma once

#include "reports/pdfjpeg.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tz::reports {

// Plain data only: the document is built from these on a background worker that shares nothing
// with the rest of the program.

struct PdfPhotoData {
    // The photograph as it is printed: an encoded image already scaled to its printed size.
    QByteArray imageBytes;
    QString time; // "HH:mm" or "--:--"
    std::optional<QString> comment;
    qint64 quarterTurns = 0;
    // Set when the photograph is already in the album's file (AlbumFile); imageBytes is empty then.
    std::optional<pdfjpeg::WrittenImage> written;
};

struct PdfSessionData {
    QString date; // the session date without its time part
    std::optional<QString> therapyNotes;
    QList<PdfPhotoData> photos;
};

struct PdfAlbumPayload {
    QString therapistName;
    QString specialization;
    QString clientName;
    qint64 clientId = 0;
    bool supervision = false;
    QList<PdfSessionData> sessions;
    QByteArray regularFont; // TrueType
    QByteArray boldFont;    // TrueType
};

} // namespace tz::reports
