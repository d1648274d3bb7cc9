#pragma once

#include "ai/analyticsgeometry.h"
#include "ai/taganalytics.h"
#include "database/records.h"
#include "photos/ui/photoservices.h"

#include <QHash>
#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;


namespace tz::db {
class WatchHookup;
}

namespace tz::photos {

class RadarPlot;

// The radar of the category totals over the eight display categories.
class TagRadarChart : public QWidget {
    Q_OBJECT
public:
    explicit TagRadarChart(const ai::ClientTagAnalytics &analytics, QWidget *parent = nullptr);
    ~TagRadarChart() override;
    const QList<double> &values() const { return m_values; }
    // Moves the shape to new totals in place.
    void setAnalytics(const ai::ClientTagAnalytics &analytics);

private:
    void applyValues();

    QList<double> m_values;
    std::unique_ptr<RadarPlot> m_plot; // none without its module
};

// One stacked bar per session: the display categories in their colours, the rest in cyan, a
// "#n" label under each, a tooltip on the bar pointed at.
class SessionBarsChart : public QWidget {
    Q_OBJECT
public:
    explicit SessionBarsChart(const ai::ClientTagAnalytics &analytics, QWidget *parent = nullptr);
    void setAnalytics(const ai::ClientTagAnalytics &analytics);

    QRectF plotRect() const;
    // Laid out once for the analytics and the size.
    const QList<ai::SessionBarGeometry> &bars() const;
    // The bar whose tooltip shows, or -1.
    int hoveredBar() const { return m_hovered; }
    void setHoveredBar(int index);
    QString tooltipTitle() const;
    QString tooltipText() const;
    QRectF tooltipRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QSizeF tooltipSize() const;
    // The bar drawn with its top left corner's whole pixel at the origin.
    QImage barImage(const ai::SessionBarGeometry &bar, const QPointF &at, qreal dpr) const;
    const QImage &labelsImage(const QList<ai::SessionBarGeometry> &all, qreal dpr);
    // Draws the bars that reach into `area` (all of them for a null one) into the plot's picture.
    void drawBars(const QList<ai::SessionBarGeometry> &all, const QRectF &area, qreal dpr);

    ai::ClientTagAnalytics m_analytics;
    int m_hovered = -1;
    // The plot drawn once per change, so that a paint is one picture; a change of a few sessions
    // draws only their bars into it anew.
    QImage m_plot;
    quint64 m_plotGeneration = 0;
    // The pictures of the last drawing: each bar by what it shows, the row of labels.
    QHash<QByteArray, QImage> m_barImages;
    QByteArray m_labelsKey;
    QImage m_labels;
    mutable QList<ai::SessionBarGeometry> m_layout;
    mutable QSize m_layoutSize; // invalid: laid out for nothing yet
    mutable quint64 m_layoutGeneration = 0;
    quint64 m_labelsGeneration = 0;
};

// The dominant objects: one row per name with its count and a bar against the first one's count.
class DominantObjectRow : public QWidget {
    Q_OBJECT
public:
    DominantObjectRow(const QString &name, qint64 count, qint64 firstCount, QWidget *parent = nullptr);
    void setRow(const QString &name, qint64 count, qint64 firstCount);
    double fraction() const { return m_fraction; }
    static constexpr int kHeight = 40;
    QSize sizeHint() const override { return {240, kHeight}; }
    QSize minimumSizeHint() const override { return {80, kHeight}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_name;
    qint64 m_count;
    double m_fraction;
};

// The client card's tab "АНАЛИТИКА": the analytics of the client's tagged photographs, brought up
// to date whenever the client's photo stream delivers (the charts in place while they are shown).
class ClientAnalyticsTab : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Empty, Shown, Failed };

    ClientAnalyticsTab(PhotoViewServices services, const db::Client &client, QWidget *parent = nullptr);
    ClientAnalyticsTab(PhotoViewServices services, qint64 clientId, QWidget *parent = nullptr);

    qint64 clientId() const { return m_clientId; }
    State state() const { return m_state; }
    const std::optional<ai::ClientTagAnalytics> &analytics() const { return m_analytics; }
    QWidget *body() const { return m_body; }
    // Starts the watched stream again (after a failure, or on a replaced database).
    void restart();

signals:
    // After every change of the content: a rebuild, or new values in the charts.
    void rebuilt();

private:
    void showAnalytics(const ai::ClientTagAnalytics &analytics);
    void rebuild();
    QScrollArea *buildCharts(const ai::ClientTagAnalytics &a, QWidget *parent);
    void fillDominantRows(const ai::ClientTagAnalytics &a);
    void fitChartsPage();

    PhotoViewServices m_services;
    qint64 m_clientId;
    State m_state = State::Loading;
    std::optional<ai::ClientTagAnalytics> m_analytics;
    QString m_error;
    db::WatchHookup *m_hookup = nullptr;
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
    // The parts of the shown charts (none in the other states).
    TagRadarChart *m_radar = nullptr;
    SessionBarsChart *m_bars = nullptr;
    QWidget *m_rows = nullptr;
    QScrollArea *m_charts = nullptr;
};

} // namespace tz::photos
