#pragma once

#include "database/sessionrules.h"
#include "schedule/timelinegeometry.h"

#include "app/repositories.h"
#include "app/ui/shellhooks.h"
#include "core/timeofday.h"
#include "database/records.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tz::schedule {

class ScheduleScreen;
class ScheduleState;

// The painted 24-hour column of the day view: grid, bands, sessions with their pauses and the
// now-line. Clicks on a session or on uncovered time come out as signals.
class DayTimelineCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DayTimelineCanvas(QWidget *parent = nullptr);

    void setDay(const QList<db::Session> &sessions, const db::ClientIndex &clients,
                const std::optional<db::WorkingHour> &hours, std::optional<int> nowMinutes);

    // What lies under a point: a session, a covering layer (band, overlay, pause, now-line) or the
    // free time surface.
    struct Hit {
        enum Kind { Nothing, Session, FreeTime } kind = Nothing;
        qint64 sessionId = 0;
    };
    Hit hitTest(const QPointF &p) const;

    // The drawn rectangles, for tests and for painting.
    QRectF blockRect(const timeline::SessionArea &a) const;
    QRectF pauseRect(const timeline::SessionArea &a) const;
    const QList<timeline::SessionArea> &areas() const { return m_areas; }
    const QList<timeline::Band> &bands() const { return m_bands; }

    QSize sizeHint() const override;

signals:
    void sessionClicked(qint64 sessionId);
    void freeTimeClicked(qreal y);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    // index: the session's place in areas().
    void buildWorkingHoursBands(QPainter &p) const;
    void buildSessionBlocks(QPainter &p, const QRectF &dirty) const;
    void buildSessionBlock(QPainter &p, const db::Session &s, const timeline::SessionArea &a, int index) const;

    QList<db::Session> m_sessions;
    db::ClientIndex m_clients;
    std::optional<db::WorkingHour> m_hours;
    std::optional<int> m_now;
    QList<timeline::SessionArea> m_areas;
    QList<int> m_areaSession; // index into m_sessions per area
    QList<timeline::Band> m_bands;
    bool m_dayOffOverlay = false;
    Hit m_pressed;
};

// The body of the "День" mode: the blocked-day notice, or the hour chips over the timeline.
class DayView : public QWidget {
    Q_OBJECT
public:
    DayView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state, QWidget *parent = nullptr);

    bool isBlocked() const { return m_blocked; }

    void setWorkingHour(const std::optional<db::WorkingHour> &hours);
    // The tap rule: books at the snapped time, or says why not.
    void onTimelineTap(qreal y);
    void scrollTimelineToHour(int hour);

protected:
    void showEvent(QShowEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void redraw();
    void scheduleScroll();
    void dropTimelineOffset();
    void autoScrollTimeline();
    void openSession(qint64 sessionId);

    QPointer<ScheduleScreen> m_screen;
    app::Hooks<app::ShellHooks> m_hooks;
    QString m_key;
    int m_weekday = 1;
    bool m_today = false;
    int m_nowMinutes = 0;
    QList<db::Session> m_sessions;
    db::ClientIndex m_clients;
    std::optional<db::WorkingHour> m_hours;
    bool m_blocked = false;
    bool m_hoursRead = false;
    bool m_scrollRestored = false;

    QWidget *m_notice = nullptr;
    QWidget *m_chips = nullptr;
    QScrollArea *m_scroll = nullptr;
    DayTimelineCanvas *m_canvas = nullptr;
};

} // namespace tz::schedule
