#pragma once

#include "app/card.h"

#include <QColor>

class QFrame;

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

// A thin horizontal line between entries.
QFrame *divider(const QColor &color = ui::withAlpha(ui::Colors::text, 0.1));

} // namespace tz::sessions
