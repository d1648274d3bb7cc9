#pragma once

#include "database/records.h"

#include <QString>

namespace tz::sessions {

// The reminder the therapist sends the client by hand (pasted into a messenger).
QString buildClientReminderText(const db::Client &client, const db::TherapistProfileData &profile,
                                const db::Session &session);

} // namespace tz::sessions
