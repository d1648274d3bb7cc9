#pragma once

#include "sessions/voicedevices.h"

class QMediaRecorder;

namespace tz::sessions {

// Gives the recorder the voice note's format (MPEG-4 audio with AAC, constant bit rate) and file.
void configureVoiceRecorder(QMediaRecorder &recorder, const QString &filePath, const VoiceRecordingSettings &settings);

} // namespace tz::sessions
