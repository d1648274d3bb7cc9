/*
 * Marks closed widgets with a dynamic property and looks for it up the parent chain, so one mark
 * covers everything inside.
 */
#include "app/ui/async.h"

namespace tz::app {

static const char *const kClosedProperty = "tzRouteClosed";

void markClosed(QWidget *w) {
    if (w)
        w->setProperty(kClosedProperty, true);
}

bool isClosed(const QWidget *w) {
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (p->property(kClosedProperty).toBool())
            return true;
    }
    return false;
}

} // namespace tz::app
