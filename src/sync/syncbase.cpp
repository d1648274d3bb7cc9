/*
 * Names the merge base of one server and login by a hash of the two, moves a finished copy onto
 * that name, and clears out the files that carry the shared prefix.
 */
#include "sync/syncbase.h"

#include "core/filesystem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace tz::sync {

namespace {
const QString kBasePrefix = QStringLiteral(".sync_base-");
const QString kBaseSuffix = QStringLiteral(".db");
} // namespace

QString baseFileIn(const QString &dataFolder, const QString &url, const QString &user) {
    // The newline keeps the parts apart: "ab" with "c" and "a" with "bc" give different keys.
    const QByteArray account = url.toUtf8() + '\n' + user.toUtf8();
    const QString key =
        QString::fromLatin1(QCryptographicHash::hash(account, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(dataFolder).filePath(kBasePrefix + key + kBaseSuffix);
}

void dropBases(const QString &dataFolder) {
    QDir dir(dataFolder);
    dir.setNameFilters({kBasePrefix + QLatin1Char('*')});
    // Without QDir::Hidden, entryList would leave out these dot files on Unix.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
}

void keepAsBase(const QString &copy, const QString &base) {
    // Access is narrowed before the rename, so the file already has its restricted rights when it
    // appears as the base.
    restrictToOwner(copy);
    realFileSystem()->rename(copy, base);
}

} // namespace tz::sync
