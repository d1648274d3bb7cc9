/*
 * Checks the pixel arithmetic behind the analytics charts: session bars with their stacked
 * segments, hit testing, tooltip placement, radar values and bar fractions. The two helpers build
 * a ClientTagAnalytics by hand, so no tag JSON is parsed here. Bars from sessionBarLayout are
 * compared with worked-out rectangles and also handed to sessionBarAt, while the other functions
 * get plain rectangles, totals or counts.
 */
#include "ai/analyticsgeometry.h"
#include "ai/taglist.h"

#include <QtTest>

using namespace tz;
using namespace tz::ai;

namespace {

SessionTagStats session(qint64 number, QMap<QString, qint64> counts) { return SessionTagStats{number, std::move(counts)}; }

ClientTagAnalytics analyticsOf(QList<SessionTagStats> sessions) {
    ClientTagAnalytics a;
    a.sessionStats = std::move(sessions);
    for (const SessionTagStats &s : a.sessionStats)
        for (auto it = s.categoryCounts.cbegin(); it != s.categoryCounts.cend(); ++it)
            a.categoryTotals[it.key()] += it.value();
    return a;
}

} // namespace

class AnalyticsGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void barsAreSpreadWithSpaceAroundAndScaledToTheTop();
    void segmentsStackInDisplayOrderWithTheRemainderOnTop();
    void pointingFindsTheBarsColumn();
    void tooltipStaysAboveTheBarAndInside();
    void radarAndDominantBars();
};

void AnalyticsGeometryTest::barsAreSpreadWithSpaceAroundAndScaledToTheTop() {
    const ClientTagAnalytics a = analyticsOf({session(1, {{"Люди", 3}}), session(2, {}), session(4, {{"Люди", 1}})});
    const QRectF plot(10, 20, 300, 200);
    const QList<SessionBarGeometry> bars = sessionBarLayout(a, plot);
    QCOMPARE(bars.size(), 3);
    // Slots of 100: centres at 60, 160, 260; the scale tops at 3 + 1.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(bars[i].rect.width(), AnalyticsChart::kBarWidth);
        QCOMPARE(bars[i].rect.center().x(), 60.0 + 100 * i);
        QCOMPARE(bars[i].rect.bottom(), plot.bottom());
    }
    // The scale top of 4 over 200 px gives 50 px per object, so 3 objects make 150 px.
    QCOMPARE(bars[0].rect.height(), 150.0);
    QCOMPARE(bars[1].rect.height(), 0.0); // a session with an empty list still has its place and label
    QCOMPARE(bars[2].rect.height(), 50.0);
    QVERIFY(bars[0].rect.top() > plot.top()); // the tallest bar never touches the top
    // The label carries the session number, not the position: the third bar belongs to session 4.
    QCOMPARE(bars[2].label, QStringLiteral("#4"));
    QVERIFY(sessionBarLayout(ClientTagAnalytics{}, plot).isEmpty());
}

void AnalyticsGeometryTest::segmentsStackInDisplayOrderWithTheRemainderOnTop() {
    // Transport before People in the map; display order puts People first. Other names are rest.
    const ClientTagAnalytics a = analyticsOf(
        {session(1, {{"Транспорт", 1}, {"Люди", 2}, {"Прочее", 1}, {"люди", 1}, {"Животные", 0}})});
    const QList<SessionBarGeometry> bars = sessionBarLayout(a, QRectF(0, 0, 100, 60));
    const QList<BarSegmentGeometry> &segments = bars.first().segments;
    // Five map entries give three segments: the zero count draws nothing, and "Прочее" and the
    // lower-case "люди" merge into one remainder of 1 + 1 = 2.
    QCOMPARE(segments.size(), 3);
    QCOMPARE(segments[0].category, QStringLiteral("Люди"));
    QCOMPARE(segments[0].color, *tagCategoryColor(QStringLiteral("Люди")));
    QCOMPARE(segments[1].category, QStringLiteral("Транспорт"));
    QCOMPARE(segments[2].category, QString());
    QCOMPARE(segments[2].color, AnalyticsChart::kRemainderColor);
    QCOMPARE(segments[2].count, 2);
    // Scale top 6 over 60 px: 10 px per object, stacked without gaps from the bottom.
    QCOMPARE(segments[0].rect, QRectF(39, 40, 22, 20));
    QCOMPARE(segments[1].rect, QRectF(39, 30, 22, 10));
    QCOMPARE(segments[2].rect, QRectF(39, 10, 22, 20));
    // The bar's own rectangle spans its segments: 5 objects at 10 px each, from y 10 down to 60.
    QCOMPARE(bars.first().rect, QRectF(39, 10, 22, 50));
}

void AnalyticsGeometryTest::pointingFindsTheBarsColumn() {
    const ClientTagAnalytics a = analyticsOf({session(1, {{"Люди", 1}}), session(2, {{"Люди", 1}})});
    const QList<SessionBarGeometry> bars = sessionBarLayout(a, QRectF(0, 0, 200, 100));
    // Both bars hold 1 object on a scale of 2, so they cover y 50 to 100. The columns meet at x
    // 100.
    QCOMPARE(sessionBarAt(bars, QPointF(50, 95)), 0);
    QCOMPARE(sessionBarAt(bars, QPointF(50, 5)), 0); // above a short bar, in its column
    QCOMPARE(sessionBarAt(bars, QPointF(150, 60)), 1);
    QCOMPARE(sessionBarAt(bars, QPointF(150, 120)), -1); // below the plot
}

void AnalyticsGeometryTest::tooltipStaysAboveTheBarAndInside() {
    const QRectF bounds(0, 0, 300, 260);
    const QSizeF size(100, 50);
    // Centred on the bar: 151 - 50 = 101. The top is 150 - 50 = 100, less a gap of 16, which gives
    // 84.
    QCOMPARE(sessionTooltipRect(QRectF(140, 150, 22, 100), size, bounds), QRectF(101, 84, 100, 50));
    // Centring would put the left edge at 13 - 50 = -37, so it is held at the bound.
    QCOMPARE(sessionTooltipRect(QRectF(2, 150, 22, 100), size, bounds).left(), 0.0);
    QCOMPARE(sessionTooltipRect(QRectF(290, 150, 22, 100), size, bounds).right(), 300.0);
    // Staying inside wins over staying clear of the bar: 20 - 50 - 16 = -46 becomes 0, and the
    // tooltip overlaps the bar.
    QCOMPARE(sessionTooltipRect(QRectF(140, 20, 22, 230), size, bounds).top(), 0.0);
}

void AnalyticsGeometryTest::radarAndDominantBars() {
    ClientTagAnalytics a;
    a.categoryTotals = {{"Мистика", 4}, {"Люди", 1}, {"Прочее", 9}};
    // One value per category in display order, zeros included. "Прочее" has no axis, so its 9 is
    // left out, and no session stats are needed.
    QCOMPARE(radarValues(a), (QList<double>{1, 0, 0, 4, 0, 0, 0, 0}));
    QCOMPARE(dominantBarFraction(3, 3), 1.0);
    QCOMPARE(dominantBarFraction(1, 4), 0.25);
    // A maximum of zero yields 0 instead of a division by zero.
    QCOMPARE(dominantBarFraction(1, 0), 0.0);
}

QTEST_GUILESS_MAIN(AnalyticsGeometryTest)
#include "tst_analyticsgeometry.moc"
