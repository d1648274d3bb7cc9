#pragma once

#include "app/ui/theme.h"

#include <QMargins>
#include <QWidget>

#include <functional>

class QVBoxLayout;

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

// A section of a page: a card with the thin light border and a column inside its padding.
class SectionCard : public Card {
public:
    explicit SectionCard(QWidget *parent = nullptr, const QMargins &padding = {16, 16, 16, 16},
                         QColor background = Colors::card, int radius = 16);
    QVBoxLayout *column() const { return m_column; }

private:
    QVBoxLayout *m_column;
};

// A card that reacts to a click anywhere on it: a left press and release both on the card.
class TapCard : public Card {
    Q_OBJECT
public:
    explicit TapCard(QWidget *parent = nullptr, QColor background = Colors::card, int radius = 16);
    // A card that runs the callback on each click.
    TapCard(std::function<void()> onTap, QWidget *parent, QColor background = Colors::card, int radius = 16);
    // For a callback that needs the card itself, set once the card exists; it replaces the last one.
    void setOnTap(std::function<void()> onTap);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    bool m_pressed = false;
    QMetaObject::Connection m_onTap;
};

} // namespace tz::app
