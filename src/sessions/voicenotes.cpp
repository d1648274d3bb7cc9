/*
 * Turns stored voice note paths into files that may be opened or deleted, and builds the file
 * names and note text that go with a recording. Lookup and removal both pass through
 * resolveVoiceNotePathIn, which first unifies the slashes, then anchors a relative path to the
 * data folder, then checks containment. A path that fails the check yields no file at all.
 */
#include "sessions/voicenotes.h"

#include "core/errors.h"
#include "database/datafolder.h"
#include "database/mediapaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tz::sessions {

namespace {

// Expects forward slashes: "/a" and "C:/a" count as absolute, while "C:a" is taken as relative.
bool isAbsoluteStored(const QString &p) {
    return p.startsWith(QLatin1Char('/')) ||
           (p.size() >= 3 && p.at(0).isLetter() && p.at(1) == QLatin1Char(':') && p.at(2) == QLatin1Char('/'));
}

} // namespace

QString voiceNotesFolder() {
    const QString folder = QDir(db::getAppDirectory()).filePath(kVoiceNotesFolderName);
    if (!ensurePrivateFolder(folder))
        throw Error(QStringLiteral("не удалось создать папку ") + QDir::toNativeSeparators(folder));
    return folder;
}

QString voiceNoteFileName(qint64 sessionId, qint64 msSinceEpoch) {
    return QStringLiteral("session_%1_%2.m4a").arg(sessionId).arg(msSinceEpoch);
}

std::optional<QString> resolveVoiceNotePath(const QString &storedPath) {
    return resolveVoiceNotePathIn(db::getAppDirectory(), storedPath);
}

std::optional<QString> resolveVoiceNotePathIn(const QString &dataFolder, const QString &storedPath) {
    QString path = storedPath.trimmed();
    if (path.isEmpty())
        return std::nullopt;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString folder = dataFolder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString candidate = isAbsoluteStored(path) ? path : folder + QLatin1Char('/') + path;
    // Full paths go through the same check, so an absolute path passes only inside voice_notes.
    if (!db::liesInside(candidate, folder + QLatin1Char('/') + kVoiceNotesFolderName))
        return std::nullopt;
    return QDir::toNativeSeparators(QDir::cleanPath(candidate));
}

bool removeVoiceNoteFile(const QString &storedPath) {
    const std::optional<QString> file = resolveVoiceNotePath(storedPath);
    if (!file)
        return false;
    // The existence test comes first, so remove runs only on a file that is there and its failure
    // gives false.
    return !QFileInfo::exists(*file) || QFile::remove(*file);
}

QString notesWithTranscript(const QString &notes, const QString &transcript, const QDateTime &at) {
    return notes + QStringLiteral("\n\n--- Расшифровка аудио (") + at.toString(QStringLiteral("dd.MM.yyyy")) +
           QStringLiteral(", ") + at.toString(QStringLiteral("HH:mm")) + QStringLiteral(") ---\n") + transcript;
}

} // namespace tz::sessions
