/*
 * Tests the grid drawn over a tray page, from its numbers to its pixels. trayGridGeometry()
 * derives the frame, lines, circle and caption anchors from the page size alone, dashIntervals()
 * splits a line into dashes, and TrayGridPainter::paint() draws the result. The pixel tests
 * therefore probe points computed from the same 840 x 680 page whose geometry is checked first.
 */
#include "photos/ui/traygrid.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace tz::photos;

using Intervals = QList<std::pair<double, double>>;

class TrayGridTest : public QObject {
    Q_OBJECT

private slots:
    void geometryOfAWindow();
    void geometryFollowsTheSize();
    void tooSmallPageHasNoGrid();
    void dashes_data();
    void dashes();
    void paintsFrameDashesAndGaps();
    void captionReadsBottomToTopFromItsAnchor();
};

void TrayGridTest::geometryOfAWindow() {
    // The frame leaves 20 at each side, 120 above and 200 below: 840 - 40 = 800 gives two columns
    // of 400, and 680 - 320 = 360 gives three rows of 120. The radius is 0.4 of the smaller cell
    // side, 0.4 * 120 = 48.
    const TrayGridGeometry g = trayGridGeometry(QSizeF(840, 680));
    QCOMPARE(g.frame, QRectF(QPointF(20, 120), QPointF(820, 480)));
    QCOMPARE(g.columnWidth, 400.0);
    QCOMPARE(g.rowHeight, 120.0);
    QCOMPARE(g.columnLine, QLineF(420, 120, 420, 480));
    QCOMPARE(g.rowLines[0], QLineF(20, 240, 820, 240));
    QCOMPARE(g.rowLines[1], QLineF(20, 360, 820, 360));
    QCOMPARE(g.circleCentre, QPointF(420, 300));
    QCOMPARE(g.circleRadius, 48.0);

    // The side captions are anchored 8 inside the frame at half its height; the other three stand
    // on the column line in the middle of their rows. The order matters, as the loop compares by
    // index.
    const QList<std::pair<QString, QPointF>> captions = {
        {"СОЗНАНИЕ", {812, 300}}, {"БЕССОЗНАТЕЛЬНОЕ", {28, 300}}, {"ПРОШЛОЕ", {420, 180}},
        {"НАСТОЯЩЕЕ", {420, 300}}, {"БУДУЩЕЕ", {420, 420}},
    };
    for (int i = 0; i < captions.size(); ++i) {
        QCOMPARE(g.captions[size_t(i)].text, captions[i].first);
        QCOMPARE(g.captions[size_t(i)].anchor, captions[i].second);
    }
    QVERIFY(g.drawable());
}

void TrayGridTest::geometryFollowsTheSize() {
    // A wide page: the rows bound the circle; a tall one: the columns do.
    const TrayGridGeometry wide = trayGridGeometry(QSizeF(1100, 760));
    QCOMPARE(wide.rowHeight, (760.0 - 320) / 3);
    QCOMPARE(wide.circleRadius, 0.4 * (760.0 - 320) / 3);
    QCOMPARE(wide.circleCentre, QPointF(550, 340));
    // Columns are (400 - 40) / 2 = 180 wide and rows about 293 high, so the column sets the
    // radius: 0.4 * 180 = 72.
    const TrayGridGeometry tall = trayGridGeometry(QSizeF(400, 1200));
    QCOMPARE(tall.columnWidth, 180.0);
    QCOMPARE(tall.circleRadius, 72.0);
}

void TrayGridTest::tooSmallPageHasNoGrid() {
    // A height of 320 is used up by the margins above and below, and a width of 40 by those at the
    // sides. A cell side of zero is already too small to draw.
    QVERIFY(!trayGridGeometry(QSizeF(300, 320)).drawable());
    QVERIFY(!trayGridGeometry(QSizeF(40, 700)).drawable());
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    // At 300 high the rows would be negative; paint() must then leave the image untouched, which
    // the comparison with a second black image proves.
    TrayGridPainter::paint(p, image.size());
    p.end();
    QImage black(300, 300, QImage::Format_RGB32);
    black.fill(Qt::black);
    QCOMPARE(image, black);
}

