#pragma once

#include "sync/webdavclient.h"

#include <QByteArrayView>
#include <QList>
#include <QUrl>
#include <memory>

namespace tz::sync {

// Reads a 207 answer to a PROPFIND of a folder (depth 1) while its bytes arrive, in one pass:
// the bytes may be cut anywhere (inside a tag, a name, an entity or a UTF-8 sequence), and only
// an unfinished piece is held until the rest comes. What it gives is what parseFolderListing
// gives for the whole answer.
class FolderListingReader {
public:
    FolderListingReader(const QUrl &serverUrl, const QUrl &folderUrl);
    ~FolderListingReader();
    FolderListingReader(const FolderListingReader &) = delete;
    FolderListingReader &operator=(const FolderListingReader &) = delete;

    // The next bytes. Throws WebDavError (Protocol) as soon as they cannot be read.
    void feed(QByteArrayView bytes);
    // The answer ended: its entries. Throws WebDavError (Protocol) for an answer cut short.
    QList<WebDavEntry> finish();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace tz::sync
