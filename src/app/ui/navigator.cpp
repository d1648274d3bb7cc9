/*
 * Keeps a stack of pages, dialogs and sheets inside one widget and lets a coroutine wait for the
 * result of each one it opens. Opening goes through addRoute, which stacks the widget, moves the
 * focus and returns a completion; closing goes through closeAt, which removes the route, restores
 * visibility and focus and then completes the waiter. Slot 0 is the first page, which has no
 * completion and is replaced rather than popped. Dialogs and sheets are wrapped in an overlay that
 * lays out, animates and dismisses itself through the navigator. The free functions at the end
 * find the navigator from any widget.
 */
#include "app/ui/navigator.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/drafts.h"
#include "app/ui/inputpolicy.h"
#include "app/ui/rootwindow.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include "core/logging.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::app {

namespace detail {

// The first result wins; later calls are ignored, so a route that is closed and then torn down
// cannot answer twice. If no coroutine waits yet, the result is just stored. The waiter is moved
// out before use, so it is resumed at most once.
void RouteCompletion::complete(RouteResult r) {
    if (done)
        return;
    done = true;
    result = std::move(r);
    if (auto h = std::exchange(waiter, {})) {
        // Resume after the closing code has returned, never inside it.
        QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
    }
}

// A dialog or sheet: a full-size layer that dims what is below and holds the card.
class OverlayRoute : public QWidget {
public:
    struct Options {
        static Options of(const DialogOptions &o) {
            return {RouteKind::Dialog, o.dismissible, o.bare, false, o.width, o.minWidth, o.maxWidth, o.padding, o.radius};
        }
        // Sheets have no fixed or minimum width and no padding: relayout() takes the width from
        // maxWidth and the window, and the content reaches the edges of the frame.
        static Options of(const SheetOptions &o) {
            return {RouteKind::Sheet, o.dismissible, o.bare, o.handle, 0, 0, o.maxWidth, 0, o.radius};
        }
        RouteKind kind = RouteKind::Dialog;
        bool dismissible = true;
        bool bare = false;
        bool handle = true;
        int width = 0;
        int minWidth = 0;
        int maxWidth = 560;
        int padding = 24;
        int radius = 24;
    };

