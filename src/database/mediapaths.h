#pragma once

#include <QString>

namespace tz::db {

// Photographs and voice notes are stored in rows by their path relative to the data folder
// ("media/snapshot_1718000000000.jpg"), so that the rows stay valid on every computer that
// shares the database and after the data folder moves. Rows from older versions or from other
// computers may hold absolute paths, Windows ones among them.
//
// Stored paths come from outside (a synced database): resolving one never yields a path outside
// the data folder. Both "\" and "/" separate components of a stored path.

// The "media" folder of the data folder, created with its parents when missing. Throws
// AppException when it cannot be created.
QString getMediaDirectory();

// The stored form of a file's path: relative to the data folder with "/" separators when the
// file lies inside it; from the last "/media/" on when it lies under another folder named
// "media"; otherwise the path unchanged.
QString toStoredImagePath(const QString &filePath);

// The file to open for a stored path: always inside the data folder (or empty for an empty
// stored path). The file need not exist; callers show their own placeholder when opening fails.
QString resolveImagePath(const QString &storedPath);

// The same against a given data folder (callers that hold it already, and tests).
QString toStoredImagePathIn(const QString &dataFolder, const QString &filePath);
QString resolveImagePathIn(const QString &dataFolder, const QString &storedPath);

// True when path, with "." and ".." resolved, names something below folder (compared component
// by component, so "TiderestZizoz2" is not inside "TiderestZizoz").
bool liesInside(const QString &path, const QString &folder);

} // namespace tz::db
