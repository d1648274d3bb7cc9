/*
 * Computes and paints the zone grid shown over the camera picture. trayGridGeometry turns a page
 * size into plain coordinates without painting, and TrayGridPainter::paint draws from them in
 * order: frame, dashed dividers, circle, captions. The drawing helpers save and restore the
 * painter, so pens and transforms set in one don't leak into the next.
 */
#include "photos/ui/traygrid.h"

#include "app/ui/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>

namespace tz::photos {

namespace {

constexpr double kSide = 20;     // frame inset from the left and right
constexpr double kTop = 120;     // room for the top bar
constexpr double kBottom = 200;  // room for the hint and the shutter
constexpr double kCaptionInset = 28;
constexpr double kDash = 8;
constexpr double kGap = 6;

} // namespace

// For a 400 x 800 page the frame runs from (20, 120) to (380, 600), columns are 180 wide and rows
// 160 high. The dividers lie at x = 200 and y = 280 and 440, and the circle has radius 0.4 * 160 =
// 64. Sizes below the margins give zero or negative cells, which drawable() reports.
TrayGridGeometry trayGridGeometry(const QSizeF &size) {
    const double w = size.width();
    const double h = size.height();
    TrayGridGeometry g;
    g.frame = QRectF(QPointF(kSide, kTop), QPointF(w - kSide, h - kBottom));
    g.columnWidth = (w - 2 * kSide) / 2;
    g.rowHeight = (h - kTop - kBottom) / 3;

    const double columnX = kSide + g.columnWidth;
    g.columnLine = QLineF(columnX, kTop, columnX, h - kBottom);
    for (int i = 0; i < 2; ++i) {
        const double y = kTop + (i + 1) * g.rowHeight;
        g.rowLines[size_t(i)] = QLineF(kSide, y, w - kSide, y);
    }

    // The 80 is kBottom - kTop, which puts the centre in the middle of the frame: (800 - 80) / 2 =
    // 360, halfway between 120 and 600. Changing either margin means changing this number too.
    const QPointF centre(w / 2, (h - 80) / 2);
    g.circleCentre = centre;
    g.circleRadius = 0.4 * std::min(g.columnWidth, g.rowHeight);

    g.captions = {{
        {QStringLiteral("СОЗНАНИЕ"), QPointF(w - kCaptionInset, centre.y())},
        {QStringLiteral("БЕССОЗНАТЕЛЬНОЕ"), QPointF(kCaptionInset, centre.y())},
        {QStringLiteral("ПРОШЛОЕ"), QPointF(centre.x(), kTop + 0.5 * g.rowHeight)},
        {QStringLiteral("НАСТОЯЩЕЕ"), QPointF(centre.x(), kTop + 1.5 * g.rowHeight)},
        {QStringLiteral("БУДУЩЕЕ"), QPointF(centre.x(), kTop + 2.5 * g.rowHeight)},
    }};
    return g;
}

QList<std::pair<double, double>> dashIntervals(double length) {
    QList<std::pair<double, double>> out;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // lengths.
    if (!(length > 0))
        return out;
    // A length of 20 gives {0, 8} and {14, 20}: the second dash would reach 22 and is cut.
    for (double s = 0; s < length; s += kDash + kGap)
        out.append({s, std::min(s + kDash, length)});
    return out;
}

void drawDashedLine(QPainter &painter, const QPointF &from, const QPointF &to, const QPen &pen) {
    const QLineF line(from, to);
    const double length = line.length();
    const auto dashes = dashIntervals(length);
    // Also guards the divisions by length below, as a line of no length has no dashes.
    if (dashes.isEmpty())
        return;
    painter.save();
    painter.setPen(pen);
    for (const auto &[start, end] : dashes)
        painter.drawLine(line.pointAt(start / length), line.pointAt(end / length));
    painter.restore();
}

CaptionStyle trayGridCaptionStyle() {
    CaptionStyle style;
    style.font = app::appFont(10, QFont::Bold);
    style.font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    style.color = app::withAlpha(TrayGridPainter::kAccent, 0.8);
    style.shadow = Qt::black;
    style.shadowBlur = 2;
    return style;
}

void drawRotatedCaption(QPainter &painter, const QString &text, const QPointF &anchor, const CaptionStyle &style) {
    painter.save();
    painter.translate(anchor);
    // A quarter turn anticlockwise: the text's x axis now points up the page and its y axis to the
    // right, so the glyphs lie to the right of the anchor.
    painter.rotate(qRadiansToDegrees(-1.5708));

    const QFontMetricsF metrics(style.font);
    const double width = metrics.horizontalAdvance(text);
    QPainterPath path;
    path.addText(QPointF(-width / 2, metrics.ascent()), style.font, text);

    // A soft shadow without offset: widening strokes of falling opacity around the glyphs.
    if (style.shadowBlur > 0) {
        painter.setBrush(Qt::NoBrush);
        // The wide, faint stroke goes first and the narrow, denser one over it. With a blur of 2
        // they are 3 px at opacity 0.15, then 1.5 px at 0.30. Strokes straddle the outline, so the
        // fill below must come last to cover their inner half.
        for (int step = 2; step >= 1; --step) {
            QPen halo(app::withAlpha(style.shadow, 0.15 * (3 - step)), style.shadowBlur * step * 0.75);
            halo.setJoinStyle(Qt::RoundJoin);
            painter.setPen(halo);
            painter.drawPath(path);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.color);
    painter.drawPath(path);
    painter.restore();
}

void TrayGridPainter::paint(QPainter &painter, const QSizeF &size) {
    const TrayGridGeometry g = trayGridGeometry(size);
    if (!g.drawable())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(app::withAlpha(kAccent, 0.8), 2));
    painter.drawRect(g.frame);

    const QPen thin(app::withAlpha(kAccent, 0.6), 1.5);
    drawDashedLine(painter, g.columnLine.p1(), g.columnLine.p2(), thin);
    for (const QLineF &row : g.rowLines)
        drawDashedLine(painter, row.p1(), row.p2(), thin);
    // drawDashedLine has restored the frame's pen, so the thin one is set again; the brush is
    // still empty, which leaves the circle see-through.
    painter.setPen(thin);
    painter.drawEllipse(g.circleCentre, g.circleRadius, g.circleRadius);

    const CaptionStyle style = trayGridCaptionStyle();
    for (const auto &caption : g.captions)
        drawRotatedCaption(painter, caption.text, caption.anchor, style);
    painter.restore();
}

} // namespace tz::photos
