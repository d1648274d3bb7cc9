/*
 * Builds a Card of fixed size with an icon label centred in it; zero margins leave the full
 * boxSize to the icon, which is rendered for the box's own pixel ratio.
 */
#include "app/ui/iconbox.h"

#include "app/ui/card.h"
#include "app/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tz::app {

QWidget *buildIconBox(Icon icon, const QColor &color, int boxSize, int iconSize, QWidget *parent) {
    auto *box = new Card(parent, withAlpha(color, 0.1), 12);
    box->setFixedSize(boxSize, boxSize);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(box);
    label->setPixmap(iconPixmap(icon, color, iconSize, box->devicePixelRatioF()));
    layout->addWidget(label, 0, Qt::AlignCenter);
    return box;
}

} // namespace tz::app
