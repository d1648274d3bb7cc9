#pragma once

// Where the analytics charts draw what: plain geometry over the analytics, so the drawing code
// stays thin and the shapes can be checked without a screen.

#include "ai/taganalytics.h"

#include <QColor>
#include <QList>
#include <QRectF>

namespace tz::ai {

namespace AnalyticsChart {
inline constexpr double kBarWidth = 22;
inline constexpr double kBarRadius = 4;
inline constexpr double kLabelGap = 8;           // from the plot's bottom to the "#n" labels
inline constexpr double kTooltipGap = 16;        // from the bar's top to the tooltip
inline constexpr double kTooltipMaxWidth = 120;
inline constexpr QColor kRemainderColor{0x00, 0xBC, 0xD4}; // objects of no display category
} // namespace AnalyticsChart

struct BarSegmentGeometry {
    QRectF rect;
    QColor color;
    QString category; // empty for the remainder
    qint64 count = 0;
};

struct SessionBarGeometry {
    qint64 sessionNumber = 0;
    // The whole bar, from the plot's bottom up to its total.
    QRectF rect;
    // Bottom up: the display categories in display order, then the remainder; empty ones left out.
    QList<BarSegmentGeometry> segments;
    QString label; // "#" and the session number
    // The column of the plot that belongs to the bar (for pointing at it).
    QRectF hitArea;
};

// One bar per session, spread evenly with equal space around each, scaled from 0 to
// sessionChartMaxY over the plot's height.
QList<SessionBarGeometry> sessionBarLayout(const ClientTagAnalytics &analytics, const QRectF &plot);
// The bar whose column holds the point, or -1.
int sessionBarAt(const QList<SessionBarGeometry> &bars, QPointF point);
// The tooltip's place: centred above the bar's top, kept inside the bounds.
QRectF sessionTooltipRect(const QRectF &bar, QSizeF tooltipSize, const QRectF &bounds);

// The radar's values: each display category's total, in display order (0 when absent).
QList<double> radarValues(const ClientTagAnalytics &analytics);

// How far a dominant object's bar is filled: its count over the first entry's count.
double dominantBarFraction(qint64 count, qint64 firstCount);

} // namespace tz::ai
