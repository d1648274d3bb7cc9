#pragma once

#include "app/ui/icons.h"

#include <QColor>

class QWidget;

namespace tz::app {

// A square with rounded corners on a faint tint of the colour, holding the icon in that colour:
// the mark of a dialog's header.
QWidget *buildIconBox(Icon icon, const QColor &color, int boxSize, int iconSize, QWidget *parent = nullptr);

} // namespace tz::app
