#pragma once

#include "database/executor.h"

#include <QString>

namespace tz::db {

// What a database file that arrives from outside (a restore, an import, a download) must hold
// beyond its schema, so that it can neither lower the lock nor push the program past its bounds.

// No id, counter or other whole number of a real practice comes near it, and new rows still find
// room above it (and it stays exact in a double).
inline constexpr qint64 kValueBound = qint64(1) << 53;
// No text a person enters (a note, a transcript, a tag list) reaches it.
inline constexpr qint64 kTextBoundBytes = qint64(1) << 20;

// Whether the stored PIN is in a form the program can check: an Argon2id string, or the four
// digits an older release kept in the clear.
bool isCheckablePin(const QString &stored);

// Why the rows of an open file at the given schema version cannot be taken in, in Russian; empty
// when they can: exactly one profile row, id 1, with a checkable PIN; no whole number beyond
// kValueBound (ids, references, AUTOINCREMENT counters, amounts); no value longer than
// kTextBoundBytes. Reads each table once.
QString outsideContentProblem(SqlExecutor &ex, int version);

// A file in write-ahead-log mode is turned into one file in the rollback-journal mode the
// program uses: a log beside it is folded in, and nothing stays beside it. The file must be the
// program's own copy. A file already in rollback mode is left untouched. Throws AppException
// naming shownName (the file's own name when empty). Blocks.
void foldIntoRollbackMode(const QString &path, const QString &shownName = {});

} // namespace tz::db
