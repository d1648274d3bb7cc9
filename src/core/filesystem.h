#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QFuture>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tz {

// The file operations behind the database swap, so that tests can make them fail. Every
// operation throws AppException on failure. Implementations are used from several threads.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const QString &path) = 0;
    // Copies a file over `to` (replacing it); the data is on disk when it returns. The copy is
    // open to its owner only, whatever the source's permissions.
    virtual void copy(const QString &from, const QString &to) = 0;
    // Moves `from` over `to` in one step, replacing an existing `to`.
    virtual void rename(const QString &from, const QString &to) = 0;
    // Deletes a file; a missing file is no error.
    virtual void remove(const QString &path) = 0;
};

// The real file system of the machine.
std::shared_ptr<FileSystem> realFileSystem();

// Copies `from` to `to` so that `to` is either absent/unchanged or complete: the copy is written
// under a temporary name first (partialCopyPath) and then renamed over `to`.
void copyFileSafely(FileSystem &fs, const QString &from, const QString &to);
// The temporary name of a copy to `target`, beside it: hidden, unique to this copy and ending in
// kPartialCopySuffix, so that nothing that lists the folder (a sync of the media folder) takes a
// copy under way for a file, and two copies to one target never share it.
QString partialCopyPath(const QString &target);
// Whether a copyFileSafely of this process is writing that partial copy now: a sweep of leftovers
// must leave it alone.
bool isPartialCopyInProgress(const QString &partial);

// Runs blocking file work on a pool thread; the future carries its error.
QFuture<void> runFileWork(std::function<void()> work);

// Every folder and file of the practice (the data folder and below, the copies in Downloads) is
// open to its owner only: other accounts on the computer must not read client records,
// photographs or the PIN hash. The permissions are set where a file is created, not left to the
// process umask (a copy would keep its source's).
inline constexpr QFileDevice::Permissions kPrivateFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kPrivateFolderPermissions = kPrivateFilePermissions | QFileDevice::ExeOwner;

// Creates the folder open to its owner only when it is missing (missing parents above it get
// the usual permissions); an existing folder is left as it is. True when the folder exists
// afterwards.
bool ensurePrivateFolder(const QString &path);
// Opens the file like QFile::open; a file it creates, and one that existed, is then open to its
// owner only. False, with the file's error, when either fails.
bool openPrivately(QFileDevice &file, QIODevice::OpenMode mode);
// Writes the bytes so that the file is either complete or absent (a temporary file, then a
// rename), open to its owner only. Throws AppException.
void writePrivateFile(const QString &path, const QByteArray &bytes);
// Takes every permission of group and others from a file or folder (and execution from a file).
// A symbolic link is refused, not followed. Throws AppException.
void restrictToOwner(const QString &path);
// The same for the folder and everything below it, as far as it belongs to this user. Symbolic
// links are neither followed nor changed, so nothing outside the folder is touched. Failures
// are logged, never thrown. Blocks.
void restrictTreeToOwner(const QString &folder);

// The suffix of the temporary name that copyFileSafely writes first.
inline const QString kPartialCopySuffix = QStringLiteral(".part");

} // namespace tz
