#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/timeofday.h"
#include "database/records.h"
#include "database/sessionrules.h"

#include <QDate>
#include <QWidget>
#include <functional>

namespace tz::schedule {

class ScheduleScreen;
class ScheduleState;

// A rounded cell that draws its own look and reports a click.
class CalendarCell : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        qreal borderWidth = 0;
        QColor topText;    // weekday abbreviation (week strip) or none
        QColor numberText; // the day number
        QColor badge = Qt::transparent;
        QColor badgeText = Qt::black;
        bool badgeCircle = true; // week strip: circle; month: rounded badge with a clock
    };
    CalendarCell(const QDate &date, const QString &top, int count, const Look &look, QWidget *parent = nullptr);
    QDate date() const { return m_date; }
    int count() const { return m_count; }
    const Look &look() const { return m_look; }
    QSize sizeHint() const override;

signals:
    void clicked(const QDate &date);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QDate m_date;
    QString m_top;
    int m_count;
    Look m_look;
};

// The look of one cell of the week strip / the month grid.
CalendarCell::Look weekCellLook(bool selected, bool today, bool dayOff, int count);
CalendarCell::Look monthCellLook(bool selected, bool today, bool dayOff, bool marked, int count);

// Opens a session of a schedule view: the identify dialog for an unidentified one (when that entry
// is there), else the session page.
void openScheduledSession(QWidget *from, const app::Hooks<app::ShellHooks> &hooks, const db::Session &session,
                          const db::ClientIndex &clients);

// A session card of the week list; a click opens the session.
QWidget *buildSessionTile(const db::Session &session, const db::ClientIndex &clients,
                          const app::Hooks<app::ShellHooks> &hooks, QWidget *parent);

QWidget *buildWeekView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                       QWidget *parent);
QWidget *buildMonthView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                        QWidget *parent);

} // namespace tz::schedule
