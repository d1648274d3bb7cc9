#pragma once

#include "app/repositories.h"
#include "app/ui/pickers.h"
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

    void buildWorkingDayRow(const db::WorkingHour &row);
    void setNarrow(bool narrow);
    const db::WorkingHour &row() const { return m_row; }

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
    WorkingHoursDialog(app::Repositories repos, app::Pickers pickers, QWidget *parent = nullptr);

    bool isLoading() const;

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
    app::Pickers m_pickers;
    QMap<qint64, WorkingDayCard *> m_cards;
    QWidget *m_list;
    QScrollArea *m_scroll;
    QBoxLayout *m_listLayout;
    app::Spinner *m_spinner;
    QPointer<QWidget> m_watchedWindow;
};

void openWorkingHoursDialog(QWidget *from, const app::Repositories &repos, const app::Pickers &pickers);

} // namespace tz::schedule
