#include "reports/albumfile.h"

#include "core/errors.h"
#include "core/filesystem.h"

#include <QDir>
#include <QMutexLocker>
#include <utility>
#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace tz::reports {

namespace {

// How much of the album is written before the disk is asked to start on it.
constexpr qint64 kSyncStep = 8 << 20;

} // namespace

AlbumFile::AlbumFile(QString path) : m_path(std::move(path)), m_file(m_path) {}

bool AlbumFile::open() {
    if (!m_opened) {
        m_opened = true;
        if (!openPrivately(m_file, QIODevice::WriteOnly))
            m_error = m_file.errorString();
        else
            write(pdfjpeg::fileHeader());
    }
    return m_error.isEmpty();
}

bool AlbumFile::write(const QByteArray &bytes) {
    if (!m_error.isEmpty())
        return false;
    if (m_file.write(bytes) != bytes.size()) {
        m_error = m_file.errorString();
        return false;
    }
    m_size += bytes.size();
    return true;
}

void AlbumFile::startSync() {
#ifdef Q_OS_LINUX
    // The disk starts on what is written while the rest is still being read, so the sync of the
    // commit waits only for the last pieces (some hundred megabytes in all).
    if (m_error.isEmpty() && m_size - m_synced >= kSyncStep && m_file.flush()) {
        ::sync_file_range(m_file.handle(), m_synced, m_size - m_synced, SYNC_FILE_RANGE_WRITE);
        m_synced = m_size;
    }
#endif
}

pdfjpeg::WrittenImage AlbumFile::append(const QByteArray &jpeg, const pdfjpeg::JpegFrame &frame) {
    QMutexLocker lock(&m_mutex);
    pdfjpeg::WrittenImage out{0, frame};
    if (!open())
        return out;
    out.numberAt = m_size;
    for (const QByteArray &piece : pdfjpeg::imageObject(jpeg, frame))
        write(piece);
    startSync();
    return out;
}

qint64 AlbumFile::size() {
    QMutexLocker lock(&m_mutex);
    open();
    return m_size;
}

void AlbumFile::finish(const pdfjpeg::Tail &tail) {
    QMutexLocker lock(&m_mutex);
    if (open())
        for (const QByteArray &piece : tail.pieces) {
            if (!write(piece))
                break;
            startSync();
        }
    for (const auto &[at, number] : tail.numbers)
        if (m_error.isEmpty() && (!m_file.seek(at) || m_file.write(number) != number.size()))
            m_error = m_file.errorString();
    if (m_error.isEmpty() && !m_file.commit())
        m_error = m_file.errorString();
    if (!m_error.isEmpty())
        throw AppException(
            QStringLiteral("Не удалось сохранить файл %1: %2").arg(QDir::toNativeSeparators(m_path), m_error));
}

} // namespace tz::reports
