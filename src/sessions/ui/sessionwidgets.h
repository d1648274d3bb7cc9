#pragma once

#include "app/ui/card.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

#include <QColor>
#include <QPushButton>

class QFrame;
class QLabel;

namespace tz::ui {
class Spinner;
}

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

// A small text button with an icon before its label. While busy it is disabled and a 12 x 12
// ring turns where the icon was.
class BusyTextButton : public QPushButton {
public:
    BusyTextButton(const QString &text, ui::Icon icon, const QColor &color = ui::Colors::accent,
                   QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    ui::Spinner *ring() const { return m_ring; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void place();
    QLabel *m_icon;
    ui::Spinner *m_ring;
    bool m_busy = false;
};

} // namespace tz::sessions
