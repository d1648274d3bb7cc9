#pragma once

#include <QString>
#include <optional>

namespace tz::sync {

// What a run does with the one database.
enum class DatabaseAction {
    nothing,        // no local file and no cloud copy, or neither side changed since they matched
    replace,        // the cloud file takes the place of the local one (a new computer)
    firstUpload,    // the cloud folder holds no database yet
    upload,         // only this computer changed
    merge,          // the cloud changed (this computer too, or no common baseline): merged in
    publishRestore, // this computer restored a backup: it goes to the cloud as it is
    takeRestore,    // another computer restored a backup: it takes the place of the local one
};

struct DatabaseDecisionInput {
    bool localExists = false;
    bool manifest = false;             // the cloud manifest was read
    bool remoteDatabaseExists = false; // a cloud database file, with or without a manifest
    bool localSeedOnly = false;        // the local database holds nothing but the rows it was created with
    QString localHash;                 // MD5 of a snapshot of the local database
    QString remoteHash;                // dbHash of the manifest
    // What the two sides held when this computer last matched the cloud.
    std::optional<QString> lastLocalHash;
    std::optional<QString> lastCloudHash;
    bool restorePending = false;       // a restore of this computer waits to be published
    std::optional<QString> remoteRestoreId;
    std::optional<QString> lastRestoreId;
    // The cloud's restore id, or the cloud database it comes with, was met here before: a restore
    // replaces this computer's data at most once.
    bool restoreAlreadyMet = false;
};

DatabaseAction decideDatabaseAction(const DatabaseDecisionInput &in);

} // namespace tz::sync
