/*
 * Lists a folder through POSIX directory calls in two independent passes: one sorts entries into
 * plain files and existing names, asking fstatat where the entry type is not enough, the other
 * judges names by their first bytes.
 */
#include "sync/localfolder.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tz::sync {

LocalFolder readLocalFolder(const QString &folder) {
    LocalFolder out;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return out;
    // Belongs to dir: closedir closes it too, so it gets no close of its own.
    const int fd = ::dirfd(dir);
    while (const dirent *e = ::readdir(dir)) {
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        bool regular = e->d_type == DT_REG;
        bool link = e->d_type == DT_LNK;
        qint64 size = 0;
        // Some file systems report no type, and a plain file needs its size; a known folder costs
        // no stat.
        if (regular || e->d_type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            regular = S_ISREG(st.st_mode);
            link = S_ISLNK(st.st_mode);
            size = st.st_size;
        }
        // A link counts where its target exists, as for QFileInfo::exists.
        struct stat target{};
        // Flags of 0 follow the link; a live one enters present but not files, as regular is false
        // for it.
        if (link && ::fstatat(fd, n, &target, 0) != 0)
            continue;
        const QString name = QFile::decodeName(n);
        out.present.insert(name);
        if (regular)
            out.files.push_back({name, size});
    }
    ::closedir(dir);
    std::sort(out.files.begin(), out.files.end(),
              [](const LocalFile &a, const LocalFile &b) { return a.name < b.name; });
    return out;
}

QStringList hiddenNamesIn(const QString &folder) {
    QStringList out;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return out;
    while (const dirent *e = ::readdir(dir)) {
        const char *n = e->d_name;
        // "..a" passes, since its third byte is not the end.
        if (n[0] == '.' && n[1] != '\0' && !(n[1] == '.' && n[2] == '\0'))
            out << QFile::decodeName(n);
    }
    ::closedir(dir);
    return out;
}

} // namespace tz::sync