    // Builds the frame around the content and starts the opening animation. The frame is placed by
    // relayout(), not by a layout of this widget, because its position follows the animation and
    // the drag.
    OverlayRoute(QWidget *content, Options options) : m_kind(options.kind), m_options(options) {
        const RouteKind kind = options.kind;
        setFocusPolicy(Qt::ClickFocus);
        if (options.bare) {
            m_frame = new QWidget(this);
        } else {
            auto *card = new Card(this, Colors::card, options.radius);
            // A sheet sits on the bottom edge of the window, so just its upper corners are
            // rounded.
            card->setTopCornersOnly(kind == RouteKind::Sheet);
            m_frame = card;
        }
        auto *layout = new QVBoxLayout(m_frame);
        layout->setSpacing(0);
        if (kind == RouteKind::Sheet) {
            layout->setContentsMargins(0, 0, 0, 0);
            if (!options.bare && options.handle) {
                layout->addSpacing(12);
                layout->addWidget(makeSheetHandle(m_frame), 0, Qt::AlignHCenter);
                layout->addSpacing(8);
            }
        } else {
            const int pad = options.bare ? 0 : options.padding;
            layout->setContentsMargins(pad, pad, pad, pad);
        }
        layout->addWidget(content);
        // The drag that closes a sheet is read from the frame's mouse events in eventFilter().
        m_frame->installEventFilter(this);

        // With a scaled duration of 0 no animation is made and m_progress keeps its initial 1.0,
        // so the overlay appears complete at once.
        const int ms = Motion::scaled(Motion::kOverlayMs);
        if (ms > 0) {
            m_progress = 0;
            // A dialog fades in through this effect; a sheet has none and slides up through the
            // offset in relayout().
            if (kind == RouteKind::Dialog) {
                auto *effect = new QGraphicsOpacityEffect(m_frame);
                effect->setOpacity(0);
                m_frame->setGraphicsEffect(effect);
            }
            auto *anim = new QVariantAnimation(this);
            anim->setStartValue(0.0);
            anim->setEndValue(1.0);
            anim->setDuration(ms);
            anim->setEasingCurve(QEasingCurve::OutCubic);
            connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_progress = v.toDouble();
                // Null for a sheet, which has no opacity effect; the layout and the dimming still
                // follow the progress.
                if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_frame->graphicsEffect()))
                    effect->setOpacity(m_progress);
                relayout();
                update();
            });
            connect(anim, &QVariantAnimation::finished, this, [this] {
                m_progress = 1;
                // Removing the effect also deletes it, and the frame is painted directly again
                // instead of through an offscreen image.
                m_frame->setGraphicsEffect(nullptr);
                relayout();
                update();
            });
            anim->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }

    QWidget *frame() const { return m_frame; }

    // Places the frame for the current size, progress and drag offset. It runs on resize, on
    // layout requests, on each animation step and during a drag, so it must stay free of side
    // effects beyond the geometry. Before the overlay has a size it does nothing.
    void relayout() {
        const QRect r = rect();
        if (r.isEmpty())
            return;
        // Wrapped text makes the height depend on the width, so the width is settled first in both
        // branches.
        auto heightFor = [this](int w) {
            return m_frame->hasHeightForWidth() ? m_frame->heightForWidth(w) : m_frame->sizeHint().height();
        };
        if (m_kind == RouteKind::Dialog) {
            const int insetH = r.width() > 480 ? 40 : 16;
            const int insetV = 24;
            // With maxWidth 560, a window 1000 wide gives min(560, 920) = 560, and one 400 wide
            // gives min(560, 368) = 368. The outer max keeps a very narrow window from giving a
            // negative width.
            const int maxW = std::max(0, std::min(m_options.maxWidth, r.width() - 2 * insetH));
            // A fixed width wins over the size hint and minWidth, but the limit from the window is
            // applied last and can cut any of them.
            int w = m_options.width > 0 ? m_options.width
                                        : std::max(m_frame->sizeHint().width(), m_options.minWidth);
            w = std::min(w, maxW);
            const int h = std::min(heightFor(w), r.height() - 2 * insetV);
            m_frame->setGeometry((r.width() - w) / 2, (r.height() - h) / 2, w, std::max(0, h));
        } else {
            const int w = std::min(m_options.maxWidth, r.width());
            // At least 48 pixels stay free above a sheet when the window is taller than that,
            // which leaves a place to click outside it.
            const int h = std::max(0, std::min(heightFor(w), r.height() - 48));
            // How far the sheet is pushed below the bottom edge. At progress 0.25 a sheet 300 high
            // is 225 pixels down; at 1.0 just the drag offset is left.
            const int hidden = int((1.0 - m_progress) * h) + m_dragOffset;
            m_frame->setGeometry((r.width() - w) / 2, r.height() - h + hidden, w, h);
        }
    }

    // The common end of Escape, a click outside and a long drag. The waiter gets no result. The
    // navigator hides this widget and deletes it later, so the event handler that called may still
    // finish.
    void dismiss() {
        if (!m_options.dismissible)
            return;
        if (auto *nav = qobject_cast<Navigator *>(parentWidget()))
            nav->close(this, std::nullopt);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // The dimming grows with the animation up to an alpha of 138 out of 255.
        p.fillRect(rect(), QColor(0, 0, 0, int(138 * m_progress)));
    }

    void resizeEvent(QResizeEvent *) override { relayout(); }

    bool event(QEvent *e) override {
        // The frame is in no layout here, so a change of its size hint arrives as a layout request
        // and the frame has to be fitted by hand.
        if (e->type() == QEvent::LayoutRequest)
            relayout();
        return QWidget::event(e);
    }

    // Remembers where the press began. Accepting mouse events keeps them from passing on to the
    // navigator behind.
    void mousePressEvent(QMouseEvent *e) override {
        m_pressOutside = !m_frame->geometry().contains(e->position().toPoint());
        e->accept();
    }

    void mouseReleaseEvent(QMouseEvent *e) override {
        e->accept();
        // Both press and release must be outside the frame: selecting text and letting go beyond
        // the card does not close it.
        if (m_pressOutside && !m_frame->geometry().contains(e->position().toPoint()))
            dismiss();
        m_pressOutside = false;
    }

    // Swallowed so that a wheel turn left over from the content does not travel further up the
    // parents.
    void wheelEvent(QWheelEvent *e) override { e->accept(); }

    void keyPressEvent(QKeyEvent *e) override {
        if (e->key() == Qt::Key_Escape)
            dismiss();
        // Outside a QDialog a button takes only Space; Enter on the button that has the
        // keyboard presses it too, as in every other dialog of the desktop.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
            auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            if (button && isAncestorOf(button) && button->isEnabled() && button->isVisible())
                button->click();
        }
        // Accepted whatever the key was, so keys that the content did not use stay inside the
        // overlay.
        e->accept();
    }

    // Tab and Shift+Tab cycle through the controls of this dialog or sheet only.
    bool focusNextPrevChild(bool next) override {
        // A part of a control that hands its focus to the control (the text of a spin box) is
        // the control itself: counting it twice would send Tab back to where it came from.
        QList<QWidget *> chain;
        for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if (!isAncestorOf(w) || !w->isVisibleTo(this) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
                continue;
            QWidget *target = w;
            while (target->focusProxy())
                target = target->focusProxy();
            if (!chain.contains(target))
                chain.append(target);
        }
        // The chain holds focus targets by now, so this test sees the control itself and not its
        // inner part.
        chain.removeIf(passesTab);
        // Returning true even with nothing to focus stops Qt from looking for the next control
        // outside the overlay.
        if (chain.isEmpty())
            return true;
        const int at = chain.indexOf(QApplication::focusWidget());
        const int n = int(chain.size());
        // Wraps at both ends. With three controls, Tab from index 2 gives (2 + 1 + 3) % 3 = 0 and
        // Shift+Tab from 0 gives (0 - 1 + 3) % 3 = 2. When the focus is on none of them, Tab
        // starts at the first and Shift+Tab at the last.
        const int to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : -1) + n) % n;
        chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    // Dragging a sheet down by its background closes it past a third of its height.
    bool eventFilter(QObject *o, QEvent *e) override {
        if (o != m_frame || m_kind != RouteKind::Sheet || !m_options.dismissible)
            return false;
        switch (e->type()) {
        // Taking the press makes the frame receive the moves and the release that follow. Presses
        // that a child control accepted do not get here. Global positions are used because the
        // frame itself moves under the pointer during the drag.
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(e);
            m_dragStartY = me->globalPosition().y();
            m_dragging = true;
            return true;
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                auto *me = static_cast<QMouseEvent *>(e);
                // Clamped at 0, so an upward drag does not lift the sheet off the bottom edge.
                m_dragOffset = std::max(0, int(me->globalPosition().y() - m_dragStartY));
                relayout();
                return true;
            }
            return false;
        case QEvent::MouseButtonRelease:
            if (m_dragging) {
                m_dragging = false;
                // For a frame 300 high, 101 pixels close it and 100 do not. The distance is
                // compared before the offset is reset; the relayout below then puts the sheet back
                // in place.
                const bool far = m_dragOffset > m_frame->height() / 3;
                m_dragOffset = 0;
                if (far)
                    dismiss();
                else
                    relayout();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    RouteKind m_kind;
    Options m_options;
    QWidget *m_frame = nullptr;
    double m_progress = 1.0;
    bool m_pressOutside = false;
    bool m_dragging = false;
    qreal m_dragStartY = 0;
    int m_dragOffset = 0;
};

} // namespace detail

