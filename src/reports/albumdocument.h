#pragma once

#include "reports/albumdata.h"

#include <QByteArray>

namespace tz::reports {

// The album as PDF bytes: the cover, then one section per session that has photographs. Touches
// nothing but its argument, so it can run on any thread. Throws AppException on failure.
QByteArray buildAlbumDocument(const PdfAlbumPayload &payload);

} // namespace tz::reports
