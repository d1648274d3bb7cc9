/*
 * Finds functions in shared libraries that are loaded on first request. moduleFunction looks in a
 * cache guarded by a mutex and on a miss calls loadModule, which tries the candidate folders in
 * order. A failed load is cached as well, so it is not tried again; the caller gets null.
 */
#include "core/modules.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>

namespace tz {

namespace {

QStringList moduleFolders() {
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList folders{QDir::cleanPath(programDir + QStringLiteral("/../lib/tiderest-zizoz/modules"))};
#ifdef TZ_BUILD_TREE
    // Only a program built in this tree and still inside it looks there; an installed one never does.
    const QString tree = QDir::cleanPath(QStringLiteral(TZ_BUILD_TREE));
    // The added slash keeps sibling folders out: for the tree "/a/b", "/a/bc/bin" does not match.
    if (programDir.startsWith(tree + u'/'))
        folders.append(tree + QStringLiteral("/src/lib/tiderest-zizoz/modules"));
#endif
    return folders;
}

QLibrary *loadModule(const QString &name) {
    QString reasons;
    for (const QString &folder : moduleFolders()) {
        const QString path = folder + QStringLiteral("/lib") + name + QStringLiteral(".so");
        if (!QFileInfo::exists(path))
            continue;
        auto *library = new QLibrary(path);
        if (library->load())
            return library;
        // Collected for the log line below; stays empty if no folder had the file.
        reasons += QStringLiteral("; ") + library->errorString();
        delete library;
    }
    logLine(
        lcApp,
        QStringLiteral("Module %1 not found in %2%3").arg(name, moduleFolders().join(QStringLiteral(", ")), reasons));
    return nullptr;
}

} // namespace

QFunctionPointer moduleFunction(const char *module, const char *function) {
    static QMutex mutex;
    static QHash<QString, QLibrary *> loaded; // null: tried, not found
    // Held while loading too, so two threads cannot load one module twice.
    const QMutexLocker lock(&mutex);
    const QString name = QString::fromLatin1(module);
    auto it = loaded.find(name);
    if (it == loaded.end())
        it = loaded.insert(name, loadModule(name));
    if (!*it)
        return nullptr;
    // The library stays loaded after this, as the caller keeps a pointer into it.
    const QFunctionPointer found = (*it)->resolve(function);
    if (!found)
        logLine(lcApp, QStringLiteral("Module %1 has no function %2").arg(name, QString::fromLatin1(function)));
    return found;
}

} // namespace tz
