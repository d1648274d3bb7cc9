#pragma once

#include "app/card.h"

#include <QColor>

class QGraphicsEffect;

namespace tz::sessions {

// A card that reacts to a click anywhere on it.
class TapCard : public ui::Card {
    Q_OBJECT
public:
    explicit TapCard(QWidget *parent = nullptr, QColor background = ui::Colors::card, int radius = 16);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool m_pressed = false;
};

// A soft glow of the colour around a widget.
QGraphicsEffect *makeGlow(const QColor &color, QObject *parent);

} // namespace tz::sessions
