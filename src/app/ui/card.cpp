/*
 * Paints rounded cards and turns a left press and release on one into a tap. The setters store a
 * value and ask for a repaint; paintEvent() builds the shape from them.
 */
#include "app/ui/card.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tz::app {

Card::Card(QWidget *parent, QColor background, int radius)
    : QWidget(parent), m_background(background), m_radius(radius) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void Card::setBackground(const QColor &c) {
    m_background = c;
    update();
}

void Card::setBorder(const QColor &c, qreal width) {
    m_border = c;
    m_borderWidth = width;
    update();
}

void Card::setRadius(int radius) {
    m_radius = radius;
    update();
}

void Card::setTopCornersOnly(bool on) {
    m_topOnly = on;
    update();
}

void Card::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so half of it would fall outside the widget: a border of 2
    // moves the path in by 1.
    const qreal inset = m_borderWidth > 0 ? m_borderWidth / 2 : 0;
    QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    if (m_topOnly) {
        // Extend below the widget so the bottom corners stay square.
        r.setBottom(r.bottom() + m_radius);
        // Without a border, a height of 100 and a radius of 16 end the path at 116, with the
        // curves starting at 100, below the visible part. A border shows no bottom line for the
        // same reason.
        path.addRoundedRect(r, m_radius, m_radius);
        p.setClipRect(rect());
    } else {
        path.addRoundedRect(r, m_radius, m_radius);
    }
    p.fillPath(path, m_background);
    if (m_borderWidth > 0 && m_border.alpha() > 0) {
        p.setPen(QPen(m_border, m_borderWidth));
        p.drawPath(path);
    }
}

SectionCard::SectionCard(QWidget *parent, const QMargins &padding, QColor background, int radius)
    : Card(parent, background, radius), m_column(new QVBoxLayout(this)) {
    setBorder(withAlpha(Colors::text, 0.12));
    m_column->setContentsMargins(padding);
}

TapCard::TapCard(QWidget *parent, QColor background, int radius) : Card(parent, background, radius) {
    setCursor(Qt::PointingHandCursor);
}

TapCard::TapCard(std::function<void()> onTap, QWidget *parent, QColor background, int radius)
    : TapCard(parent, background, radius) {
    setOnTap(std::move(onTap));
}

void TapCard::setOnTap(std::function<void()> onTap) {
    // Removes only the handler set here before; other listeners of clicked stay connected.
    disconnect(m_onTap);
    m_onTap = connect(this, &TapCard::clicked, this, std::move(onTap));
}

void TapCard::mousePressEvent(QMouseEvent *e) {
    // A press of another button clears the flag, so a tap needs the left button both times.
    m_pressed = e->button() == Qt::LeftButton;
    e->accept();
}

void TapCard::mouseReleaseEvent(QMouseEvent *e) {
    // Dragging off the card before letting go cancels the tap.
    const bool inside = rect().contains(e->position().toPoint());
    if (m_pressed && e->button() == Qt::LeftButton && inside && isEnabled())
        emit clicked();
    m_pressed = false;
    e->accept();
}

} // namespace tz::app
