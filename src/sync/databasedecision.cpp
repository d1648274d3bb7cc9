#include "sync/databasedecision.h"

namespace tz::sync {

DatabaseAction decideDatabaseAction(const DatabaseDecisionInput &in) {
    if (!in.localExists)
        return in.manifest ? DatabaseAction::replace : DatabaseAction::nothing;
    // The user chose this version for every computer: no merge brings back what it rolled back.
    if (in.restorePending)
        return DatabaseAction::publishRestore;
    if (!in.manifest) {
        // A cloud database nobody described is someone's data: never overwritten unseen.
        if (!in.remoteDatabaseExists)
            return DatabaseAction::firstUpload;
        return in.localSeedOnly ? DatabaseAction::replace : DatabaseAction::merge;
    }
    if (in.localHash == in.remoteHash)
        return DatabaseAction::nothing;
    // Without a baseline neither side can be called unchanged: only a fresh database gives way.
    if (!in.lastCloudHash)
        return in.localSeedOnly ? DatabaseAction::replace : DatabaseAction::merge;
    const bool remoteChanged = in.remoteHash != *in.lastCloudHash;
    // A restore this computer has not met yet, made after it last matched the cloud.
    if (remoteChanged && in.remoteRestoreId && in.remoteRestoreId != in.lastRestoreId && !in.restoreAlreadyMet)
        return DatabaseAction::takeRestore;
    const bool localChanged = !in.lastLocalHash || in.localHash != *in.lastLocalHash;
    if (!localChanged && !remoteChanged)
        return DatabaseAction::nothing;
    if (!remoteChanged)
        return DatabaseAction::upload;
    return DatabaseAction::merge;
}

} // namespace tz::sync
