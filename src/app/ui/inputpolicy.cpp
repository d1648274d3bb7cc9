#include "app/ui/inputpolicy.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace tz::app {

namespace {

bool isValueControl(const QWidget *w) {
    if (qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    return qobject_cast<const QAbstractSlider *>(w) && !qobject_cast<const QScrollBar *>(w);
}

// Hands the turn to the scroll areas around the control, innermost first, until one scrolls.
void scrollPageUnder(QWidget *control, const QWheelEvent *e) {
    const QPointF global = e->globalPosition();
    for (QWidget *w = control->parentWidget(); w; w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (area && area->viewport()->isAncestorOf(control)) {
            QWidget *viewport = area->viewport();
            QWheelEvent turn(viewport->mapFromGlobal(global), global, e->pixelDelta(), e->angleDelta(), e->buttons(),
                             e->modifiers(), e->phase(), e->inverted(), e->source(), e->pointingDevice());
            turn.setAccepted(false);
            QCoreApplication::sendEvent(viewport, &turn);
            if (turn.isAccepted())
                return;
        }
        if (w->isWindow())
            return;
    }
}

bool isTabStop(const QWidget *w) { return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus); }

// The first stop inside a scroll area's content, if it has one.
QWidget *stopInside(const QScrollArea *area) {
    const QWidget *content = area->widget();
    if (!content)
        return nullptr;
    for (QWidget *w = area->nextInFocusChain(); w && w != area; w = w->nextInFocusChain()) {
        if (content->isAncestorOf(w) && isTabStop(w))
            return w;
    }
    return nullptr;
}

// Moving into a field scrolls it into view: Tab goes on into the area's first field, Shift+Tab
// back past the area.
void passScrollArea(QScrollArea *area, bool forward) {
    QWidget *to = stopInside(area);
    if (!to || forward) {
        if (to)
            to->setFocus(Qt::TabFocusReason);
        return;
    }
    for (QWidget *w = area->previousInFocusChain(); w && w != area; w = w->previousInFocusChain()) {
        if (w->window() == area->window() && isTabStop(w) && !passesTab(w)) {
            w->setFocus(Qt::BacktabFocusReason);
            return;
        }
    }
}

class InputPolicy : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Polish) {
            // A control that took the focus from a wheel turn would then take the turns meant
            // for the page.
            auto *w = qobject_cast<QWidget *>(o);
            if (w && isValueControl(w) && w->focusPolicy() == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (e->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(e)->reason();
            auto *area = qobject_cast<QScrollArea *>(o);
            if (area && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
                passScrollArea(area, reason == Qt::TabFocusReason);
            return false;
        }
        if (e->type() != QEvent::Wheel || !o->isWidgetType())
            return false;
        QWidget *control = valueControlAt(static_cast<QWidget *>(o));
        if (!control || control->hasFocus())
            return false;
        scrollPageUnder(control, static_cast<QWheelEvent *>(e));
        e->accept(); // handled: the toolkit must not pass it on to the parents a second time
        return true;
    }
};

} // namespace

bool passesTab(const QWidget *w) {
    const auto *area = qobject_cast<const QScrollArea *>(w);
    return area && stopInside(area);
}

QWidget *valueControlAt(QWidget *w) {
    for (; w; w = w->parentWidget()) {
        if (isValueControl(w))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

void onUserSlide(QAbstractSlider *slider, QObject *context, std::function<void(int)> then) {
    // An action has moved the position by the time it is announced; the value follows it after.
    QObject::connect(slider, &QAbstractSlider::actionTriggered, context, [slider, then = std::move(then)](int) {
        const int position = slider->sliderPosition();
        if (position != slider->value())
            then(position);
    });
}

void installInputPolicy() {
    static QPointer<InputPolicy> installed;
    if (installed || !qApp)
        return;
    installed = new InputPolicy(qApp);
    qApp->installEventFilter(installed);
    // Controls polished before the policy came keep the toolkit's focus policy; mend them too.
    for (QWidget *w : QApplication::allWidgets()) {
        if (isValueControl(w) && w->focusPolicy() == Qt::WheelFocus)
            w->setFocusPolicy(Qt::StrongFocus);
    }
}

} // namespace tz::app
