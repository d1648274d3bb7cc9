#pragma once

#include "app/card.h"

#include <QColor>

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


} // namespace tz::sessions
