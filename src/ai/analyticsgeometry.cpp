/*
 * Turns a client's tag analytics into rectangles, colours and fractions for the charts, without
 * painting anything. sessionBarLayout builds the list that sessionBarAt later searches for the bar
 * under a point, and sessionTooltipRect places a box above a bar's rectangle. The functions keep
 * no state between calls. Segments and radar values both follow tagDisplayOrder, so the two charts
 * agree on the order of categories.
 */
#include "ai/analyticsgeometry.h"

#include "ai/taglist.h"

#include <algorithm>

namespace tz::ai {

using namespace AnalyticsChart;

QList<SessionBarGeometry> sessionBarLayout(const ClientTagAnalytics &analytics, const QRectF &plot) {
    QList<SessionBarGeometry> bars;
    const qsizetype n = analytics.sessionStats.size();
    if (n == 0 || plot.isEmpty())
        return bars;
    // At least 1, so the division below cannot meet a zero. Being the largest total plus one, it
    // also leaves the tallest bar one unit short of the plot's top.
    const double maxY = double(sessionChartMaxY(analytics));
    const double unit = plot.height() / maxY;
    // Space around: each bar owns an equal slot with the bar in its middle.
    const double slot = plot.width() / double(n);
    for (qsizetype i = 0; i < n; ++i) {
        const SessionTagStats &stats = analytics.sessionStats.at(i);
        SessionBarGeometry bar;
        bar.sessionNumber = stats.sessionNumber;
        bar.label = QLatin1Char('#') + QString::number(stats.sessionNumber);
        // With a plot 300 wide and three sessions, the slot is 100 and the centres lie 50, 150 and
        // 250 from the left edge; the first bar then starts at 39.
        const double centre = plot.left() + slot * (double(i) + 0.5);
        const double left = centre - kBarWidth / 2;
        const double height = double(stats.total()) * unit;
        bar.rect = QRectF(left, plot.bottom() - height, kBarWidth, height);
        bar.hitArea = QRectF(plot.left() + slot * double(i), plot.top(), slot, plot.height());

        double bottom = plot.bottom();
        qint64 shown = 0;
        for (const QString &category : tagDisplayOrder()) {
            const qint64 count = stats.count(category);
            if (count <= 0)
                continue;
            shown += count;
            const double h = double(count) * unit;
            bar.segments.append({QRectF(left, bottom - h, kBarWidth, h), tagCategoryColor(category).value_or(kRemainderColor),
                                 category, count});
            bottom -= h;
        }
        // Covers categories outside the display order, "Прочее" among them. With a total of 7 and
        // 5 shown, a segment of 2 closes the bar; without it the stack would end below the top of
        // bar.rect.
        const qint64 rest = stats.total() - shown;
        if (rest > 0) {
            const double h = double(rest) * unit;
            bar.segments.append({QRectF(left, bottom - h, kBarWidth, h), kRemainderColor, QString(), rest});
        }
        bars.append(bar);
    }
    return bars;
}

int sessionBarAt(const QList<SessionBarGeometry> &bars, QPointF point) {
    // Neighbouring columns share an edge and QRectF::contains counts edges as inside, so a point
    // on the border goes to the left bar.
    for (qsizetype i = 0; i < bars.size(); ++i) {
        if (bars.at(i).hitArea.contains(point))
            return int(i);
    }
    return -1;
}

QRectF sessionTooltipRect(const QRectF &bar, QSizeF tooltipSize, const QRectF &bounds) {
    QRectF r(QPointF(bar.center().x() - tooltipSize.width() / 2, bar.top() - kTooltipGap - tooltipSize.height()),
             tooltipSize);
    if (r.right() > bounds.right())
        r.moveRight(bounds.right());
    // The left edge is corrected after the right one, so a tooltip wider than the bounds keeps its
    // beginning visible and runs over on the right.
    if (r.left() < bounds.left())
        r.moveLeft(bounds.left());
    if (r.top() < bounds.top())
        r.moveTop(bounds.top());
    return r;
}

QList<double> radarValues(const ClientTagAnalytics &analytics) {
    QList<double> values;
    for (const QString &category : tagDisplayOrder())
        values.append(double(analytics.categoryTotals.value(category, 0)));
    return values;
}

double dominantBarFraction(qint64 count, qint64 firstCount) {
    if (firstCount <= 0)
        return 0;
    // A count of 3 against a first count of 12 gives 0.25; a count above the first is held at 1.
    return std::clamp(double(count) / double(firstCount), 0.0, 1.0);
}

} // namespace tz::ai
