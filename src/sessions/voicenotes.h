#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace tz::sessions {

inline const QString kVoiceNotesFolderName = QStringLiteral("voice_notes");

// The folder of the recordings inside the data folder, created with its parents when missing.
// Throws tz::Error when it cannot be created.
QString voiceNotesFolder();
// "session_<id>_<ms>.m4a".
QString voiceNoteFileName(qint64 sessionId, qint64 msSinceEpoch);

// The file to open for a voice note path as rows store it (relative to the data folder, or a full
// path), only when it lies inside the data folder's voice_notes folder (component by component,
// "." and ".." resolved); none otherwise. A stored path can arrive from another computer (sync,
// import), so it must never lead to another file that would be played or uploaded.
std::optional<QString> resolveVoiceNotePath(const QString &storedPath);
std::optional<QString> resolveVoiceNotePathIn(const QString &dataFolder, const QString &storedPath);

// Removes the recording a voice note path names, only when it lies inside voice_notes (as
// resolveVoiceNotePath decides); a missing file is no error. False when a file stays.
bool removeVoiceNoteFile(const QString &storedPath);

// The notes with the transcript appended under a line naming the moment of the move.
QString notesWithTranscript(const QString &notes, const QString &transcript, const QDateTime &at);

} // namespace tz::sessions
