#include "core/filesystem.h"

#include "core/errors.h"
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QMutex>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace tz {

namespace {

std::filesystem::path nativePath(const QString &path) { return std::filesystem::path(path.toStdU16String()); }

class RealFileSystem : public FileSystem {
public:
    bool exists(const QString &path) override { return QFileInfo::exists(path); }

    void copy(const QString &from, const QString &to) override {
        QFile in(from);
        if (!in.open(QIODevice::ReadOnly))
            throw AppException(QStringLiteral("Не удалось открыть файл %1: %2").arg(from, in.errorString()));
        QFile out(to);
        if (!openPrivately(out, QIODevice::WriteOnly | QIODevice::Truncate))
            throw AppException(QStringLiteral("Не удалось создать файл %1: %2").arg(to, out.errorString()));
        QByteArray chunk;
        while (!(chunk = in.read(1 << 20)).isEmpty()) {
            if (out.write(chunk) != chunk.size())
                throw AppException(QStringLiteral("Не удалось записать файл %1: %2").arg(to, out.errorString()));
        }
        if (in.error() != QFileDevice::NoError)
            throw AppException(QStringLiteral("Не удалось прочитать файл %1: %2").arg(from, in.errorString()));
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

#ifdef Q_OS_UNIX

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Group and others lose everything; a file also loses execution, which no data file needs.
mode_t ownerOnly(mode_t mode) { return S_ISDIR(mode) ? (mode & 0700) : (mode & 0600); }

bool isOpenToOthers(mode_t mode) { return (mode & 07777) != ownerOnly(mode); }

void logTreeFailure(const QString &path, int error) {
    logLine(lcDatabase, QStringLiteral("Files: Could not restrict access to %1: %2").arg(path, errnoText(error)));
}

// Depth of folders below the data folder that the walk follows; the program makes two levels.
constexpr int kMaxTreeDepth = 16;

// Restricts the open folder `fd`, then everything in it. Takes over fd.
void restrictOpenFolder(int fd, const QString &path, int depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    // The folder first: once it is closed, nobody else can put a link into it while it is walked.
    if (isOpenToOthers(st.st_mode) && ::fchmod(fd, ownerOnly(st.st_mode)) != 0)
        logTreeFailure(path, errno);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        logTreeFailure(path, errno);
        ::close(fd);
        return;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat cst;
        if (::fstatat(dirFd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0 || cst.st_uid != ::geteuid())
            continue;
        if (S_ISREG(cst.st_mode)) {
            if (isOpenToOthers(cst.st_mode) && ::fchmodat(dirFd, name, ownerOnly(cst.st_mode), 0) != 0)
                logTreeFailure(child, errno);
        } else if (S_ISDIR(cst.st_mode) && depth < kMaxTreeDepth) {
            const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0)
                logTreeFailure(child, errno);
            else
                restrictOpenFolder(childFd, child, depth + 1);
        }
        // Symbolic links, sockets and devices are left alone.
    }
    ::closedir(dir);
}

#endif

} // namespace

bool ensurePrivateFolder(const QString &path) {
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent))
        return false;
#ifdef Q_OS_UNIX
    // Created with its permissions in one step: never open to others, not even for a moment.
    QDir().mkdir(path, kPrivateFolderPermissions);
#else
    QDir().mkdir(path);
#endif
    // Another thread may have created it meanwhile.
    return QFileInfo(path).isDir();
}

bool openPrivately(QFileDevice &file, QIODevice::OpenMode mode) {
#ifdef Q_OS_UNIX
    auto *plain = qobject_cast<QFile *>(&file);
    const bool opened = plain ? plain->open(mode, kPrivateFilePermissions) : file.open(mode);
    // Through the open handle: also a file that existed, and the temporary file of a QSaveFile.
    return opened && file.setPermissions(kPrivateFilePermissions);
#else
    return file.open(mode);
#endif
}

void writePrivateFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!openPrivately(file, QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw AppException(
            QStringLiteral("Не удалось сохранить файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

void restrictToOwner(const QString &path) {
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    auto refuse = [&](const QString &reason) {
        return AppException(
            QStringLiteral("Не удалось закрыть доступ к %1: %2").arg(QDir::toNativeSeparators(path), reason));
    };
    struct stat st;
    if (::fstatat(AT_FDCWD, native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw refuse(errnoText(errno));
    if (S_ISLNK(st.st_mode))
        throw refuse(QStringLiteral("это символическая ссылка"));
    if (isOpenToOthers(st.st_mode) && ::fchmodat(AT_FDCWD, native.constData(), ownerOnly(st.st_mode), 0) != 0)
        throw refuse(errnoText(errno));
#else
    Q_UNUSED(path);
#endif
}

void restrictTreeToOwner(const QString &folder) {
#ifdef Q_OS_UNIX
    // The folder itself may be a link (a data folder moved to another disk); below it none is followed.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            logTreeFailure(folder, errno);
        return;
    }
    restrictOpenFolder(fd, folder, 0);
#else
    Q_UNUSED(folder);
#endif
}

std::shared_ptr<FileSystem> realFileSystem() {
    static const auto fs = std::make_shared<RealFileSystem>();
    return fs;
}

QString partialCopyPath(const QString &target) {
    const QFileInfo t(target);
    return t.dir().filePath(QLatin1Char('.') + t.fileName() + QLatin1Char('.') +
                            QUuid::createUuid().toString(QUuid::Id128) + kPartialCopySuffix);
}

namespace {

QMutex s_copiesMutex;
QSet<QString> s_copiesInProgress;

// Marks a partial copy as being written for as long as it lives.
class CopyInProgress {
public:
    explicit CopyInProgress(QString partial) : m_partial(QFileInfo(partial).absoluteFilePath()) {
        QMutexLocker lock(&s_copiesMutex);
        s_copiesInProgress.insert(m_partial);
    }
    ~CopyInProgress() {
        QMutexLocker lock(&s_copiesMutex);
        s_copiesInProgress.remove(m_partial);
    }

private:
    QString m_partial;
};

} // namespace

bool isPartialCopyInProgress(const QString &partial) {
    QMutexLocker lock(&s_copiesMutex);
    return s_copiesInProgress.contains(QFileInfo(partial).absoluteFilePath());
}

void copyFileSafely(FileSystem &fs, const QString &from, const QString &to) {
    const QString partial = partialCopyPath(to);
    const CopyInProgress marked(partial);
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

} // namespace tz
