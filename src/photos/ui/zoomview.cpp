/*
 * Shows one image fitted into the widget and lets wheel, pinch and drag change a scale and a pan
 * offset that painting applies on top of the fit. The pan is counted in widget pixels from the
 * widget's centre, so zero means centred. Zooming, turning, dragging and resizing run clampPan(),
 * and paintEvent() uses the stored values as they are. The mouse handlers share a pressed and a
 * dragged flag, which decide whether a release is a tap.
 */
#include "photos/ui/zoomview.h"

#include "photos/photoimage.h"

#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace tz::photos {

using namespace tz::app;

// minScale must not exceed maxScale, because zoomBy() passes both to std::clamp as its bounds.
ZoomableImageView::ZoomableImageView(double minScale, double maxScale, QWidget *parent)
    : QWidget(parent), m_minScale(minScale), m_maxScale(maxScale), m_spinner(new Spinner(32, Colors::accent, 3, this)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(64, 64);
    setCursor(Qt::OpenHandCursor);
}

// The turns, scale and pan survive, so the next image appears with them unless resetZoom() is
// called.
void ZoomableImageView::setLoading() {
    m_state = State::Loading;
    m_image = {};
    m_spinner->show();
    update();
}

void ZoomableImageView::setImage(const QImage &image) {
    m_image = image;
    m_state = image.isNull() ? State::Broken : State::Shown;
    m_spinner->hide();
    update();
}

void ZoomableImageView::setQuarterTurns(qint64 turns) {
    m_turns = normalizedTurns(turns);
    clampPan();
    update();
}

void ZoomableImageView::setSpinnerColor(const QColor &color) { m_spinner->setColor(color); }

// The fit uses the turned size, so a picture on its side is fitted by its swapped width and
// height; paintEvent() swaps them back for drawing.
QRectF ZoomableImageView::fittedRect() const {
    if (m_image.isNull())
        return {};
    return fitRect(turnedSize(m_image.size(), m_turns), QRectF(rect()));
}

void ZoomableImageView::zoomBy(double factor, QPointF around) {
    // At a limit the clamped scale equals the current one, and the early return leaves the pan
    // alone.
    const double next = std::clamp(m_scale * factor, m_minScale, m_maxScale);
    if (next == m_scale)
        return;
    // Keep the point under the pointer where it is.
    const QPointF centre = QRectF(rect()).center();
    // Doubling the scale at x = 150 in a widget 200 wide gives fromCentre 50 and a pan of 50 - 100
    // = -50. The picture point then lies at 100 - 50 + 2 * 50 = 150 again.
    const QPointF fromCentre = around - centre - m_pan;
    m_pan += fromCentre - fromCentre * (next / m_scale);
    m_scale = next;
    clampPan();
    update();
}

void ZoomableImageView::resetZoom() {
    m_scale = 1.0;
    m_pan = {};
    update();
}

void ZoomableImageView::clampPan() {
    // The zoomed view may move only as far as it still covers the widget; smaller, it stays centred.
    const double spareX = std::max(0.0, width() * (m_scale - 1.0) / 2.0);
    // At scale 1.5 a height of 400 leaves 400 * 0.5 / 2 = 100 pixels each way. Below scale 1 the
    // product is negative, and the max keeps the clamp's bounds in order.
    const double spareY = std::max(0.0, height() * (m_scale - 1.0) / 2.0);
    m_pan.setX(std::clamp(m_pan.x(), -spareX, spareX));
    m_pan.setY(std::clamp(m_pan.y(), -spareY, spareY));
}

void ZoomableImageView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    if (m_state == State::Broken) {
        const int icon = 64;
        const bool withText = !m_brokenText.isEmpty();
        const QRectF area = rect();
        const double top = area.center().y() - (withText ? icon / 2.0 + 14 : icon / 2.0);
        p.drawPixmap(QPointF(area.center().x() - icon / 2.0, top),
                     iconPixmap(Icon::BrokenImage, withAlpha(Colors::text, 0.38), icon, devicePixelRatioF()));
        if (withText) {
            p.setPen(withAlpha(Colors::text, 0.6));
            p.setFont(appFont(14));
            p.drawText(QRectF(0, top + icon + 8, width(), 24), Qt::AlignCenter, m_brokenText);
        }
        return;
    }
    if (m_state != State::Shown)
        return;
    const QRectF fitted = fittedRect();
    const QPointF centre = QRectF(rect()).center();
    // The picture is turned about its own centre, then scaled, then moved, so the pan is not
    // multiplied by the scale and follows the pointer one to one.
    p.translate(centre + m_pan);
    p.scale(m_scale, m_scale);
    p.rotate(90.0 * m_turns);
    // In the turned frame the picture's own width and height apply.
    const QSizeF drawn = m_turns % 2 ? fitted.size().transposed() : fitted.size();
    p.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), m_image);
}

void ZoomableImageView::resizeEvent(QResizeEvent *) {
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    clampPan();
}

void ZoomableImageView::wheelEvent(QWheelEvent *e) {
    // One notch of 120 units zooms by 1.2, two by 1.44, and a notch back divides by 1.2.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(1.2, steps), e->position());
    e->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    m_pressed = true;
    m_dragged = false;
    m_pressPos = m_lastPos = e->position();
    setCursor(Qt::ClosedHandCursor);
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent *e) {
    if (!m_pressed)
        return;
    // Once set, the flag holds until the next press, so returning to the start does not make a
    // drag a tap.
    if ((e->position() - m_pressPos).manhattanLength() > 6)
        m_dragged = true;
    if (m_dragged) {
        m_pan += e->position() - m_lastPos;
        clampPan();
        update();
    }
    m_lastPos = e->position();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(e);
    m_pressed = false;
    setCursor(Qt::OpenHandCursor);
    if (!m_dragged)
        emit tapped();
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
        m_pressed = false; // the second press of a double click is no tap of its own
}

bool ZoomableImageView::event(QEvent *e) {
    if (e->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            zoomBy(1.0 + g->value(), g->position());
            return true;
        }
    }
    return QWidget::event(e);
}

} // namespace tz::photos
