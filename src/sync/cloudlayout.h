#pragma once

#include <QString>
#include <optional>

namespace tz::sync {

// The cloud copy of the practice, relative to the server address.
inline const QString kCloudFolder = QStringLiteral("/tiderest_zizoz");
inline const QString kCloudMediaFolder = QStringLiteral("/tiderest_zizoz/media");
inline const QString kCloudDatabase = QStringLiteral("/tiderest_zizoz/sand_therapy.db");
inline const QString kCloudManifest = QStringLiteral("/tiderest_zizoz/sync_manifest.json");

// Where a photograph of the local media folder is kept in the cloud.
QString cloudMediaPath(const QString &fileName);

// Why a name from the cloud listing cannot become a file of the local media folder, as a short
// Russian phrase; none when it can. It can when it is a plain file name (not empty, "." or "..",
// no slash, backslash, colon or control character) of at most 255 bytes in UTF-8.
std::optional<QString> cloudNameProblem(const QString &name);

// A media file name that is no photograph of the practice: hidden (a run's or an import's
// temporary file) or one still being written (ending in ".part"). Such files never travel.
bool isTemporaryMediaName(const QString &name);

// A name as a warning line may show it: at most `maxChars` characters, the start and the end
// (where the extension is) kept around an ellipsis.
QString shortenedName(const QString &name, qsizetype maxChars = 60);

} // namespace tz::sync
