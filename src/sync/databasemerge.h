#pragma once

#include "database/executor.h"

#include <QDateTime>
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
// cost grows with the difference. The other database (and the base) are read on threads of
// their own meanwhile: no other thread may use them during the call. Run it inside one
// transaction: a failure leaves the local database as it was. When `stop` becomes true the merge throws at its next row
// (the transaction then rolls back). Throws.
MergeCounts mergeDatabaseInto(db::SqlExecutor &local, db::SqlExecutor &other, const std::atomic<bool> *stop = nullptr);

struct MergeOptions {
    // The database this computer and the other side last agreed on; none: the merge goes row by
    // row, the later stamp taking a row.
    QString baseFile;
    QString otherDevice; // the name of the computer that wrote the other database
    const std::atomic<bool> *stop = nullptr;
    // This computer's time, against which a base stamp counts as far ahead; without it the base
    // is read for every pair of rows it might decide.
    QDateTime now;
};

// The three-way merge: `base` is the database both sides started from since they last agreed.
// A column one side changed since the base takes that side's value; one both changed goes to the
// later stamp (a tie: to the larger value, so every computer decides alike), and a free text a
// person wrote keeps both versions (merged line by line where the edits touch different lines,
// else the other computer's text after this one's under a line naming it). A deletion or an
// archive is a change of its own columns: an edit elsewhere never revives the row. A row the
// base lacks that both sides created in the same millisecond is two rows. Without a base: as
// mergeDatabaseInto above. Throws.
MergeCounts mergeDatabaseInto(db::SqlExecutor &local, db::SqlExecutor &other, db::SqlExecutor *base,
                              const MergeOptions &options);

// The same with the other database in a file, read on a read-only connection of its own opened
// on the calling thread (the local database's worker). The file must have been checked first.
MergeCounts mergeFileInto(db::SqlExecutor &local, const QString &otherFile, const std::atomic<bool> *stop = nullptr);
// With the base in a file of its own as well (read-only); a base that cannot be read is left out.
MergeCounts mergeFileInto(db::SqlExecutor &local, const QString &otherFile, const MergeOptions &options);

// What a merge that was asked to stop throws.
QString mergeStoppedText();

} // namespace tz::sync
