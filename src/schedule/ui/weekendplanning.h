#pragma once

#include "schedule/periodstats.h"

#include "app/repositories.h"
#include "core/timeofday.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace tz::schedule {

class ScheduleScreen;

// The days of one month as squares to tap or to paint across with the mouse held down.
class PlanningGrid : public QWidget {
    Q_OBJECT
public:
    PlanningGrid(int year, int month, ScheduleScreen *screen, QWidget *parent = nullptr);

    void setExceptions(const DayExceptionMap &month);
    const DayExceptionMap &exceptions() const { return m_exceptions; }
    qreal cellSize() const;
    QRectF dayRect(int day) const;
    int firstWeekday() const { return m_firstWeekday; }
    int daysInMonth() const { return m_days; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {420, heightForWidth(420)}; }

signals:
    // A day to mark (true) or clear (false); the grid changes when the exceptions come back.
    void writeRequested(const DayOffWrite &write);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    struct CellLook {
        QColor fill, border, number;
        bool bold = false;
    };
    CellLook targetLook(int day) const;
    CellLook shownLook(int day) const;
    std::optional<QString> keyAt(const QPointF &p) const;
    PlanningPaint paint();

    // Cells change over 150 ms from the look they had.
    QHash<int, CellLook> m_from;
    qreal m_progress = 1;
    QVariantAnimation *m_fade = nullptr;

    int m_year;
    int m_month;
    int m_firstWeekday;
    int m_days;
    QPointer<ScheduleScreen> m_screen;
    // Used when the schedule page has gone while the sheet is still open.
    std::optional<bool> m_ownValue;
    QSet<QString> m_ownPainted;
    DayExceptionMap m_exceptions;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
};

// The planning sheet of one month: header with reset and "ГОТОВО", the grid, the hint.
class PlanningSheet : public QWidget {
    Q_OBJECT
public:
    PlanningSheet(ScheduleScreen *screen, const app::Repositories &repos, int year, int month,
                  QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    PlanningGrid *m_grid = nullptr;
    QHBoxLayout *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_done = nullptr;
    int m_resetFullWidth = 0;
};

// The page of the planning dialog: the sheet in a transparent column that scrolls when the
// window is too short for the whole month.
class PlanningPage : public QScrollArea {
    Q_OBJECT
public:
    explicit PlanningPage(PlanningSheet *sheet, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
};

// Writes a date as a day off (true) or clears its row (false), without waiting.
void setDayOff(const app::Repositories &repos, const QString &key, bool dayOff);
// Opens the sheet over the window.
void openWeekendPlanning(ScheduleScreen *screen, const app::Repositories &repos, int year, int month);

} // namespace tz::schedule
