/*
 * Turns a left press and release on the same card into one click signal, and makes the thin line
 * drawn between entries.
 */
#include "sessionwidgets.h"

#include "app/theme.h"

#include <QFrame>
#include <QMouseEvent>

namespace tz::sessions {

TapCard::TapCard(QWidget *parent, QColor background, int radius) : ui::Card(parent, background, radius) {
    setCursor(Qt::PointingHandCursor);
}

void TapCard::mousePressEvent(QMouseEvent *e) {
    m_pressed = e->button() == Qt::LeftButton;
    // Accepting keeps the press from also reaching the parent widget.
    e->accept();
}

void TapCard::mouseReleaseEvent(QMouseEvent *e) {
    // The release arrives here even when the pointer has left the card, so dragging off it cancels
    // the click.
    const bool inside = rect().contains(e->position().toPoint());
    if (m_pressed && e->button() == Qt::LeftButton && inside && isEnabled())
        emit clicked();
    m_pressed = false;
    e->accept();
}

// The line has no parent yet; the caller must place or own it.
QFrame *divider(const QColor &color) {
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(ui::cssColor(color)));
    return line;
}

} // namespace tz::sessions
