/*
 * Holds the navigator and the message bars in one window and reports mouse activity inside it. The
 * navigator's first page is a switcher, so setFirstPage() swaps its content without touching the
 * navigator. Each window registers itself while it lives, which lets of() find one even for a
 * widget outside its tree.
 */
#include "app/ui/rootwindow.h"

#include "app/ui/inputpolicy.h"
#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/pageswitcher.h"
#include "app/ui/theme.h"

#include <QApplication>
#include <QMouseEvent>

namespace tz::app {

static QList<RootWindow *> &liveRoots() {
    static QList<RootWindow *> list;
    return list;
}

RootWindow::RootWindow(QWidget *parent) : QWidget(parent) {
    liveRoots().append(this);
    setWindowTitle(QStringLiteral("Tiderest Zizoz"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Colors::page);
    setPalette(p);
    setMinimumSize(360, 480);

    m_navigator = new Navigator(this);
    m_firstPage = new PageSwitcher(PageSwitcher::Transition::SlideFade, Motion::kPageSwitchMs);
    m_navigator->setFirstPage(m_firstPage);
    m_messageBars = new MessageBarHost(this);
    // A filter on the application sees the events of all widgets, so activity is noticed even
    // where a child consumes the press.
    qApp->installEventFilter(this);
    installInputPolicy();
}

RootWindow::~RootWindow() {
    qApp->removeEventFilter(this);
    liveRoots().removeAll(this);
}

void RootWindow::setFirstPage(QWidget *page) { m_firstPage->setPage(page); }

QWidget *RootWindow::firstPage() const { return m_firstPage->page(); }

// No layout manages these children, so their geometry has to follow the window here.
void RootWindow::resizeEvent(QResizeEvent *) {
    m_navigator->setGeometry(rect());
    m_messageBars->reposition();
}

bool RootWindow::eventFilter(QObject *watched, QEvent *event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress ||
        (type == QEvent::MouseMove && static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton)) {
        // A press that a child ignores travels on to its parents; count it once.
        auto *input = static_cast<QInputEvent *>(event);
        // The same press reaching a parent keeps its timestamp and type and is skipped; a move
        // with the press's timestamp still counts, as its type differs.
        if (watched->isWidgetType() && (input->timestamp() != m_lastPointerTimestamp || type != m_lastPointerType)) {
            auto *w = static_cast<QWidget *>(watched);
            if (w == this || isAncestorOf(w)) {
                m_lastPointerTimestamp = input->timestamp();
                m_lastPointerType = type;
                emit pointerActivity();
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

RootWindow *RootWindow::of(const QWidget *w) {
    for (const QWidget *p = w; p; p = p->parentWidget()) {
        if (auto *r = qobject_cast<RootWindow *>(const_cast<QWidget *>(p)))
            return r;
    }
    if (w) {
        if (auto *r = w->window()->findChild<RootWindow *>())
            return r;
    }
    // With two or more windows alive the choice would be ambiguous, so the result is null, as it
    // is with none.
    return liveRoots().size() == 1 ? liveRoots().first() : nullptr;
}

} // namespace tz::app
