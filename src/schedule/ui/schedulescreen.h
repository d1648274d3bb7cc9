#pragma once

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/clock.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz::schedule {

class ScheduleState;

// What the schedule tab and the views inside it use.
struct ScheduleServices {
    app::Repositories repos;
    // The selected date the tab shows, shared with the today panel.
    app::Provided<ScheduleState> state;
    // The session pages and the booking form the views open.
    app::Hooks<app::ShellHooks> shell;
    // What the views mark as today and the timeline's present moment.
    NowSource now = systemNow;
};

// The schedule tab: header, the mode selector, the ‹ title › row and the body of the current
// mode for the date of ScheduleState. The mode lives only as long as the page.
class ScheduleScreen : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleScreen(ScheduleServices services, QWidget *parent = nullptr);

    QString viewMode() const { return m_viewMode; }
    void setViewMode(const QString &mode);
    QWidget *body() const { return m_body; }
    const app::Hooks<app::ShellHooks> &shellHooks() const { return m_services.shell; }
    const NowSource &clock() const { return m_services.now; }
    QDateTime now() const { return m_services.now(); }

    // The day timeline's offset; it stays while the day view is shown, across dates, until a
    // blocked date takes the timeline away.
    int timelineScroll = 0;
    // Kept for the weekend planning drag.
    std::optional<bool> planningPaintValue;
    QSet<QString> planningPaintedDays;

private:
    void rebuild();
    QWidget *buildScheduleBody(ScheduleState &state);
    void shift(int sign);

    ScheduleServices m_services;
    QString m_viewMode;
    QList<QPushButton *> m_modeButtons;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_bodyHolder = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace tz::schedule
