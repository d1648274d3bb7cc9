/*
 * Paints a simulated sand tray from plain shapes, for use as a live widget and as an image.
 * buildVirtualPreview does all the scene drawing for both, so the preview and the rendered photo
 * show the same scene. Sizes are fixed in logical pixels and centred in the given area, and the
 * image version raises resolution through the device pixel ratio alone.
 */
#include "photos/ui/virtualpreview.h"

#include "app/ui/theme.h"
#include "photos/ui/traygrid.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tz::photos {

namespace {

constexpr QColor kSkyTop{30, 38, 56};
constexpr QColor kSkyBottom{44, 62, 80};
constexpr QColor kSand{226, 199, 150};
constexpr QColor kRim{121, 85, 61};
constexpr QColor kWater{173, 216, 230};

// In the three figure painters, base is the point on the ground, and shapes extend upwards from
// it. The crown reaches down to 17 px above base while the trunk rises to 22, so they overlap and
// no gap shows.
void paintTree(QPainter &p, const QPointF &base) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 76, 48));
    p.drawRect(QRectF(base.x() - 4, base.y() - 22, 8, 22));
    p.setBrush(QColor(56, 142, 60));
    p.drawEllipse(QPointF(base.x(), base.y() - 34), 17, 17);
}

void paintHouse(QPainter &p, const QPointF &base) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 240, 230));
    p.drawRect(QRectF(base.x() - 18, base.y() - 28, 36, 28));
    QPainterPath roof;
    roof.moveTo(base.x() - 24, base.y() - 28);
    roof.lineTo(base.x(), base.y() - 50);
    roof.lineTo(base.x() + 24, base.y() - 28);
    roof.closeSubpath();
    p.setBrush(QColor(192, 57, 43));
    p.drawPath(roof);
    p.setBrush(QColor(110, 76, 48));
    p.drawRect(QRectF(base.x() - 5, base.y() - 14, 10, 14));
}

void paintAnimal(QPainter &p, const QPointF &base) {
    const QColor fur(150, 111, 80);
    p.setPen(QPen(fur, 3, Qt::SolidLine, Qt::RoundCap));
    // Legs are drawn before the body, which hides their upper ends: they start 8 px above base and
    // the body ends 6 px above it.
    for (double x : {-10.0, -4.0, 6.0, 12.0})
        p.drawLine(QPointF(base.x() + x, base.y() - 8), QPointF(base.x() + x, base.y()));
    p.setPen(Qt::NoPen);
    p.setBrush(fur);
    p.drawEllipse(QRectF(base.x() - 16, base.y() - 20, 32, 14));
    p.drawEllipse(QPointF(base.x() + 18, base.y() - 22), 7, 7);
}

} // namespace

void buildVirtualPreview(QPainter &p, const QRectF &area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0, kSkyTop);
    sky.setColorAt(1, kSkyBottom);
    p.fillRect(area, sky);

    // The tray sketch and the caption below it, centred together.
    const QSizeF tray(200, 300);
    const double captionHeight = 40;
    // Tray and caption together are 340 high, so in a 400 x 800 area the tray starts at (100,
    // 230).
    const QPointF origin(area.center().x() - tray.width() / 2,
                         area.center().y() - (tray.height() + captionHeight) / 2);
    const QRectF box(origin, tray);
    p.setPen(QPen(kRim, 8));
    p.setBrush(kSand);
    // Insetting by half the 8 px pen keeps the rim's outer edge within the 200 x 300 box.
    p.drawRoundedRect(box.adjusted(4, 4, -4, -4), 16, 16);

    p.setPen(Qt::NoPen);
    p.setBrush(kWater);
    p.drawEllipse(QRectF(box.left() + 24, box.top() + 28, 90, 56));

    paintTree(p, QPointF(box.right() - 44, box.top() + 110));
    paintAnimal(p, QPointF(box.left() + 62, box.top() + 170));
    paintHouse(p, QPointF(box.right() - 58, box.top() + 205));

    p.setPen(kRim.darker(130));
    p.setFont(app::appFont(14, QFont::Bold));
    // The label starts 224 px below the box top, clear of the house standing at 205, and ends 20
    // px above the box bottom.
    p.drawText(QRectF(box.left() + 16, box.bottom() - 76, box.width() - 32, 56), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Симуляция песочного поля"));

    p.setPen(app::withAlpha(Qt::white, 0.7));
    p.setFont(app::appFont(13));
    // Spans the whole area rather than the tray, so the caption may be wider than the 200 px box.
    p.drawText(QRectF(area.left(), box.bottom() + 8, area.width(), captionHeight - 8), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Режим виртуального превью активен"));
    p.restore();
}

VirtualPreview::VirtualPreview(QWidget *parent) : QWidget(parent) {
    // Qt skips erasing the background, which holds because the sky gradient covers the whole
    // widget on each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("virtualPreview"));
}

void VirtualPreview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    buildVirtualPreview(p, rect());
}

QImage renderSimulatedPhoto(bool withGrid) {
    const QSize pixels = (QSizeF(kSimulatedPhotoLayout) * kSimulatedPhotoScale).toSize();
    QImage image(pixels, QImage::Format_RGB32);
    // Lets the scene be painted in layout units: at a scale of 3, x = 100 lands on pixel 300. It
    // must be set before the painter is opened.
    image.setDevicePixelRatio(kSimulatedPhotoScale);
    // A new QImage holds uninitialised pixels, so any edge row left over by rounding the size gets
    // the sky colour.
    image.fill(kSkyTop);
    QPainter p(&image);
    const QRectF area(QPointF(0, 0), QSizeF(kSimulatedPhotoLayout));
    buildVirtualPreview(p, area);
    // Painted last, over the scene, and in the same layout units; the grid starts at the origin,
    // as the area does.
    if (withGrid)
        TrayGridPainter::paint(p, area.size());
    p.end();
    // Back to 1 so that users of the image see its size in real pixels. The painter has to be
    // finished first.
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace tz::photos
