#pragma once

#include "schedule/periodstats.h"

#include "app/repositories.h"

#include <QFont>
#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;
class QVariantAnimation;

namespace tz::schedule {

class ScheduleScreen;
class ScheduleState;

// A text with a band of the accent blue running diagonally across it every 3 seconds.
class ShimmerText : public QWidget {
    Q_OBJECT
public:
    ShimmerText(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    // 0..1, where the band is.
    qreal phase() const { return m_phase; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
    qreal m_phase = 0;
    QVariantAnimation *m_animation = nullptr;
};

// One month of the quarter: its figures; a click opens the month, a long press plans its weekends.
class QuarterMonthCard : public QFrame {
    Q_OBJECT
public:
    QuarterMonthCard(int month, bool current, QWidget *parent = nullptr);
    void setFigures(const MonthFigures &f);
    int month() const { return m_month; }
    const MonthFigures &figures() const { return m_figures; }

    static constexpr int kLongPressMs = 500;

signals:
    void clicked(int month);
    void longPressed(int month);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int m_month;
    MonthFigures m_figures;
    QTimer *m_hold = nullptr;
    bool m_held = false;
    QWidget *m_progress = nullptr;
    QLabel *m_total = nullptr;
    QLabel *m_completed = nullptr;
    QLabel *m_planned = nullptr;
    QLabel *m_revenue = nullptr;
    QLabel *m_empty = nullptr;
};

// The twelve months of the year as a 4 × 3 grid shaded by their number of sessions.
class DensityMap : public QWidget {
    Q_OBJECT
public:
    explicit DensityMap(QWidget *parent = nullptr);
    void setStatistics(const YearStatistics &stats);
    QRectF cellRect(int month) const;
    std::optional<int> monthAt(const QPointF &p) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override { return {360, heightForWidth(360)}; }

signals:
    void monthClicked(int month);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    YearStatistics m_stats;
};

QWidget *buildQuarterView(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                          QWidget *parent);
QWidget *buildYearStatistics(ScheduleScreen *screen, const app::Repositories &repos, ScheduleState &state,
                             QWidget *parent);

} // namespace tz::schedule
