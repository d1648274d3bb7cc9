#pragma once

#include "app/ui/card.h"
#include "app/ui/theme.h"

#include <functional>

class QLayout;
class QVBoxLayout;

namespace tz::clients {

// Hides and deletes what the layout holds (widgets later, as they may be mid-event).
void clearLayout(QLayout *layout);
// A margin-less column added to `into`, to be filled and cleared again.
QVBoxLayout *addSlot(QVBoxLayout *into);

// A card that runs a callback when a press ends on it.
class TapCard : public app::Card {
public:
    TapCard(std::function<void()> onTap, QWidget *parent, QColor background = app::Colors::card, int radius = 16);
    // For a callback that needs the card itself, set once the card exists.
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    std::function<void()> m_onTap;
};

} // namespace tz::clients
