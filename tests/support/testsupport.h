#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tz::test {

// A temporary HOME (and XDG folders) with QStandardPaths in test mode, for the life of the object.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return m_dir.path(); }
    QString documents() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
};

// How long the calling thread (the window's) was held at a time while the meter lives and the
// event loop runs: the longest stretch of its own processor time between two ticks of a 5 ms
// timer. Time spent waiting for a processor on a busy machine is not counted.
class ThreadHoldMeter {
public:
    ThreadHoldMeter();
    qint64 longestMs() const { return m_longest; }

private:
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The longest the window's thread may be held at a time by work the program keeps off it. Under
// AddressSanitizer every thread stalls now and then while another allocates a lot (its allocator
// recycles freed memory, the kernel's lock on the memory map is taken, fresh pages fault in): up
// to about 150 ms on an idle machine and 300 ms on one busy with other builds. A listing parsed on
// the window's thread, the fault this guards against, holds it far longer.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZ_UNDER_ASAN 1
#endif
#endif
#if defined(TZ_UNDER_ASAN) || defined(__SANITIZE_ADDRESS__)
inline constexpr qint64 kLongestHoldMs = 600;
#else
inline constexpr qint64 kLongestHoldMs = 50;
#endif

// Whether a write made with the clock at `clockTime` got this stamp: that time, or a few
// milliseconds after it when the database already held a stamp that late (stamps never run
// backwards). Both in the stored form.
inline bool stampedAt(const QString &stamp, const QString &clockTime) {
    const QDateTime made = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    const qint64 after = QDateTime::fromString(clockTime, Qt::ISODateWithMs).msecsTo(made);
    return made.isValid() && after >= 0 && after < 1000;
}

// Collects the lines of the debug log while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }
    bool anyStartsWith(const QString &prefix) const;
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg);
    QtMessageHandler m_previous;
};

// Runs the event loop until the future finishes, then returns its result (rethrowing its error).
template <class T>
T await(QFuture<T> f, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!f.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (t.elapsed() > timeoutMs)
            qFatal("future did not finish in time");
    }
    if constexpr (std::is_void_v<T>)
        f.waitForFinished();
    else
        return f.result();
}

// Runs the event loop until pred() holds; false on timeout.
template <class P>
bool waitUntil(P pred, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (t.elapsed() > timeoutMs)
            return false;
    }
    return true;
}

QString exceptionText(const std::exception &e);

// The permission bits of a file or folder (0644, 0700, ...), as octal text so that a failed
// comparison reads well; a symbolic link is not followed. "none" when nothing is at the path.
QString permissionBits(const QString &path);
// Sets the process umask most desktops use (022), so that a file left to it shows as 0644.
void useUsualUmask();

// The text of the exception a call throws, or an empty text when it throws none.
template <class F>
QString thrownText(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return exceptionText(e);
    }
    return {};
}

} // namespace tz::test
