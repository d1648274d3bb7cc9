#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace tz::sync {

// What a run does with the one database file.
enum class DatabaseAction {
    nothing,      // no local file and no cloud copy, or both sides equal
    download,     // the cloud file replaces the local one
    firstUpload,  // the cloud folder holds no database yet
    upload,       // only this computer changed
    merge,        // both sides changed, or no common baseline: the cloud rows are merged in
};

struct DatabaseDecisionInput {
    bool localExists = false;
    bool manifest = false;            // the cloud manifest was read
    bool remoteDatabaseExists = false; // a cloud database file, with or without a manifest
    bool localSeedOnly = false;       // the local database holds nothing but the rows it was created with
    QString localHash;                // MD5 of a snapshot of the local database
    QString remoteHash;               // dbHash of the manifest
    std::optional<QString> lastHash;  // baseline of the last successful run
    std::optional<QDateTime> lastLocalTime;
    QDateTime localTime;
};

DatabaseAction decideDatabaseAction(const DatabaseDecisionInput &in);

} // namespace tz::sync
