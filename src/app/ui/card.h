#pragma once

#include "app/ui/theme.h"

#include <QWidget>

namespace tz::app {

// A rounded panel painted in one colour, optionally with a thin border. Put a layout on it.
class Card : public QWidget {
public:
    explicit Card(QWidget *parent = nullptr, QColor background = Colors::card, int radius = 16);

    void setBackground(const QColor &c);
    QColor background() const { return m_background; }
    void setBorder(const QColor &c, qreal width = 1.0);
    void setRadius(int radius);
    int radius() const { return m_radius; }
    // Sheets round only their top corners.
    void setTopCornersOnly(bool on);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_background;
    QColor m_border = Qt::transparent;
    qreal m_borderWidth = 0;
    int m_radius;
    bool m_topOnly = false;
};

} // namespace tz::app
