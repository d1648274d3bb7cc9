#pragma once

// Answers the in-window time picker with a fixed time (none: cancelled) and keeps what it was opened with.

#include "sessions/sessionworkspacescreen.h"

#include <QList>
#include <QTime>
#include <optional>

namespace tz::test {

struct FakeTimePicker : sessions::StartTimePicker {
    QCoro::Task<std::optional<QTime>> pickTime(QWidget *, QTime initial) override {
        asked << initial;
        co_return answer;
    }
    std::optional<QTime> answer;
    QList<QTime> asked;
};

} // namespace tz::test
