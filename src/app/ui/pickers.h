#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QDate>
#include <QSpinBox>
#include <QTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace tz::app {

// Asks the user for a date within first..last, starting on initial; none when cancelled.
class DatePicker {
public:
    virtual ~DatePicker() = default;
    virtual QCoro::Task<std::optional<QDate>> pickDate(QWidget *from, QDate initial, QDate first, QDate last) = 0;
};

// What a picked time becomes where it is stored; none keeps the minutes as typed.
struct TimeRounding {
    std::function<QTime(QTime)> round;
    QString note; // the line under the fields, %1 standing for the time that will be stored
};

// Asks the user for a time of day, starting on initial; none when cancelled. With a rounding the
// answer is already rounded, and the dialog shows the rounded time while the user types.
class TimePicker {
public:
    virtual ~TimePicker() = default;
    virtual QCoro::Task<std::optional<QTime>> pickTime(QWidget *from, QTime initial,
                                                       std::optional<TimeRounding> rounding = std::nullopt) = 0;
};

// The in-window calendar dialog (DatePickerPanel); now: the day it marks as today.
class CalendarDatePicker : public DatePicker {
public:
    explicit CalendarDatePicker(NowSource now) : m_now(std::move(now)) {}
    QCoro::Task<std::optional<QDate>> pickDate(QWidget *from, QDate initial, QDate first, QDate last) override;

private:
    NowSource m_now;
};

// The in-window dialog with an hour and a minute field (TimePickerPanel).
class DialogTimePicker : public TimePicker {
public:
    QCoro::Task<std::optional<QTime>> pickTime(QWidget *from, QTime initial,
                                               std::optional<TimeRounding> rounding = std::nullopt) override;
};

// The pickers a screen asks with, handed over by whoever builds it: the in-window ones unless
// given others (a test's).
struct Pickers {
    std::shared_ptr<DatePicker> date = std::make_shared<CalendarDatePicker>(systemNow);
    std::shared_ptr<TimePicker> time = std::make_shared<DialogTimePicker>();

    // The in-window ones, the calendar marking the today of now.
    static Pickers inWindow(NowSource now) { return {std::make_shared<CalendarDatePicker>(std::move(now))}; }
};

// "Январь" .. "Декабрь" for 1..12, and "Пн" .. "Вс" for 1..7.
QString russianMonthName(int month);
QString russianWeekdayShort(int dayOfWeek);

// The days of one month in weeks from Monday: six rows of seven days, the first row holding the
// first of the month, the days before and after it taken from the neighbouring months.
QList<QDate> monthGridDays(int year, int month);

// The month of the selected day as a grid of days, weeks from Monday. The keyboard moves the
// selection: arrows by a day or a week, Page Up/Down by a month, Home/End to the month's ends,
// Enter or Space choose it.
class MonthGrid : public QWidget {
    Q_OBJECT
public:
    explicit MonthGrid(QWidget *parent = nullptr);
    void setRange(QDate first, QDate last);
    // The day drawn as today.
    void setToday(QDate day);
    void setSelected(QDate day);
    QDate selected() const { return m_selected; }
    // The cell of a day of the shown grid, in the widget's coordinates; empty for other days.
    QRect cellRect(QDate day) const;
    QSize sizeHint() const override;

signals:
    void selectedChanged(QDate day);
    void chosen(QDate day);

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    QDate dayAt(QPoint p) const;
    void moveTo(QDate day);
    QRectF cellArea() const;

    QDate m_first;
    QDate m_last;
    QDate m_today;
    QDate m_selected;
};

// The content of the date dialog. The chosen day is shown in words above the calendar and is
// always the day "Выбрать" takes: moving to another month or year moves the selection to the same
// day there (the month's last day when it is shorter), kept within first..last. Closes with the
// QDate, or with none on "Отмена". It starts on today when initial is not a date.
class DatePickerPanel : public QWidget {
    Q_OBJECT
public:
    DatePickerPanel(QDate initial, QDate first, QDate last, QDate today, QWidget *parent = nullptr);

    QDate selectedDate() const;
    void select(QDate day);
    // One month back or forward.
    void stepMonth(int months);

    MonthGrid *grid() const { return m_grid; }
    QPushButton *chooseButton() const { return m_choose; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The weekday captions above the grid, Monday first.
    QStringList weekdayCaptions() const;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void showSelection();
    void showMonthOf(int year, int month);

    QDate m_first;
    QDate m_last;
    QLabel *m_chosen;
    QToolButton *m_previous;
    QComboBox *m_month;
    QSpinBox *m_year;
    QToolButton *m_next;
    QList<QLabel *> m_weekdays;
    MonthGrid *m_grid;
    QPushButton *m_cancel;
    QPushButton *m_choose;
};

// A spin box that writes its number with at least two digits ("05").
class TwoDigitSpinBox : public QSpinBox {
public:
    explicit TwoDigitSpinBox(int maximum, QWidget *parent = nullptr);

protected:
    QString textFromValue(int value) const override;
};

// The content of the time dialog: hour and minute, both with two digits; Tab goes hour, minute,
// the buttons; Enter takes the time shown. Closes with the QTime, or with none on "Отмена". With a
// rounding, the line under the fields shows the time that will be stored, and that is the answer.
class TimePickerPanel : public QWidget {
    Q_OBJECT
public:
    explicit TimePickerPanel(QTime initial, std::optional<TimeRounding> rounding = std::nullopt,
                             QWidget *parent = nullptr);

    // The time that will be stored: the fields' time, rounded where a rounding is given.
    QTime time() const;
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void showRounded();

    std::optional<TimeRounding> m_rounding;
    QSpinBox *m_hour;
    QSpinBox *m_minute;
    QLabel *m_stored = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};

} // namespace tz::app
