#pragma once

#include <QColor>
#include <QFont>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>

class QPainter;
class QPen;

namespace tz::photos {

// The analytical zone grid of the sand tray laid over the camera picture: a frame the tray's
// edges are aligned to, two columns (unconscious left, conscious right), three rows (past,
// present, future) and a central circle. Coordinates are logical pixels of the page body.
struct TrayGridGeometry {
    struct Caption {
        QString text;
        QPointF anchor;
    };

    QRectF frame;
    double columnWidth = 0;
    double rowHeight = 0;
    QLineF columnLine;
    std::array<QLineF, 2> rowLines;
    QPointF circleCentre;
    double circleRadius = 0;
    // Right edge, left edge, then the three rows from the top.
    std::array<Caption, 5> captions;

    // A page too small for the margins gets no grid.
    bool drawable() const { return columnWidth > 0 && rowHeight > 0; }
};

TrayGridGeometry trayGridGeometry(const QSizeF &size);

// The stretches along a dashed line of the given length that carry ink: 8 px dashes with 6 px
// gaps from the start, the last one cut at the end.
QList<std::pair<double, double>> dashIntervals(double length);

// The look of the captions.
struct CaptionStyle {
    QFont font;
    QColor color;
    QColor shadow;
    double shadowBlur = 0;
};

CaptionStyle trayGridCaptionStyle();

void drawDashedLine(QPainter &painter, const QPointF &from, const QPointF &to, const QPen &pen);
// Text read from bottom to top, centred on the anchor along its reading direction, its top edge on
// the anchor.
void drawRotatedCaption(QPainter &painter, const QString &text, const QPointF &anchor, const CaptionStyle &style);

class TrayGridPainter {
public:
    static constexpr QColor kAccent{255, 209, 102};

    static void paint(QPainter &painter, const QSizeF &size);
};

} // namespace tz::photos
