#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QStringList>

class QWidget;

namespace tz::photos {

// How the radar is drawn: one spoke per axis, titled with its name.
struct RadarLook {
    QStringList axes;
    QFont labelsFont;
    QColor labels;
    QColor grid;
    QColor line;
    QColor fill;
};

// The radar's drawing through QtCharts. It lives in a module of its own (kRadarModule), so that
// QtCharts and its OpenGL libraries are loaded when the first radar is shown, not at start-up.
class RadarPlot {
public:
    virtual ~RadarPlot() = default;
    // The drawing, a child of the widget it was made in (which deletes it).
    virtual QWidget *widget() const = 0;
    // The outline (closed: its last point is on the first spoke again) and the dots, each point
    // (spoke, value as a fraction of the largest).
    virtual void setShape(const QList<QPointF> &ring, const QList<QPointF> &dots) = 0;
};

inline constexpr char kRadarModule[] = "tz-radar";
// extern "C" RadarPlot *tzMakeRadarPlot(const RadarLook &, QWidget *parent)
inline constexpr char kMakeRadarPlot[] = "tzMakeRadarPlot";
using MakeRadarPlot = RadarPlot *(*)(const RadarLook &look, QWidget *parent);

} // namespace tz::photos