// The navigators alive now, entered and removed by their constructor and destructor.
// Navigator::of() falls back on this list when the widget tree gives no answer.
static QList<Navigator *> &liveNavigators() {
    static QList<Navigator *> list;
    return list;
}

// The focus is watched for the whole application because a click or a call elsewhere can move it
// out of an open dialog. The connection is kept so that the destructor can cut it early.
Navigator::Navigator(QWidget *parent) : QWidget(parent) {
    liveNavigators().append(this);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                           [this](QWidget *, QWidget *now) { keepFocusInside(now); });
}

Navigator::~Navigator() {
    liveNavigators().removeAll(this);
    // Children die after this body; they must not call back into a half-destroyed navigator.
    disconnect(m_focusWatch);
    // Routes still open at this point answer their waiters with no result, so no coroutine is left
    // suspended. The waiters resume from the event loop, when this navigator is already gone.
    for (auto &r : m_routes) {
        if (r.widget)
            disconnect(r.widget, nullptr, this, nullptr);
        if (r.content)
            disconnect(r.content, nullptr, this, nullptr);
        if (r.completion)
            r.completion->complete(std::nullopt);
    }
}

// Puts a page in slot 0 and leaves the routes above it open. A different page that was there is
// retired; passing null empties the slot but keeps it, so the indexes of the other routes do not
// shift.
void Navigator::setFirstPage(QWidget *page) {
    if (m_routes.empty()) {
        m_routes.push_back({});
    } else if (m_routes[0].widget && m_routes[0].widget != page) {
        // Disconnected before the delayed deletion, so the old page's end is not reported to a
        // stack that no longer holds it.
        disconnect(m_routes[0].widget, nullptr, this, nullptr);
        markClosed(m_routes[0].widget);
        m_routes[0].widget->hide();
        m_routes[0].widget->deleteLater();
    }
    Route &r = m_routes[0];
    r.kind = RouteKind::Page;
    r.widget = page;
    r.content = page;
    // Kept for onRouteDestroyed(), which compares them with the dying object; the widget pointers
    // may already read null by then.
    r.identity = page;
    r.contentIdentity = page;
    if (page) {
        page->setParent(this);
        page->setGeometry(rect());
        // The new page goes beneath the routes that are already open above it.
        page->lower();
        connect(page, &QObject::destroyed, this, &Navigator::onRouteDestroyed);
    }
    updateVisibility();
    emit routesChanged();
}

