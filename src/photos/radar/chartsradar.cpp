// The module kRadarModule: the radar drawn by QtCharts. It links Qt only, no part of the program.

#include "photos/ui/radarplot.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPolarChart>
#include <QScatterSeries>
#include <QValueAxis>

namespace {

using tz::photos::RadarLook;

class ChartsRadar : public tz::photos::RadarPlot {
public:
    ChartsRadar(const RadarLook &look, QWidget *parent) {
        const int axes = int(look.axes.size());
        auto *chart = new QPolarChart;
        chart->legend()->hide();
        chart->setBackgroundVisible(false);
        chart->setPlotAreaBackgroundVisible(false);
        chart->setMargins(QMargins(0, 0, 0, 0));
        chart->layout()->setContentsMargins(0, 0, 0, 0);
        chart->setAnimationOptions(QChart::NoAnimation);

        const QPen gridPen(look.grid, 1);
        // One spoke per category, titled with its name.
        auto *angular = new QCategoryAxis;
        angular->setRange(0, axes);
        angular->setStartValue(-1);
        for (int i = 0; i < axes; ++i)
            angular->append(look.axes.at(i), i);
        angular->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        angular->setLabelsFont(look.labelsFont);
        angular->setLabelsColor(look.labels);
        angular->setGridLinePen(gridPen);
        angular->setLinePen(gridPen);
        chart->addAxis(angular, QPolarChart::PolarOrientationAngular);

        // The radius runs from 0 to the largest value, given as fractions of it: a change of the
        // largest value leaves the axes alone (their layout is most of a change's cost).
        m_radial = new QValueAxis;
        m_radial->setTickCount(3); // one ring inside the outer line
        m_radial->setLabelsVisible(false);
        m_radial->setGridLinePen(gridPen);
        m_radial->setLinePen(gridPen);
        m_radial->setMinorGridLineVisible(false);
        chart->addAxis(m_radial, QPolarChart::PolarOrientationRadial);

        // The fill, its outline (the fill's own border would run to the centre) and the dots.
        m_fillEdge = new QLineSeries;
        m_outline = new QLineSeries;
        m_dots = new QScatterSeries;
        auto *area = new QAreaSeries(m_fillEdge);
        area->setPen(Qt::NoPen);
        area->setBrush(look.fill);
        chart->addSeries(area);
        m_outline->setPen(QPen(look.line, 2));
        chart->addSeries(m_outline);
        m_dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        m_dots->setMarkerSize(4);
        m_dots->setColor(look.line);
        m_dots->setBorderColor(look.line);
        chart->addSeries(m_dots);
        for (QAbstractSeries *s : {static_cast<QAbstractSeries *>(area), static_cast<QAbstractSeries *>(m_outline),
                                   static_cast<QAbstractSeries *>(m_dots)}) {
            s->attachAxis(angular);
            s->attachAxis(m_radial);
        }

        m_view = new QChartView(chart, parent); // owns the chart
        m_view->setRenderHint(QPainter::Antialiasing);
        m_view->setBackgroundBrush(Qt::NoBrush);
        m_view->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
        m_view->setFrameShape(QFrame::NoFrame);
    }

    QWidget *widget() const override { return m_view; }

    void setShape(const QList<QPointF> &ring, const QList<QPointF> &dots) override {
        m_radial->setRange(0, 1);
        m_fillEdge->replace(ring);
        m_outline->replace(ring);
        m_dots->replace(dots);
    }

private:
    QChartView *m_view;
    QValueAxis *m_radial;
    QLineSeries *m_fillEdge;
    QLineSeries *m_outline;
    QScatterSeries *m_dots;
};

} // namespace

extern "C" Q_DECL_EXPORT tz::photos::RadarPlot *tzMakeRadarPlot(const RadarLook &look, QWidget *parent) {
    return new ChartsRadar(look, parent);
}
