/*
 * Gives tests a home folder of their own, a copy of the log and a measure of how long a thread is
 * held. The log lines sit in one list for the whole process, guarded by a mutex, because Qt's
 * message handler is a plain function that can be called from any thread.
 */
#include "testsupport.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <ctime>
#include <sys/stat.h>

namespace tz::test {

namespace {
QMutex g_logMutex;
QStringList g_lines;
} // namespace

TempHome::TempHome() {
    // Read before the next line overwrites it; the destructor puts this value back.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (m_dir.path() + QStringLiteral("/Documents")).toUtf8());
    qputenv("XDG_DOWNLOAD_DIR", (m_dir.path() + QStringLiteral("/Downloads")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QDir(m_dir.path()).mkpath(QStringLiteral("Documents"));
}

TempHome::~TempHome() { qputenv("HOME", m_oldHome); }

QString TempHome::documents() const {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

LogCapture::LogCapture() {
    // Lines left by an earlier capture go before the handler can add new ones.
    clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &msg) {
    QMutexLocker lock(&g_logMutex);
    g_lines.append(msg);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&g_logMutex);
    return g_lines;
}

bool LogCapture::anyStartsWith(const QString &prefix) const {
    // lines() hands over a copy, so the mutex is not held while searching.
    for (const QString &l : lines())
        if (l.startsWith(prefix))
            return true;
    return false;
}

void LogCapture::clear() {
    QMutexLocker lock(&g_logMutex);
    g_lines.clear();
}

QString exceptionText(const std::exception &e) { return tz::errorText(e); }

QString permissionBits(const QString &path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("none");
    // The mask drops the file type: octal mode 0100644 becomes 0644, printed in base 8 as 644
    // after the leading 0.
    return QStringLiteral("0") + QString::number(st.st_mode & 07777, 8);
}

void useUsualUmask() { ::umask(022); }

namespace {

qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

ThreadHoldMeter::ThreadHoldMeter() : m_last(threadCpuMs()) {
    m_tick.setInterval(5);
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
        const qint64 now = threadCpuMs();
        // A tick cannot run while the thread is busy, so 80 ms of work between two ticks shows as
        // a gap of at least about 80.
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    });
    m_tick.start();
}

} // namespace tz::test
