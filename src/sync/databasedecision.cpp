#include "databasedecision.h"

namespace tz::sync {

DatabaseAction decideDatabaseAction(const DatabaseDecisionInput &in) {
    if (!in.localExists)
        return in.manifest ? DatabaseAction::download : DatabaseAction::nothing;
    if (!in.manifest) {
        // A cloud database nobody described is someone's data: never overwritten.
        if (!in.remoteDatabaseExists)
            return DatabaseAction::firstUpload;
        return in.localSeedOnly ? DatabaseAction::download : DatabaseAction::merge;
    }
    if (in.localHash == in.remoteHash)
        return DatabaseAction::nothing;
    // Without a baseline neither side can be called unchanged: only a fresh database gives way.
    if (!in.lastHash)
        return in.localSeedOnly ? DatabaseAction::download : DatabaseAction::merge;
    const bool localChanged = in.localHash != *in.lastHash ||
                              (in.lastLocalTime && in.localTime.toUTC() > in.lastLocalTime->toUTC());
    const bool remoteChanged = in.remoteHash != *in.lastHash;
    if (localChanged && !remoteChanged)
        return DatabaseAction::upload;
    if (!localChanged && remoteChanged)
        return DatabaseAction::download;
    return DatabaseAction::merge;
}

} // namespace tz::sync
