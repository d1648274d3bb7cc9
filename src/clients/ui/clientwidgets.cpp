/*
 * Empties a layout recursively and adds nested columns that can be emptied on their own.
 */
#include "clients/ui/clientwidgets.h"

#include <QLayout>
#include <QVBoxLayout>

namespace tz::clients {

void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // takeAt hands over ownership; a nested layout is itself the item, so it is emptied before
        // this.
        delete item;
    }
}

QVBoxLayout *addSlot(QVBoxLayout *into) {
    auto *l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    into->addLayout(l);
    return l;
}

} // namespace tz::clients