QWidget *Navigator::firstPage() const { return m_routes.empty() ? nullptr : m_routes[0].widget.data(); }

// Adds a route on top and shows it. The returned completion is shared between the stack and the
// waiting coroutine, so it outlives whichever lets go first.
std::shared_ptr<detail::RouteCompletion> Navigator::addRoute(RouteKind kind, QWidget *widget, QWidget *content,
                                                             bool keepOnReplacement) {
    if (m_routes.empty())
        m_routes.push_back({}); // an empty first slot keeps "above the first" meaningful
    auto completion = std::make_shared<detail::RouteCompletion>();
    Route r;
    r.kind = kind;
    r.widget = widget;
    r.content = content;
    r.identity = widget;
    r.contentIdentity = content;
    r.completion = completion;
    // Read before the new widget is shown and focused below; closeAt() gives the focus back to it.
    r.focusBefore = QApplication::focusWidget();
    r.keepOnReplacement = keepOnReplacement;
    widget->setParent(this);
    widget->setGeometry(rect());
    connect(widget, &QObject::destroyed, this, &Navigator::onRouteDestroyed);
    // For a dialog or sheet the content is a child of the overlay and may be deleted on its own,
    // which has to close the route as well.
    if (content != widget)
        connect(content, &QObject::destroyed, this, &Navigator::onRouteDestroyed);
    m_routes.push_back(r);
    widget->show();
    widget->raise();
    updateVisibility();
    // A page takes the focus itself, while a dialog or sheet hands it to a control inside, so that
    // typing can start at once.
    if (kind == RouteKind::Page)
        widget->setFocus(Qt::OtherFocusReason);
    else
        focusFirstIn(widget);
    tz::logLine(tz::lcApp, QStringLiteral("Navigator: opened %1 (depth %2)")
                    .arg(kind == RouteKind::Page ? QStringLiteral("page")
                         : kind == RouteKind::Dialog ? QStringLiteral("dialog")
                                                     : QStringLiteral("sheet"))
                    .arg(depth()));
    emit routesChanged();
    return completion;
}

