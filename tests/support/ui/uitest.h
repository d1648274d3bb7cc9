#pragma once

#include "app/ui/navigator.h"
#include "app/ui/rootwindow.h"
#include "app/ui/theme.h"

#include "testsupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace tz::test {

// What an awaited route handed back, filled in by collect().
struct Outcome {
    bool done = false;
    tz::app::RouteResult value;
};

inline QCoro::Task<> collectInto(QCoro::Task<tz::app::RouteResult> task, std::shared_ptr<Outcome> out) {
    out->value = co_await std::move(task);
    out->done = true;
}

// Awaits the task in the background; the outcome fills in when it completes.
inline std::shared_ptr<Outcome> collect(QCoro::Task<tz::app::RouteResult> task) {
    auto out = std::make_shared<Outcome>();
    collectInto(std::move(task), out);
    return out;
}

// Lets queued calls and deferred deletions run.
inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The visible button with this text inside w, or nullptr.
inline QAbstractButton *findButton(QWidget *w, const QString &text) {
    for (auto *b : w->findChildren<QAbstractButton *>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// Turns the mouse wheel by notches (negative: towards the user, which scrolls a page down) over
// the middle of w, delivered as the pointer delivers it: to the widget under that point, then to
// its parents until one takes it.
inline void turnWheel(QWidget *w, int notches = -1) {
    const QPoint middle = w->rect().center();
    QWidget *target = w->childAt(middle);
    if (!target)
        target = w;
    QPointF at = target->mapFrom(w, middle);
    const QPointF global = target->mapToGlobal(at);
    while (target) {
        QWheelEvent turn(at, global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        turn.ignore();
        QApplication::sendEvent(target, &turn);
        if (turn.isAccepted() || target->isWindow())
            break;
        at += target->pos();
        target = target->parentWidget();
    }
    QCoreApplication::processEvents();
}

// The vertical scroll position of the nearest scroll area around w, or -1 when there is none.
inline int pageScroll(const QWidget *w) {
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p))
            return area->verticalScrollBar()->value();
    }
    return -1;
}

// Whether all of w lies within what the nearest scroll area around it shows.
inline bool shownInScrollArea(const QWidget *w) {
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto *area = qobject_cast<const QAbstractScrollArea *>(p)) {
            const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
            return area->viewport()->rect().contains(r);
        }
    }
    return false;
}

// Why `entry` (or the part `rect` of it, in its own coordinates) reaches under the floating "+"
// of the main shell, which stands 56 high and 24 above the bottom of the tab page `page`; an
// empty text when it ends above.
inline QString underFloatingButton(const QWidget *page, const QWidget *entry, QRect rect = {}) {
    if (rect.isNull())
        rect = entry->rect();
    const int bottom = entry->mapTo(page, rect.bottomLeft()).y();
    const int limit = page->height() - (24 + 56);
    if (bottom <= limit)
        return {};
    return QStringLiteral("%1 ends at %2, the \"+\" begins at %3")
        .arg(entry->objectName().isEmpty() ? QString::fromLatin1(entry->metaObject()->className()) : entry->objectName())
        .arg(bottom)
        .arg(limit);
}

// Scrolls the area to its end and gives the lowest entry its content shows (a child of the
// content), or nullptr.
inline QWidget *scrolledToLastEntry(QScrollArea *area) {
    QCoreApplication::processEvents();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QWidget *lowest = nullptr;
    for (QWidget *w : area->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisibleTo(area->widget()) && (!lowest || w->geometry().bottom() > lowest->geometry().bottom()))
            lowest = w;
    }
    return lowest;
}

// Types text into w key by key, letters of any alphabet (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget *w, const QString &text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Gives w the keyboard focus in its active window.
inline bool focusOn(QWidget *w) {
    QApplication::setActiveWindow(w->window());
    w->setFocus(Qt::OtherFocusReason);
    return QTest::qWaitFor([w] { return w->hasFocus(); }, 1000);
}

// A shown root window with instant transitions.
struct ShownRoot {
    ShownRoot() {
        tz::app::Motion::setScale(0);
        root.resize(800, 600);
        root.setFirstPage(new QWidget);
        root.show();
        if (!QTest::qWaitForWindowExposed(&root))
            qWarning("root window not exposed");
    }
    tz::app::Navigator *nav() const { return root.navigator(); }
    tz::app::RootWindow root;
};

// The child a screen names with its object name; null when there is none.
template <class T>
T *child(const QObject *parent, QAnyStringView name) {
    static_assert(QtPrivate::HasQ_OBJECT_Macro<T>::Value, "findChild needs the class's own meta-object");
    return parent ? parent->findChild<T *>(name.toString()) : nullptr;
}

} // namespace tz::test
