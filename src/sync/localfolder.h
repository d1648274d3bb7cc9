#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace tz::sync {

// A plain file directly inside a folder (no link), with its size.
struct LocalFile {
    QString name;
    qint64 size = 0;
};

// What one pass over a folder found.
struct LocalFolder {
    // The plain files, hidden ones included, sorted by name (as QDir::Name sorts them).
    std::vector<LocalFile> files;
    // Every name that QFileInfo::exists would find in the folder: files, folders, special files
    // and links whose target exists.
    QSet<QString> present;
};

// Blocks. Reads the folder once, with one stat for each entry that needs it rather than a
// QFileInfo per entry; a folder that cannot be read holds nothing.
LocalFolder readLocalFolder(const QString &folder);
// Blocks. The hidden names of a folder (beginning with a point, "." and ".." aside), of entries of
// any kind, from one pass over it without a stat.
QStringList hiddenNamesIn(const QString &folder);

} // namespace tz::sync
