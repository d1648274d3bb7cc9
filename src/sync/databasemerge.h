#pragma once

#include "database/executor.h"

#include <QString>

#include <atomic>

namespace tz::sync {

struct MergeCounts {
    int inserted = 0;
    int replaced = 0;
    // The local database holds something the other one lacks: a row it does not have, or a
    // row edited later here. Only then does the merged database have to travel back.
    bool localAhead = false;
};

// Writes into the local database what the other database adds or holds newer (a later
// updated_at; equal times keep the local row). Local rows keep their ids. A row is the same row
// on both sides when what never changes after its creation matches: clients and sessions by
// created_at (their name, or their client, date and start only break a tie between rows created
// in the same millisecond), photographs by created_at and the file's name, system clients by
// name, day exceptions by date, working hours by weekday, categories by name. Ids are never
// taken as evidence: the two computers' ids differ for good. Every new row gets an id above
// both sides' largest, so no row arrives under the id it has on the other side and an equal id
// never looks like evidence; the rows that refer to it follow (category_id, client_id,
// linked_client_id, session_id). A profile taken from the other side keeps the local AI key (the key never enters
// the database) and has a PIN in the clear stored in the Argon2id form, as a newly opened
// database has. Only the keys of all rows are read; whole rows only where they differ, so the
// cost grows with the difference. Run it inside one transaction: a failure leaves the local
// database as it was. When `stop` becomes true the merge throws at its next row (the
// transaction then rolls back). Throws.
MergeCounts mergeDatabaseInto(db::SqlExecutor &local, db::SqlExecutor &other, const std::atomic<bool> *stop = nullptr);

// The same with the other database in a file, read on a read-only connection of its own opened
// on the calling thread (the local database's worker). The file must have been checked first.
MergeCounts mergeFileInto(db::SqlExecutor &local, const QString &otherFile, const std::atomic<bool> *stop = nullptr);

// What a merge that was asked to stop throws.
QString mergeStoppedText();

} // namespace tz::sync