// The route is added as soon as this is called, since a QCoro task starts running at once; the
// coroutine then suspends until the route is completed.
QCoro::Task<RouteResult> Navigator::open(RouteKind kind, QWidget *widget, QWidget *content, bool keepOnReplacement) {
    detail::RouteAwaiter closing{addRoute(kind, widget, content, keepOnReplacement)};
    co_return co_await closing;
}

QCoro::Task<RouteResult> Navigator::push(QWidget *page) { return open(RouteKind::Page, page, page); }

// The route's widget is the overlay and its content is the caller's widget, so contentAt() still
// returns what the caller passed in.
QCoro::Task<RouteResult> Navigator::showDialog(QWidget *content, DialogOptions o) {
    return open(RouteKind::Dialog, new detail::OverlayRoute(content, detail::OverlayRoute::Options::of(o)), content,
                o.keepOnReplacement);
}

QCoro::Task<RouteResult> Navigator::showSheet(QWidget *content, SheetOptions o) {
    return open(RouteKind::Sheet, new detail::OverlayRoute(content, detail::OverlayRoute::Options::of(o)), content);
}

// Closes the top route, whose waiter gets no result, and pushes the page in its place. At depth 1
// the first page stays and the new page goes above it.
QCoro::Task<RouteResult> Navigator::replace(QWidget *page) {
    if (depth() > 1)
        closeAt(depth() - 1, std::nullopt);
    return push(page);
}

bool Navigator::pop(RouteResult result) {
    if (depth() <= 1)
        return false;
    closeAt(depth() - 1, std::move(result));
    return true;
}

bool Navigator::close(QWidget *insideRoute, RouteResult result) {
    // -1 means that the widget is in no route, 0 that it is in the first page; neither can be
    // closed here. A route in the middle can be, and those above it stay open.
    const int index = indexOf(insideRoute);
    if (index <= 0)
        return false;
    closeAt(index, std::move(result));
    return true;
}

void Navigator::closeAllAboveFirst() {
    while (depth() > 1)
        closeAt(depth() - 1, std::nullopt);
}

void Navigator::closeAllHoldingRows() {
    // A kept dialog stays only while nothing below it goes: it must not end up over another page.
    int kept = 1;
    // With a first page, a kept dialog, a page and another kept dialog, this stops at 2: the page
    // goes, and the upper dialog goes with it despite its flag.
    while (kept < depth() && m_routes[size_t(kept)].keepOnReplacement)
        ++kept;
    // Text typed and not saved on what closes is kept as a draft of its record.
    for (int i = kept; i < depth(); ++i)
        keepTypedTextOf(m_routes[size_t(i)].widget);
    // A second pass, so the typed text of all closing routes has been collected before the first
    // of them is hidden and scheduled for deletion.
    while (depth() > kept)
        closeAt(depth() - 1, std::nullopt);
}

RouteKind Navigator::kindAt(int index) const { return m_routes.at(size_t(index)).kind; }

QWidget *Navigator::contentAt(int index) const { return m_routes.at(size_t(index)).content.data(); }

QWidget *Navigator::routeWidgetAt(int index) const { return m_routes.at(size_t(index)).widget.data(); }

// Searches from the top for the route whose widget is w or contains it. Null or a widget outside
// the stack gives -1.
int Navigator::indexOf(const QWidget *w) const {
    for (int i = depth() - 1; i >= 0; --i) {
        const QWidget *rw = m_routes[size_t(i)].widget.data();
        if (rw && w && (rw == w || rw->isAncestorOf(w)))
            return i;
    }
    return -1;
}

