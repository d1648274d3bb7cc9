#pragma once

#include "database/records.h"

#include <QString>

namespace tz::sessions {

// A stored session date (date part before any "T") as dd.MM.yyyy; the text as stored when it is
// no readable date.
QString shownSessionDate(const QString &stored);

// The reminder the therapist sends the client by hand (pasted into a messenger).
QString buildClientReminderText(const db::Client &client, const db::TherapistProfileData &profile,
                                const db::Session &session);

} // namespace tz::sessions
