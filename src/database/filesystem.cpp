/*
 * Gives file operations one interface with two implementations: one works on the disk and turns
 * failures into AppException, the other logs calls, throws on demand and otherwise forwards to an
 * inner file system. copyFileSafely works over either, writing under a partial name and renaming
 * last. runFileWork runs such work on the global thread pool and reports its end or exception
 * through a future. The log and the failure rules share one mutex, which is released before the
 * inner call starts.
 */
#include "filesystem.h"

#include "errors.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace tz::db {

namespace {

// Passing UTF-16 keeps non-ASCII names intact whatever the narrow encoding is.
std::filesystem::path nativePath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

class RealFileSystem : public FileSystem {
public:
    bool exists(const QString &path) override { return QFileInfo::exists(path); }

    // Overwrites the target in place, so a failure midway leaves it truncated or half written.
    // copyFileSafely therefore points this at a partial name.
    void copy(const QString &from, const QString &to) override {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(from, in.errorString()));
        QFile out(to);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppException(QStringLiteral("Не удалось создать файл %1: %2").arg(to, out.errorString()));
        QByteArray chunk;
        // Pieces of 1 << 20 = 1048576 bytes keep memory use flat: a file of 2.5 MiB takes three
        // writes, then an empty read ends the loop.
        while (!(chunk = in.read(1 << 20)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                throw AppException(QStringLiteral("Не удалось записать файл %1: %2").arg(to, out.errorString()));
        }
        // An empty read means either the end of the file or a failed read. Without this check a
        // cut-off copy would pass as complete.
        if (in.error() != QFileDevice::NoError)
            throw AppException(QStringLiteral("Не удалось прочитать файл %1: %2").arg(from, in.errorString()));
        // The order matters: flush hands QFile's own buffer to the system, and the sync can only
        // push out what the system already holds.
        if (!out.flush() || !syncToDisk(out))
            throw AppException(QStringLiteral("Не удалось записать файл %1: %2").arg(to, out.errorString()));
    }

    void rename(const QString &from, const QString &to) override {
        // rename(2) / MoveFileEx replace the target in one step: no moment without a file.
        std::error_code ec;
        std::filesystem::rename(nativePath(from), nativePath(to), ec);
        if (ec)
            throw AppException(QStringLiteral("Не удалось переименовать файл %1 в %2: %3")
                                   .arg(from, to, QString::fromStdString(ec.message())));
    }

    // A path that does not exist is no error here: std::filesystem::remove then returns false and
    // leaves ec clear.
    void remove(const QString &path) override {
        std::error_code ec;
        std::filesystem::remove(nativePath(path), ec);
        if (ec)
            throw AppException(
                QStringLiteral("Не удалось удалить файл %1: %2").arg(path, QString::fromStdString(ec.message())));
    }

private:
    static bool syncToDisk(QFile &f) {
#ifdef Q_OS_UNIX
        return ::fsync(f.handle()) == 0;
#elif defined(Q_OS_WIN)
        return ::_commit(f.handle()) == 0;
#else
        Q_UNUSED(f);
        return true;
#endif
    }
};

const char *opName(FaultyFileSystem::Op op) {
    switch (op) {
    case FaultyFileSystem::Op::Exists:
        return "exists";
    case FaultyFileSystem::Op::Copy:
        return "copy";
    case FaultyFileSystem::Op::Rename:
        return "rename";
    case FaultyFileSystem::Op::Remove:
        return "remove";
    }
    return "?";
}

} // namespace

std::shared_ptr<FileSystem> realFileSystem() {
    static const auto fs = std::make_shared<RealFileSystem>();
    return fs;
}

// The target keeps its old content until the rename, which runs only after copy has returned
// without throwing.
void copyFileSafely(FileSystem &fs, const QString &from, const QString &to) {
    const QString partial = to + kPartialCopySuffix;
    try {
        fs.copy(from, partial);
        fs.rename(partial, to);
    } catch (...) {
        try {
            fs.remove(partial);
        } catch (...) {
            // The first failure is the one to report; a leftover partial copy is never used.
        }
        throw;
    }
}

// QPromise can only be moved, so a shared pointer lets the copyable lambda hold it. An exception
// from work is stored and rethrown to whoever waits on the future; finish runs on both paths, as
// waiters would otherwise block forever.
QFuture<void> runFileWork(std::function<void()> work) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<FileSystem> inner) : m_inner(std::move(inner)) {}

void FaultyFileSystem::failNext(Op op, int times, const QString &pathSuffix) {
    QMutexLocker lock(&m_mutex);
    m_rules.append(Rule{op, pathSuffix, times});
}

QStringList FaultyFileSystem::calls() const {
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// Counts failed calls too, since enter logs before it throws. "copy a.db -> b.db" splits into two
// paths, and the break counts the call once even if both match.
int FaultyFileSystem::callCount(Op op, const QString &pathSuffix) const {
    QMutexLocker lock(&m_mutex);
    const QString prefix = QLatin1String(opName(op)) + QLatin1Char(' ');
    int n = 0;
    for (const QString &c : m_calls) {
        if (!c.startsWith(prefix))
            continue;
        const QStringList paths = c.mid(prefix.size()).split(QStringLiteral(" -> "));
        for (const QString &p : paths) {
            if (p.endsWith(pathSuffix)) {
                ++n;
                break;
            }
        }
    }
    return n;
}

void FaultyFileSystem::enter(Op op, const QString &a, const QString &b) {
    QMutexLocker lock(&m_mutex);
    m_calls.append(QLatin1String(opName(op)) + QLatin1Char(' ') + a + (b.isEmpty() ? QString() : " -> " + b));
    for (Rule &r : m_rules) {
        if (r.op != op || r.left <= 0)
            continue;
        // An empty suffix matches every path; otherwise either the source or the target may match.
        if (!r.suffix.isEmpty() && !a.endsWith(r.suffix) && !(!b.isEmpty() && b.endsWith(r.suffix)))
            continue;
        // The first matching rule is used up by one and ends the call, so later rules keep their
        // counts. With times = 2, two matching calls throw and the third goes past this rule.
        --r.left;
        ++r.failed;
        throw AppException(QStringLiteral("Injected %1 failure %2: %3")
                               .arg(QLatin1String(opName(op)))
                               .arg(r.failed)
                               .arg(b.isEmpty() ? a : b));
    }
}

bool FaultyFileSystem::exists(const QString &path) {
    enter(Op::Exists, path);
    return m_inner->exists(path);
}

void FaultyFileSystem::copy(const QString &from, const QString &to) {
    enter(Op::Copy, from, to);
    m_inner->copy(from, to);
}

void FaultyFileSystem::rename(const QString &from, const QString &to) {
    enter(Op::Rename, from, to);
    m_inner->rename(from, to);
}

void FaultyFileSystem::remove(const QString &path) {
    enter(Op::Remove, path);
    m_inner->remove(path);
}

} // namespace tz::db