// The single way out for a route above the first. The order matters: the route leaves the stack
// before anything else reacts, visibility is settled before the focus is restored, and the waiter
// and the signal come last, when the stack is consistent again.
void Navigator::closeAt(int index, RouteResult result) {
    // A copy, because the entry is erased below while its widgets, focus and completion are still
    // needed.
    Route r = m_routes[size_t(index)];
    const bool wasTop = index == depth() - 1;
    m_routes.erase(m_routes.begin() + index);
    if (r.widget) {
        // Without this the delayed deletion would call onRouteDestroyed() for a route already
        // closed.
        disconnect(r.widget, nullptr, this, nullptr);
        markClosed(r.widget);
        r.widget->hide();
        r.widget->deleteLater();
    }
    if (r.content)
        disconnect(r.content, nullptr, this, nullptr);
    updateVisibility();
    // Closing a route below the top leaves the focus where it is.
    if (wasTop && !m_routes.empty()) {
        QWidget *top = m_routes.back().widget;
        // The old focus is used only if it lies in the route now on top and is visible, which is
        // why updateVisibility() has to run first. Otherwise a dialog or sheet picks its first
        // field and a page takes the focus itself.
        if (r.focusBefore && top && (top == r.focusBefore || top->isAncestorOf(r.focusBefore)) &&
            r.focusBefore->isVisible())
            r.focusBefore->setFocus(Qt::OtherFocusReason);
        else if (top && m_routes.back().kind != RouteKind::Page)
            focusFirstIn(top);
        else if (top)
            top->setFocus(Qt::OtherFocusReason);
    }
    tz::logLine(tz::lcApp, QStringLiteral("Navigator: closed route (depth %1)").arg(depth()));
    if (r.completion)
        r.completion->complete(std::move(result));
    emit routesChanged();
}

// Handles a widget or content deleted by someone else. Slot 0 is emptied but kept; a higher route
// closes with no result, so its waiter does not hang. The loop ends at the first match because
// closeAt() changes the list it walks.
void Navigator::onRouteDestroyed(QObject *o) {
    for (int i = 0; i < depth(); ++i) {
        Route &r = m_routes[size_t(i)];
        if (r.identity != o && r.contentIdentity != o)
            continue;
        if (i == 0) {
            r = Route{};
            emit routesChanged();
        } else {
            closeAt(i, std::nullopt);
        }
        return;
    }
}

// Hides everything below the topmost page and shows the rest. For page, dialog, page, sheet the
// cover is index 2, so 0 and 1 are hidden and 2 and 3 are visible; dialogs and sheets do not hide
// what they dim.
void Navigator::updateVisibility() {
    int cover = 0;
    for (int i = 0; i < depth(); ++i) {
        if (m_routes[size_t(i)].kind == RouteKind::Page && m_routes[size_t(i)].widget)
            cover = i;
    }
    for (int i = 0; i < depth(); ++i) {
        if (QWidget *w = m_routes[size_t(i)].widget)
            w->setVisible(i >= cover);
    }
}

// Pulls the focus back when it lands on a part of this navigator below an open dialog or sheet.
// Focus outside the navigator, or a page on top, is left alone.
void Navigator::keepFocusInside(QWidget *now) {
    if (!now || m_routes.empty() || m_routes.back().kind == RouteKind::Page || !isAncestorOf(now))
        return;
    QWidget *top = m_routes.back().widget;
    if (!top || top == now || top->isAncestorOf(now))
        return;
    // Waits until the focus change under way has finished, then checks everything again, since the
    // route may have closed or the focus moved back meanwhile. With this as context the call is
    // dropped if the navigator dies first.
    QTimer::singleShot(0, this, [this] {
        if (m_routes.empty() || m_routes.back().kind == RouteKind::Page)
            return;
        QWidget *top = m_routes.back().widget;
        QWidget *f = QApplication::focusWidget();
        if (top && f && isAncestorOf(f) && f != top && !top->isAncestorOf(f))
            focusFirstIn(top);
    });
}

