#pragma once

#include "app/repositories.h"
#include "app/ui/pickers.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"
#include "photos/photohooks.h"
#include "security/securestore.h"
#include "sessions/voicemedia.h"

namespace tz::app {
class LockService;
}
namespace tz::sync {
class SyncService;
}
namespace tz::schedule {
class NotificationService;
}

namespace tz::sessions {

class SessionPhotoPicker;

// What the session screens use of the shared services; the session part's openers build it from
// the registry (sessionServices) and each screen hands it on to the pages and dialogs it opens.
struct SessionServices {
    app::Repositories repos;
    // The recorder and player of the voice note card.
    VoiceNoteMedia voiceMedia = VoiceNoteMedia::machine();
    // Where the AI key is kept (the voice note's transcription).
    std::shared_ptr<security::SecureStore> secrets;
    // Started after a write of the session page; a page without it only says so in the log.
    app::Provided<sync::SyncService> sync;
    // Where the session page's reminders and its timer's notice go.
    app::Provided<schedule::NotificationService> notifications;
    // Asked before the brief shows anything.
    app::Provided<app::LockService> lock;
    // The completion sheet's picture picker; the in-window one when there is none.
    app::Provided<SessionPhotoPicker> photoPicker;
    // The session gallery and the photo adding of the session page.
    photos::PhotoEmbeds photoEmbeds;
    // The session page's start time.
    app::Pickers pickers;
    // The new client form of the identification.
    app::Hooks<app::ShellHooks> shell;
    // The today panel's day and minutes, the brief's countdown and the times the screens write.
    NowSource now = systemNow;
};

} // namespace tz::sessions