// A dash is 8 long and a gap 6, so dashes start at multiples of 14. The last one is cut at the end
// of the line, and a line of exactly 14 gets no dash of zero length.
void TrayGridTest::dashes_data() {
    QTest::addColumn<double>("length");
    QTest::addColumn<Intervals>("expected");
    QTest::newRow("30 px") << 30.0 << Intervals{{0, 8}, {14, 22}, {28, 30}};
    QTest::newRow("empty") << 0.0 << Intervals{};
    QTest::newRow("shorter than a dash") << 5.0 << Intervals{{0, 5}};
    QTest::newRow("ends in a gap") << 12.0 << Intervals{{0, 8}};
    QTest::newRow("a gap exactly") << 14.0 << Intervals{{0, 8}};
    QTest::newRow("just past a gap") << 14.5 << Intervals{{0, 8}, {14, 14.5}};
    QTest::newRow("dash exactly") << 22.0 << Intervals{{0, 8}, {14, 22}};
}

void TrayGridTest::dashes() {
    QFETCH(double, length);
    QFETCH(Intervals, expected);
    QCOMPARE(dashIntervals(length), expected);
}

void TrayGridTest::paintsFrameDashesAndGaps() {
    QImage image(840, 680, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    TrayGridPainter::paint(p, image.size());
    p.end();

    auto lit = [&](int x, int y) { return image.pixelColor(x, y) != QColor(Qt::black); };
    // The frame edges.
    QVERIFY(lit(20, 420));
    QVERIFY(lit(600, 120));
    QVERIFY(lit(820, 420));
    QVERIFY(lit(600, 480));
    // Dash 20 of the first row line covers x 300..308, then a 6 px gap.
    QVERIFY(lit(304, 240));
    // The gap runs from 308 to 314, so 311 is its middle, away from any soft dash ends.
    QVERIFY(!lit(311, 240));
    // Inside a cell and outside the frame nothing is drawn.
    QVERIFY(!lit(200, 180));
    QVERIFY(!lit(600, 60));
    QVERIFY(!lit(600, 560));
    // The solid circle, left and right of its centre.
    QVERIFY(lit(372, 300) || lit(373, 300));
    QVERIFY(lit(468, 300) || lit(467, 300));
    // In the accent colour.
    const QColor frame = image.pixelColor(600, 120);
    QVERIFY(frame.red() > frame.blue() && frame.green() > frame.blue());
}

void TrayGridTest::captionReadsBottomToTopFromItsAnchor() {
    // Turned a quarter anticlockwise, the text stands right of its anchor, centred on it vertically.
    QImage image(200, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    CaptionStyle style = trayGridCaptionStyle();
    // The ink is measured by any alpha above zero, so a blurred shadow would widen the box.
    style.shadowBlur = 0;
    drawRotatedCaption(p, QStringLiteral("НАСТОЯЩЕЕ"), QPointF(100, 150), style);
    p.end();

    // It starts empty and grows by one pixel at a time to the bounding box of the ink.
    QRect inked;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                inked |= QRect(x, y, 1, 1);
    QVERIFY(!inked.isEmpty());
    // One pixel left of the anchor is allowed for soft edges.
    QVERIFY2(inked.left() >= 99 && inked.right() <= 100 + 16, qPrintable(QString::number(inked.right())));
    // Nine letters in a row are much wider than high, so a box over three times as high as wide
    // shows that the text was turned.
    QVERIFY(inked.height() > inked.width() * 3);
    QVERIFY(qAbs(inked.center().y() - 150) <= 3);
}

QTEST_MAIN(TrayGridTest)
#include "tst_traygrid.moc"
