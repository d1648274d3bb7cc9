/*
 * Stands in for the voice recorder and player, each driven by a Script shared with the test, which
 * can therefore still read it once the object is gone. A recording's path is kept from start to
 * stop, and the file is written only in stop, after the optional wait at the gate.
 */
#include "memoryvoicemedia.h"

#include "core/errors.h"
#include "core/filesystem.h"

#include <QFile>

namespace tz::test {

MemoryVoiceRecorder::~MemoryVoiceRecorder() {
    // A stop still waiting ends as if nothing was recorded.
    m_script->stopGate.complete(false);
}

QCoro::Task<bool> MemoryVoiceRecorder::hasPermission() { co_return m_script->permitted; }

QCoro::Task<void> MemoryVoiceRecorder::start(QString filePath, sessions::VoiceRecordingSettings) {
    if (!m_script->startError.isEmpty())
        throw Error(m_script->startError);
    m_script->started.append(filePath);
    m_path = filePath;
    co_return;
}

QCoro::Task<std::optional<QString>> MemoryVoiceRecorder::stop() {
    // Only locals after the wait: the recorder may be gone by then.
    const std::shared_ptr<Script> script = m_script;
    // Taking the path out makes a second stop without a new start answer nullopt and write
    // nothing.
    const QString path = std::exchange(m_path, QString());
    ++script->stops;
    if (script->holdStop) {
        const OneShot<bool> gate = script->stopGate;
        const bool released = co_await gate;
        if (!released)
            co_return std::nullopt;
    }
    if (path.isEmpty() || script->stopWithoutFile)
        co_return std::nullopt;
    QFile file(path);
    if (!openPrivately(file, QIODevice::WriteOnly))
        co_return std::nullopt;
    file.write(QByteArrayLiteral("memory voice note"));
    co_return path;
}

void MemoryVoiceRecorder::releaseStop(Script &script) {
    script.stopGate.complete(true);
    // The completed gate would let the next held stop through at once, so it is replaced with a
    // fresh one.
    script.stopGate = OneShot<bool>();
}

MemoryVoicePlayer::MemoryVoicePlayer(std::shared_ptr<Script> script) : m_script(std::move(script)) {
    m_script->alive = this;
}

MemoryVoicePlayer::~MemoryVoicePlayer() {
    // A newer player on the same script may have taken this place already.
    if (m_script->alive == this)
        m_script->alive = nullptr;
}

void MemoryVoicePlayer::play(const QString &filePath) { m_script->played.append(filePath); }

void MemoryVoicePlayer::pause() { ++m_script->pauses; }

} // namespace tz::test
