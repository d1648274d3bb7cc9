#pragma once

#include "core/clock.h"
#include "database/records.h"
#include "reports/albumdata.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace tz::reports {

class AlbumFile;

// The photographs picked for an album, session by session.
using AlbumSelection = QList<std::pair<db::Session, QList<db::ImageItem>>>;

// A written album.
struct GeneratedAlbum {
    QString path;
    int leftOut = 0; // picked photographs whose files were missing or unreadable
};

// Writes PDF albums of a client's sessions. Holds nothing but its clock (the album's file name):
// make one for each export.
class PdfAlbumService {
public:
    explicit PdfAlbumService(NowSource now = systemNow) : m_now(std::move(now)) {}

    // Builds the album on a background worker and writes it into the Downloads folder (the data
    // folder when there is none). Failures are logged ("PDF ERROR: ") and passed on.
    QCoro::Task<GeneratedAlbum> generateAlbum(bool supervision, db::Client client, db::TherapistProfileData profile,
                                              AlbumSelection photos) const;

    // The picked photographs of one session, read from the media folder and scaled for print;
    // none when the session has no photographs in the selection. Missing files are skipped,
    // unreadable ones skipped with a log line.
    QCoro::Task<std::optional<PdfSessionData>> loadSessionPhotosForPdf(db::Session session, AlbumSelection photos,
                                                                       QString mediaFolder) const;

    // "Tiderest_Album_" + ("Client_<id>" or the name made safe for a file name) + "_<ms>.pdf".
    static QString albumFileName(bool supervision, const db::Client &client, qint64 msecsSinceEpoch);
    // The folder albums are written to: the user's Downloads folder when it exists, else the data
    // folder.
    static QString albumFolder();

    // The bundled font files.
    static inline const QString kRegularFontPath = QStringLiteral(":/assets/fonts/NotoSans-Regular.ttf");
    static inline const QString kBoldFontPath = QStringLiteral(":/assets/fonts/NotoSans-Bold.ttf");

private:
    // As loadSessionPhotosForPdf; with a file, each photograph is written into it as soon as it is
    // ready and its PdfPhotoData holds where it is instead of its bytes.
    QCoro::Task<std::optional<PdfSessionData>> loadSessionPhotos(db::Session session, AlbumSelection photos,
                                                                 QString mediaFolder,
                                                                 std::shared_ptr<AlbumFile> file) const;

    NowSource m_now;
};

} // namespace tz::reports
