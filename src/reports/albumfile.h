#pragma once

#include "reports/pdfjpeg.h"

#include <QByteArray>
#include <QMutex>
#include <QSaveFile>
#include <QString>
#include <memory>

namespace tz::reports {

// The album's file, written while its photographs are still being read: each worker puts its
// photograph into the file as soon as it is ready, so the file is mostly on its way to the disk
// when the document is built, and no photograph waits in memory for the others. Complete or
// absent, open to its owner only: nothing is left behind unless finish() succeeds.
class AlbumFile {
public:
    explicit AlbumFile(QString path);

    // Writes one photograph's image object (pdfjpeg::imageObject). Thread-safe. A failed write is
    // kept and reported by finish().
    pdfjpeg::WrittenImage append(const QByteArray &jpeg, const pdfjpeg::JpegFrame &frame);
    // What is written so far.
    qint64 size();
    // Writes the rest of the document, the photographs' object numbers, and puts the file in
    // place. Throws AppException, also for an earlier failed write.
    void finish(const pdfjpeg::Tail &tail);

private:
    bool open();
    bool write(const QByteArray &bytes);
    void startSync();

    QMutex m_mutex;
    QString m_path;
    QSaveFile m_file;
    bool m_opened = false;
    QString m_error; // the first failure
    qint64 m_size = 0;
    qint64 m_synced = 0;
};

} // namespace tz::reports
