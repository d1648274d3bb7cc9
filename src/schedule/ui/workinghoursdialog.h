#pragma once

#include "app/repositories.h"
#include "database/records.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;

namespace tz::app {
class Spinner;
class ToggleSwitch;
} // namespace tz::app

namespace tz::schedule {

// "Понедельник" .. "Воскресенье" for 1..7.
QString weekdayName(int dayOfWeek);

class WorkingHoursDialog;

// The card of one weekday; it shows the row it was last given and writes every change at once.
class WorkingDayCard : public QWidget {
    Q_OBJECT
public:
    WorkingDayCard(WorkingHoursDialog *dialog, app::Provided<db::ScheduleRepository> schedule, qint64 dayOfWeek,
                   QWidget *parent = nullptr);

    void setRow(const db::WorkingHour &row);
    void setNarrow(bool narrow);
    const db::WorkingHour &row() const { return m_row; }

    QLabel *nameLabel() const { return m_name; }
    QLabel *statusLabel() const { return m_status; }
    app::ToggleSwitch *workingSwitch() const { return m_switch; }
    QWidget *details() const { return m_details; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *endButton() const { return m_end; }
    QWidget *breakFields() const { return m_breakFields; }
    QPushButton *breakStartButton() const { return m_breakStart; }
    QPushButton *breakEndButton() const { return m_breakEnd; }
    QToolButton *deleteBreakIcon() const { return m_deleteIcon; }
    QPushButton *deleteBreakButton() const { return m_deleteButton; }
    QPushButton *addBreakChip() const { return m_addBreak; }
    // The red note under a break whose end is not after its start.
    QLabel *breakWarning() const { return m_breakWarning; }
    QSlider *slotSlider() const { return m_slot; }
    QSlider *pauseSlider() const { return m_pause; }
    QLabel *slotLabel() const { return m_slotLabel; }
    QLabel *pauseLabel() const { return m_pauseLabel; }
    bool isNarrow() const { return m_narrow; }

    QCoro::Task<void> deleteBreak();

private:
    void pickInto(QPushButton *field, std::function<db::WorkingHoursCompanion(const QString &)> change);
    void write(const db::WorkingHoursCompanion &changes);
    void showSliderCaptions();

    WorkingHoursDialog *m_dialog;
    app::Provided<db::ScheduleRepository> m_schedule;
    qint64 m_day;
    db::WorkingHour m_row;
    bool m_narrow = false;
    int m_shownSlot = 50;
    int m_shownPause = 10;
    QLabel *m_name;
    QLabel *m_status;
    app::ToggleSwitch *m_switch;
    QWidget *m_details;
    QPushButton *m_start;
    QPushButton *m_end;
    QWidget *m_breakFields;
    QPushButton *m_breakStart;
    QPushButton *m_breakEnd;
    QToolButton *m_deleteIcon;
    QPushButton *m_deleteButton;
    QPushButton *m_addBreak;
    QLabel *m_breakWarning;
    QBoxLayout *m_sliders;
    QSlider *m_slot;
    QSlider *m_pause;
    QLabel *m_slotLabel;
    QLabel *m_pauseLabel;
};

// The weekly working plan, one card per weekday, following the working_hours table. Every change
// is written at once; there is nothing to save or cancel.
class WorkingHoursDialog : public QWidget {
    Q_OBJECT
public:
    explicit WorkingHoursDialog(app::Repositories repos, QWidget *parent = nullptr);

    // The card of a weekday, or nullptr when its row does not exist.
    WorkingDayCard *card(qint64 dayOfWeek) const { return m_cards.value(dayOfWeek); }
    QList<WorkingDayCard *> cards() const { return m_cards.values(); }
    bool isLoading() const;
    QPushButton *doneButton() const { return m_done; }
    QToolButton *closeButton() const { return m_close; }

    // Shows the time picker at the current text and gives the picked time as HH:MM to then; a
    // text that is not HH:MM opens nothing.
    QCoro::Task<void> pickWorkingTime(QString current, std::function<void(QString)> then);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void showRows(const QList<db::WorkingHour> &rows);
    void updateNarrow();

    app::Repositories m_repos;
    QMap<qint64, WorkingDayCard *> m_cards;
    QWidget *m_list;
    QScrollArea *m_scroll;
    QBoxLayout *m_listLayout;
    app::Spinner *m_spinner;
    QPushButton *m_done;
    QToolButton *m_close;
    QPointer<QWidget> m_watchedWindow;
};

void openWorkingHoursDialog(QWidget *from, const app::Repositories &repos);

} // namespace tz::schedule