void Navigator::focusFirstIn(QWidget *w) {
    // A list, slider or spin box that starts with the keyboard would take the wheel turns meant
    // for scrolling the dialog: it gets the focus only when nothing else can. The dialog's own
    // scroll area only scrolls, and an icon button of its header (close, help) is no field, so
    // the keyboard starts in the first field.
    QWidget *firstIconButton = nullptr;
    QWidget *firstValueControl = nullptr;
    QWidget *firstScrollArea = nullptr;
    for (QWidget *c = w->nextInFocusChain(); c && c != w; c = c->nextInFocusChain()) {
        if (w->isAncestorOf(c) && c->isVisibleTo(w) && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus)) {
            // Points at the slot for a control that should wait, or is null for an ordinary one,
            // which gets the focus right away. The first control of each kind is the one
            // remembered.
            QWidget **later = qobject_cast<QScrollArea *>(c)   ? &firstScrollArea
                              : valueControlAt(c)              ? &firstValueControl
                              : qobject_cast<QToolButton *>(c) ? &firstIconButton
                                                               : nullptr;
            if (!later) {
                c->setFocus(Qt::TabFocusReason);
                return;
            }
            if (!*later)
                *later = c;
        }
    }
    // In order of preference: an icon button, then a value control, then a scroll area.
    for (QWidget *fallback : {firstIconButton, firstValueControl, firstScrollArea}) {
        if (fallback) {
            fallback->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // Nothing inside can take the focus, so the widget itself gets it and keys such as Escape
    // still reach an overlay.
    w->setFocus(Qt::OtherFocusReason);
}

// Hidden routes are resized too, so they have the right size when they are uncovered.
void Navigator::resizeEvent(QResizeEvent *) {
    for (auto &r : m_routes) {
        if (r.widget)
            r.widget->setGeometry(rect());
    }
}

// Looks for the nearest navigator among the widget and its parents, then for the one of its
// window. The last resort, also for a null widget, is the sole living navigator; with several the
// choice would be arbitrary, so the result is null.
Navigator *Navigator::of(const QWidget *w) {
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (auto *n = qobject_cast<Navigator *>(const_cast<QWidget *>(p)))
            return n;
    }
    if (w) {
        if (auto *root = qobject_cast<RootWindow *>(w->window()))
            return root->navigator();
        if (auto *n = w->window()->findChild<Navigator *>())
            return n;
    }
    return liveNavigators().size() == 1 ? liveNavigators().first() : nullptr;
}

// The navigator for from; without one the orphan is deleted.
static Navigator *navigatorFor(const QWidget *from, QWidget *orphan) {
    Navigator *nav = Navigator::of(from);
    if (!nav) {
        tz::logLine(tz::lcApp, QStringLiteral("Navigator: no window to show a page in"));
        delete orphan;
    }
    return nav;
}

// With no navigator the page is deleted and the result is empty, the same as for a page closed
// without a result, so the caller must not rely on the page after this call.
QCoro::Task<RouteResult> pushPage(const QWidget *from, QWidget *page) {
    Navigator *nav = navigatorFor(from, page);
    if (!nav) // (an if, not a ?: - each co_await stands in a statement of its own)
        co_return std::nullopt;
    auto pushing = nav->push(page);
    co_return co_await pushing;
}

QCoro::Task<RouteResult> showDialog(const QWidget *from, QWidget *content, DialogOptions options) {
    Navigator *nav = navigatorFor(from, content);
    if (!nav) // (an if, not a ?: - each co_await stands in a statement of its own)
        co_return std::nullopt;
    auto showing = nav->showDialog(content, options);
    co_return co_await showing;
}

QCoro::Task<RouteResult> showSheet(const QWidget *from, QWidget *content, SheetOptions options) {
    Navigator *nav = navigatorFor(from, content);
    if (!nav) // (an if, not a ?: - each co_await stands in a statement of its own)
        co_return std::nullopt;
    auto showing = nav->showSheet(content, options);
    co_return co_await showing;
}

// Returns false when there is no navigator or the widget is not inside a route above the first
// page.
bool closeRoute(QWidget *insideRoute, RouteResult result) {
    Navigator *nav = Navigator::of(insideRoute);
    return nav && nav->close(insideRoute, std::move(result));
}

} // namespace tz::app
