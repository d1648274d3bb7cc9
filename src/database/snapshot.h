#pragma once

#include <QFuture>
#include <QString>

struct sqlite3;

namespace tz::db {

class PracticeDatabase;

// A copy of the database made with SQLite's online backup from an open connection: it holds
// exactly the last committed state, never the bytes of a commit being written. The copy is a new
// file at `path` (an existing file there is refused), one file in rollback-journal mode also
// when the source keeps a write-ahead log; on failure no file is left behind.

// Blocks; runs on the thread that owns `source`. Refused while `source` is inside a transaction.
void writeSnapshot(sqlite3 *source, const QString &path);
// On the handle's worker, after the requests made before it, once the handle is prepared
// (PracticeDatabase::prepared). Opens the database when it is not open yet, so callers check
// that the file exists first.
QFuture<void> writeSnapshot(PracticeDatabase &database, const QString &path);
// From a database file that no handle has open, through a read-only connection of its own.
// Blocks.
void writeFileSnapshot(const QString &sourceFile, const QString &path);

} // namespace tz::db
