/*
 * Translates between file locations and the portable path text kept in rows. Paths are split into
 * components with "." and ".." resolved, and compared component by component; the file system is
 * asked only whether a candidate is an existing file. Joined and absolute candidates must pass the
 * containment test before they are returned, and the fallback is the bare file name in the media
 * folder. The functions without a folder argument fetch the application folder and hand over to
 * the variants that take one. Resolving a path that isn't empty also creates the media folder.
 */
#include "database/mediapaths.h"

#include "core/errors.h"
#include "database/datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <optional>

namespace tz::db {

namespace {

// The file system decides whether letter case matters.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseInsensitive;
constexpr QChar kJoinSeparator = u'\\';
#else
constexpr Qt::CaseSensitivity kPathCase = Qt::CaseSensitive;
constexpr QChar kJoinSeparator = u'/';
#endif

// Backslashes become slashes on each platform, so a Windows path from another computer splits into
// the same components here: "C:\a\b.jpg" gives "C:/a/b.jpg".
QString unified(const QString &path) {
    QString out = path;
    out.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return out;
}

// The third character must be a separator: "C:/a" has a drive root, while "C:a" doesn't. The size
// test comes first because it guards the indexing.
bool startsWithDriveRoot(const QString &p) {
    return p.size() >= 3 && p.at(0).isLetter() && p.at(0).unicode() < 128 && p.at(1) == QLatin1Char(':') &&
           (p.at(2) == QLatin1Char('/') || p.at(2) == QLatin1Char('\\'));
}

bool startsWithSeparator(const QString &p) {
    return p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\'));
}

// Judged by the text rather than by the platform, so "C:\a.jpg" counts as absolute on systems
// without drive letters too.
bool isAbsolute(const QString &p) { return startsWithSeparator(p) || startsWithDriveRoot(p); }

// A path split into its root and components, "." and ".." resolved.
struct PathParts {
    QString root;     // "", "/", "//" (a network share) or "X:/"
    QStringList comps;
    bool escapes = false; // a ".." went above the root or the start

    // For example, "c:\data\x\..\media\.\a.jpg" becomes root "C:/" with the components data, media
    // and a.jpg.
    static PathParts of(const QString &path) {
        const QString p = unified(path);
        PathParts out;
        qsizetype start = 0;
        // The double slash is tested before the single one, which would otherwise match it and
        // turn a network share into a local root.
        if (p.startsWith(QLatin1String("//"))) {
            out.root = QStringLiteral("//");
            start = 2;
        } else if (p.startsWith(QLatin1Char('/'))) {
            out.root = QStringLiteral("/");
            start = 1;
        } else if (startsWithDriveRoot(p)) {
            out.root = p.left(3).toUpper();
            start = 3;
        }
        // Empty parts are dropped, so "a//b/" and "a/b" give the same components.
        const QStringList parts = p.mid(start).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString &c : parts) {
            if (c == QLatin1String("."))
                continue;
            if (c == QLatin1String("..")) {
                // The flag stays set whatever follows: "../a" keeps the component "a", but
                // within() still refuses it.
                if (out.comps.isEmpty())
                    out.escapes = true;
                else
                    out.comps.removeLast();
                continue;
            }
            out.comps.append(c);
        }
        return out;
    }

    QString text() const { return root + comps.join(QLatin1Char('/')); }

    // True when this path is folder itself (unless strictlyBelow) or lies below it. A network
    // share or a relative path is never within.
    bool within(const PathParts &folder, bool strictlyBelow) const {
        if (escapes || folder.escapes || root.isEmpty() || root == QLatin1String("//") ||
            root.compare(folder.root, kPathCase) != 0)
            return false;
        // This also guards the loop below, which indexes comps by the folder's length.
        if (comps.size() < folder.comps.size() + (strictlyBelow ? 1 : 0))
            return false;
        for (qsizetype i = 0; i < folder.comps.size(); ++i) {
            if (comps.at(i).compare(folder.comps.at(i), kPathCase) != 0)
                return false;
        }
        return true;
    }
};

QString join(const QString &folder, const QString &part) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(kJoinSeparator))
        return folder + part;
    return folder + kJoinSeparator + part;
}

