/*
 * Picks the makers of a voice note's recorder and player: those the current service registry
 * provides, otherwise ones that build a new QtVoiceRecorder or QtVoicePlayer per call.
 */
#include "sessions/voicemedia.h"

#include "sessions/qtvoicemedia.h"

#include "app/serviceregistry.h"

namespace tz::sessions {

VoiceNoteMedia VoiceNoteMedia::machine() {
    return {[] { return std::unique_ptr<VoiceRecorder>(std::make_unique<QtVoiceRecorder>()); },
            [] { return std::unique_ptr<VoicePlayer>(std::make_unique<QtVoicePlayer>()); }};
}

VoiceNoteMedia VoiceNoteMedia::current() {
    app::ServiceRegistry *registry = app::ServiceRegistry::current();
    if (registry && registry->provides<VoiceNoteMedia>())
        return *registry->get<VoiceNoteMedia>();
    return machine();
}

} // namespace tz::sessions
