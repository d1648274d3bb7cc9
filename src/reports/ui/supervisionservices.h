#pragma once

#include "app/repositories.h"
#include "core/clock.h"
#include "database/profilerepository.h"
#include "database/sessionrepository.h"

#include <functional>

namespace tz::reports {

// What the supervision dialog and the slide show need of the shared services; installReportParts
// registers it in the registry.
struct SupervisionServices {
    // The repositories of the database that is open at the moment of the call.
    app::Provided<db::SessionRepository> sessions;
    app::Provided<db::ProfileRepository> profiles;
    // Locks the application (LockService::lock).
    std::function<void()> lock;
    // What an album's file name is stamped with.
    NowSource now = systemNow;
};

} // namespace tz::reports
