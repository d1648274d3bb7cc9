#pragma once

#include "app/ui/card.h"
#include "app/ui/theme.h"

class QLayout;
class QVBoxLayout;

namespace tz::clients {

// Hides and deletes what the layout holds (widgets later, as they may be mid-event).
void clearLayout(QLayout *layout);
// A margin-less column added to `into`, to be filled and cleared again.
QVBoxLayout *addSlot(QVBoxLayout *into);

} // namespace tz::clients
