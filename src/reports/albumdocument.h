#pragma once

#include "reports/albumdata.h"
#include "reports/pdfjpeg.h"

#include <QByteArray>
#include <QList>

namespace tz::reports {

// The album as PDF bytes: the cover, then one section per session that has photographs. Touches
// nothing but its argument, so it can run on any thread. Throws AppException on failure.
QByteArray buildAlbumDocument(const PdfAlbumPayload &payload);
// The same document in pieces to be written one after another: the photographs keep their own
// buffers instead of being copied into one of the whole album's size.
QList<QByteArray> buildAlbumDocumentPieces(const PdfAlbumPayload &payload);
// The same document for photographs already written into its file (PdfPhotoData::written), whose
// first `written` bytes are there: the rest of the file.
pdfjpeg::Tail buildAlbumDocumentTail(const PdfAlbumPayload &payload, qint64 written);

} // namespace tz::reports
