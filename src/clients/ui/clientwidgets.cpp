#include "clients/ui/clientwidgets.h"

#include <QLayout>
#include <QMouseEvent>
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

TapCard::TapCard(std::function<void()> onTap, QWidget *parent, QColor background, int radius)
    : app::Card(parent, background, radius), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void TapCard::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace tz::clients