// The last component, trailing separators ignored.
QString fileNameOf(const QString &path) {
    const QStringList parts = unified(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

bool usableFileName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

bool isExistingFile(const QString &path) { return QFileInfo(path).isFile(); }

// A path inside the data folder, in the form that was checked; none when it leads outside.
std::optional<QString> insideForm(const QString &dataFolder, const QString &candidate) {
    // The text is rebuilt from the resolved components, so what gets opened is what was compared.
    // With the data folder "/d", "/d/x/../a.jpg" gives "/d/a.jpg", while "/d/../a.jpg" has one
    // component, fewer than the two needed, and gives none.
    const PathParts parts = PathParts::of(candidate);
    if (!parts.within(PathParts::of(dataFolder), true))
        return std::nullopt;
    return QDir::toNativeSeparators(parts.text());
}

// The media folder joined with the stored path's file name (the media folder itself when the
// name is unusable, which names no photograph either).
QString mediaFileFor(const QString &mediaFolder, const QString &storedPath) {
    // Folders in the stored path are dropped: "C:\old\media\a.jpg" becomes "a.jpg" in this
    // computer's media folder.
    const QString name = fileNameOf(storedPath);
    return usableFileName(name) ? join(mediaFolder, name) : mediaFolder;
}

// The data folder joined with a relative part, or the media fallback when that leads outside.
QString joinedInside(const QString &dataFolder, const QString &mediaFolder, const QString &part,
                     const QString &storedPath) {
    if (const auto inside = insideForm(dataFolder, join(dataFolder, unified(part))))
        return *inside;
    return mediaFileFor(mediaFolder, storedPath);
}

QString mediaFolderOf(const QString &dataFolder) {
    const QString media = join(dataFolder, QStringLiteral("media"));
    if (!ensurePrivateFolder(media))
        throw AppException(QStringLiteral("Не удалось создать папку ") + media);
    return media;
}

} // namespace

bool liesInside(const QString &path, const QString &folder) {
    return PathParts::of(path).within(PathParts::of(folder), true);
}

QString getMediaDirectory() { return mediaFolderOf(db::getAppDirectory()); }

QString toStoredImagePath(const QString &filePath) { return toStoredImagePathIn(db::getAppDirectory(), filePath); }

QString resolveImagePath(const QString &storedPath) {
    // Returning here keeps an empty path from looking up the application folder.
    if (storedPath.isEmpty())
        return storedPath;
    return resolveImagePathIn(db::getAppDirectory(), storedPath);
}

QString toStoredImagePathIn(const QString &dataFolder, const QString &filePath) {
    const PathParts file = PathParts::of(filePath);
    const PathParts folder = PathParts::of(dataFolder);
    // With the folder "/d", "/d/media/a.jpg" loses its first component and becomes "media/a.jpg".
    // The data folder itself is accepted too and gives an empty string.
    if (file.within(folder, false))
        return file.comps.mid(folder.comps.size()).join(QLatin1Char('/'));
    const QString converted = unified(filePath);
    const qsizetype media = converted.lastIndexOf(QLatin1String("/media/"));
    // Adding one skips the leading slash: "/x/media/old/media/a.jpg" becomes "media/a.jpg".
    if (media >= 0)
        return converted.mid(media + 1);
    return filePath;
}

QString resolveImagePathIn(const QString &dataFolder, const QString &storedPath) {
    if (storedPath.isEmpty())
        return storedPath;
    const QString mediaFolder = mediaFolderOf(dataFolder);

    // An absolute path is taken as it stands only when it names an existing file inside the data
    // folder; otherwise the search goes on by file name.
    if (isAbsolute(storedPath)) {
        if (const auto inside = insideForm(dataFolder, storedPath); inside && isExistingFile(*inside))
            return *inside;
    }
    const QString mediaFile = mediaFileFor(mediaFolder, storedPath);
    // A result equal to the media folder means that the stored path had no usable file name, so it
    // is ruled out before the file test.
    if (storedPath.contains(QLatin1String("media")) && mediaFile != mediaFolder && isExistingFile(mediaFile))
        return mediaFile;
    // The same lookup for paths that don't mention "media" but look as if they came from another
    // system: absolute, or holding a backslash or a colon.
    if ((isAbsolute(storedPath) || storedPath.contains(QLatin1Char('\\')) || storedPath.contains(QLatin1Char(':'))) &&
        mediaFile != mediaFolder && isExistingFile(mediaFile))
        return mediaFile;

    // No lookup found a file, so from here on the result is a path that may not exist. A
    // drive-rooted path can't be joined to the data folder and falls back to the media folder.
    if (!startsWithSeparator(storedPath)) {
        if (startsWithDriveRoot(storedPath))
            return mediaFile;
        return joinedInside(dataFolder, mediaFolder, storedPath, storedPath);
    }
    // One leading separator is read as the data folder's root, so "/x/a.jpg" becomes "x/a.jpg"
    // below it. A second separator marks a network share, which gets the media fallback.
    const QString rest = storedPath.mid(1);
    if (startsWithSeparator(rest))
        return mediaFile;
    return joinedInside(dataFolder, mediaFolder, rest, storedPath);
}

} // namespace tz::db
