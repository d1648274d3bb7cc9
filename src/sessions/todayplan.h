#pragma once

#include "database/resultrecords.h"

#include <QDateTime>
#include <QList>
#include <optional>

namespace tz::sessions {

// The context button of the today card; the panel never draws `none`.
enum class SmartButtonState { none, preparation, inProgress, postSession };

// What the today panel shows, worked out from the agenda and the moment it is drawn.
enum class TodayView { Nothing, NoSessions, SmartCard, DaySummary, NextLine };

struct TodayPlan {
    TodayView view = TodayView::Nothing;
    // The card's session (SmartCard) or the next-session line's (NextLine).
    std::optional<db::SessionWithClient> focus;
    SmartButtonState state = SmartButtonState::none;
    // The day summary: completed sessions of today and what they brought.
    int completedCount = 0;
    qint64 completedSum = 0;
    // Earlier open sessions, then today's that have ended: entries of the agenda the plan was
    // made from, which must outlive the plan (a ten-year practice keeps hundreds of them open).
    QList<const db::SessionWithClient *> toClose;
    // Today's entries in agenda order, every status.
    QList<db::SessionWithClient> todaySessions;
    // Today's planned sessions and the sum of their costs (the next-session line).
    int plannedCount = 0;
    qint64 plannedSum = 0;
};

// An express session whose client has not been named yet.
bool isUnidentified(const db::SessionWithClient &entry);

// The first word of a client's name.
QString firstNameWord(const QString &fullName);

// The panel's choice for the agenda (date, then start order) at `now`. A list that never
// arrived gives Nothing.
TodayPlan planToday(const std::optional<QList<db::SessionWithClient>> &agenda, const QDateTime &now,
                    bool summaryDismissed);

} // namespace tz::sessions
