#pragma once

// Answers the in-window date and time pickers with fixed values (none: cancelled) and keeps what
// they were opened with. For tests of screens that ask for a date or a time.

#include "app/ui/pickers.h"

#include <QDate>
#include <QList>
#include <QTime>
#include <optional>

namespace tz::test {

struct FakeTimePicker : app::TimePicker {
    QCoro::Task<std::optional<QTime>> pickTime(QWidget *, QTime initial,
                                               std::optional<app::TimeRounding> rounding = std::nullopt) override {
        asked << initial;
        rounded << rounding.has_value();
        if (answer && rounding && rounding->round)
            co_return rounding->round(*answer);
        co_return answer;
    }
    std::optional<QTime> answer;
    QList<QTime> asked;
    QList<bool> rounded; // whether each opening asked for a rounding
};

struct FakeDatePicker : app::DatePicker {
    QCoro::Task<std::optional<QDate>> pickDate(QWidget *, QDate initial, QDate first, QDate last) override {
        asked = {initial, first, last};
        co_return answer;
    }
    std::optional<QDate> answer;
    QList<QDate> asked; // initial, first, last of the last opening
};

} // namespace tz::test
