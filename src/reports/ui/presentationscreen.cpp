/*
 * Runs the full-screen slide show from reading the photographs to locking the application
 * afterwards. The constructor builds the widgets and starts loadSlides, which ends in either the
 * empty state or the slides. Keys, taps and arrow buttons all become a SlideAction handled by
 * apply, which asks the pager to move; the pager reports each movement back, and the arrows and
 * dots follow its position. The screen changes its window's state when first shown and puts it
 * back in its destructor.
 */
#include "reports/ui/presentationscreen.h"

#include "reports/ui/presentationwidgets.h"

#include "app/ui/async.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "database/mediapaths.h"

#include <QCoroFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tz::reports {

using namespace tz::app;

namespace {

// A round button laid over the photograph. The mirrored form flips the icon horizontally, which is
// how the right chevron also serves as the left arrow.
QToolButton *overlayButton(Icon icon, const QString &tip, QWidget *parent, bool mirrored = false) {
    auto *b = iconButton(icon, Colors::text, 28, tip, parent);
    if (mirrored) {
        const QPixmap px = iconPixmap(icon, Colors::text, 28, parent->devicePixelRatioF());
        b->setIcon(QIcon(px.transformed(QTransform().scale(-1, 1))));
    }
    // Focus has to stay on the screen: a focused button would take Space for itself instead of
    // letting it turn the page.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(48, 48);
    b->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 110); border-radius: 24px; }"));
    return b;
}

// Gives nothing when the text is switched off, missing or only white space, so no caption appears
// above an empty section. Otherwise the text is returned untrimmed.
std::optional<QString> nonEmpty(bool wanted, const std::optional<QString> &text) {
    if (!wanted || !text || text->trimmed().isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

PresentationScreen::PresentationScreen(PresentationArgs args, app::Provided<db::SessionRepository> sessions,
                                       QWidget *parent)
    : QWidget(parent), m_args(std::move(args)), m_sessions(std::move(sessions)) {
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt not to clear the background first; this holds because paintEvent fills the whole
    // widget with black.
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_loading = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new Spinner(40, Colors::accent, 3, m_loading), 0, Qt::AlignCenter);

    m_empty = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(8, 8, 8, 8);
    m_back = iconButton(Icon::ArrowBack, Colors::text, 24, QStringLiteral("Назад"), m_empty);
    m_back->setFocusPolicy(Qt::NoFocus);
    connect(m_back, &QToolButton::clicked, this, &PresentationScreen::leave);
    emptyLayout->addWidget(m_back, 0, Qt::AlignLeft | Qt::AlignTop);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(
        makeLabel(QStringLiteral("Нет фото для отображения"), TextStyle::large, withAlpha(Colors::text, 0.7), m_empty),
        0, Qt::AlignCenter);
    emptyLayout->addStretch(1);

    m_pager = new SlidePager(this);
    // The pager reports x in its own coordinates, while the tap zones are measured across the
    // screen.
    m_pager->onTap = [this](qreal x) { handleSlideTap(x + m_pager->x()); };
    m_pager->onMoved = [this] { onPositionChanged(); };
    m_pager->onSettle = [this](int page) { goToPage(page); };

    m_close = overlayButton(Icon::Close, QStringLiteral("Закрыть"), this);
    connect(m_close, &QToolButton::clicked, this, &PresentationScreen::leave);
    m_left = overlayButton(Icon::ChevronRight, QStringLiteral("Назад"), this, true);
    m_left->setObjectName(QStringLiteral("leftArrow"));
    connect(m_left, &QToolButton::clicked, this, [this] { apply(SlideAction::Previous); });
    m_right = overlayButton(Icon::ChevronRight, QStringLiteral("Вперед"), this);
    m_right->setObjectName(QStringLiteral("rightArrow"));
    connect(m_right, &QToolButton::clicked, this, [this] { apply(SlideAction::Next); });
    m_dots = new PageDots(this);

    // setState touches all the child widgets, and loading can end in showEmpty or showSlides, so
    // both steps wait until every widget exists.
    setState(State::Loading);
    startDetached(lcReports, loadSlides(), QStringLiteral("Presentation: loading failed: "));
}

// The window is restored here and not in leave, so it happens also when the screen is destroyed
// without its close button or Escape.
PresentationScreen::~PresentationScreen() { restoreWindow(); }

// While pages move the position is fractional: 1.4 counts as page 1, 1.6 as page 2.
int PresentationScreen::currentPage() const { return m_slides.isEmpty() ? 0 : qRound(m_pager->position()); }

bool PresentationScreen::isCompact() const {
    const QWidget *w = window();
    return (w ? w->width() : width()) < kCompactBelow;
}

SlideView *PresentationScreen::slideView(int index) const { return m_pager->slides().value(index); }

QCoro::Task<void> PresentationScreen::loadSlides() {
    // The screen can be closed while a read is pending, so the guard is checked after each
    // co_await before members are used again.
    ScreenGuard guard(this);
    QList<PresentationSlide> slides;
    try {
        // The coroutine's own copy, used for all reads without going back to m_sessions after a
        // wait.
        db::SessionRepository repository = *m_sessions.get();
        const QSet<qint64> picked(m_args.photoIds.begin(), m_args.photoIds.end());
        QFuture<QList<db::Session>> reading = repository.getClientSessions(m_args.client.id);
        const QList<db::Session> sessions = slideSessions(co_await reading);
        if (!guard)
            co_return;
        // Numbers cover all live sessions, before the picked photographs are looked at: if only
        // the third session has any, its slides still say #3.
        m_sessionNumbers = reports::sessionNumbers(sessions);
        for (const db::Session &session : sessions) {
            QFuture<QList<db::ImageItem>> readingPhotos = repository.getSessionImages(session.id);
            const QList<db::ImageItem> images = co_await readingPhotos;
            if (!guard)
                co_return;
            slides += slidesOf(session, images, picked, [](const QString &stored) { return db::resolveImagePath(stored); });
        }
    } catch (const std::exception &e) {
        // Nothing to show: the empty screen, whose back button leaves (and locks) as always.
        logLine(lcReports, QStringLiteral("Presentation: could not read the photographs: ") + errorText(e));
        if (guard)
            showEmpty();
        co_return;
    }
    if (!guard)
        co_return;
    if (slides.isEmpty())
        showEmpty();
    else
        showSlides(std::move(slides));
}

void PresentationScreen::showEmpty() {
    m_slides.clear();
    setState(State::Empty);
}

void PresentationScreen::showSlides(QList<PresentationSlide> slides) {
    m_slides = std::move(slides);
    QList<SlideView *> views;
    for (const PresentationSlide &slide : m_slides)
        views.append(buildSlide(slide));
    // The pager needs its slides before setState, which reads their count and position to set up
    // the arrows and dots.
    m_pager->setSlides(views);
    setState(State::Slides);
    setFocus(Qt::OtherFocusReason);
}

SlideView *PresentationScreen::buildSlide(const PresentationSlide &slide) {
    SlideView::Content content;
    // A session without a number would show as #0; loadSlides fills the numbers before any slide
    // is built.
    content.title =
        slideTitle(m_sessionNumbers.value(slide.session.id, 0), slide.session.sessionDate, m_args.hideDates);
    content.primaryRequest = nonEmpty(m_args.showPrimaryRequest, m_args.client.primaryRequest);
    content.notes = nonEmpty(m_args.showNotes, slide.session.therapyNotes);
    if (m_args.showAiTags)
        content.tags = slideTagNames(slide.image.aiTags);
    auto *view = new SlideView(slide, content, m_pager);
    view->setCompact(isCompact());
    return view;
}

void PresentationScreen::setState(State s) {
    m_state = s;
    m_loading->setVisible(s == State::Loading);
    m_empty->setVisible(s == State::Empty);
    m_pager->setVisible(s == State::Slides);
    refreshControls();
    layoutOverlays();
}

void PresentationScreen::refreshControls() {
    const bool shown = m_state == State::Slides && m_controlsVisible;
    const int current = currentPage();
    const int count = int(m_slides.size());
    m_close->setVisible(shown);
    m_left->setVisible(shown && current > 0);
    m_right->setVisible(shown && current < count - 1);
    m_dots->setVisible(shown);
    // Must come before layoutOverlays, because the width of the dots depends on the number of
    // pages.
    m_dots->setPages(count, current);
    for (SlideView *view : m_pager->slides())
        view->setControlsVisible(m_controlsVisible);
    layoutOverlays();
}

// Runs for every step of a turn or drag, so the controls are refreshed only when the nearest page
// has changed or the left arrow no longer matches it.
void PresentationScreen::onPositionChanged() {
    if (m_state != State::Slides)
        return;
    const int current = currentPage();
    if (m_dots->current() != current || m_left->isVisible() != (m_controlsVisible && current > 0))
        refreshControls();
}

void PresentationScreen::layoutOverlays() {
    const QRect r = rect();
    m_loading->setGeometry(r);
    m_empty->setGeometry(r);
    m_pager->setGeometry(r);
    m_close->move(r.width() - 24 - m_close->width(), 24);
    m_left->move(24, (r.height() - m_left->height()) / 2);
    m_right->move(r.width() - 24 - m_right->width(), (r.height() - m_right->height()) / 2);
    const QSize dots = m_dots->sizeHint();
    // The dots are 12 high. In a window 1080 high their top is at 1050 and their centre at 1056,
    // 24 above the bottom edge.
    m_dots->setGeometry((r.width() - dots.width()) / 2, r.height() - 24 - dots.height() / 2, dots.width(), dots.height());
    // The pager covers the whole screen, so the controls have to be stacked above it to be seen
    // and clicked.
    m_close->raise();
    m_left->raise();
    m_right->raise();
    m_dots->raise();
}

// Pages beyond either end are clamped by the pager, and a scaled duration of zero makes it jump
// without animation.
void PresentationScreen::goToPage(int page) {
    if (m_slides.isEmpty())
        return;
    m_pager->animateTo(page, Motion::scaled(kPageTurnMs));
}

void PresentationScreen::apply(SlideAction action) {
    switch (action) {
    case SlideAction::None:
        return;
    case SlideAction::Next:
        // Counted from the nearest page, not from the target of a running turn. On the way from 0
        // to 1, a press at position 0.4 still aims at 1, while one at 0.6 aims at 2.
        goToPage(currentPage() + 1);
        return;
    case SlideAction::Previous:
        goToPage(currentPage() - 1);
        return;
    case SlideAction::Leave:
        leave();
        return;
    case SlideAction::ToggleControls:
        m_controlsVisible = !m_controlsVisible;
        refreshControls();
        return;
    }
}

bool PresentationScreen::handleSlideKey(QKeyEvent *event) {
    // While loading or empty, no key is claimed, and keyPressEvent hands it to QWidget, which lets
    // it travel on to the parent.
    if (m_state != State::Slides)
        return false;
    const SlideKeyOutcome outcome = slideKey(event->key(), event->type() == QEvent::KeyPress, event->isAutoRepeat(),
                                             currentPage(), int(m_slides.size()));
    if (!outcome.handled)
        return false;
    apply(outcome.action);
    return true;
}

void PresentationScreen::handleSlideTap(qreal x) {
    if (m_state != State::Slides)
        return;
    apply(slideTap(x, width(), currentPage(), int(m_slides.size())));
}

void PresentationScreen::keyPressEvent(QKeyEvent *e) {
    if (handleSlideKey(e))
        e->accept();
    else
        QWidget::keyPressEvent(e);
}

void PresentationScreen::leave() { closeRoute(this); }

void PresentationScreen::resizeEvent(QResizeEvent *) {
    const bool compact = isCompact();
    for (SlideView *view : m_pager->slides())
        view->setCompact(compact);
    layoutOverlays();
}

void PresentationScreen::showEvent(QShowEvent *) {
    // Done once, at the first show, when the screen already sits in its final window. A second
    // pass would record full screen as the state to return to. A screen that is its own window is
    // left alone.
    if (!m_fullScreenSet && window() && window() != this) {
        m_fullScreenSet = true;
        m_window = window();
        m_windowStateBefore = m_window->windowState();
        if (!m_windowStateBefore.testFlag(Qt::WindowFullScreen))
            m_window->setWindowState(m_windowStateBefore | Qt::WindowFullScreen);
    }
    // Slides may have finished loading before the screen was visible, so focus is asked for again;
    // without it the keys would not arrive.
    if (m_state == State::Slides)
        setFocus(Qt::OtherFocusReason);
}

void PresentationScreen::restoreWindow() {
    // A window that was already full screen stays so, and one destroyed in the meantime has turned
    // m_window null.
    if (m_fullScreenSet && m_window && !m_windowStateBefore.testFlag(Qt::WindowFullScreen))
        m_window->setWindowState(m_windowStateBefore);
    m_fullScreenSet = false;
}

void PresentationScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

namespace {

// Waits for the pushed page to end and then calls lock. The navigator is held weakly; if it is
// already gone, nothing else owns the parentless screen, so it is deleted here, and lock is still
// called.
QCoro::Task<void> runPresentation(QPointer<Navigator> navigator, PresentationScreen *screen, std::function<void()> lock) {
    if (!navigator) {
        delete screen;
    } else {
        auto showing = navigator->push(screen);
        co_await showing;
    }
    // However the slide show ended, the PIN screen comes next.
    if (lock)
        lock();
}

} // namespace

// Constructing the screen already starts the reading, before the navigator shows it.
void openPresentation(Navigator *navigator, PresentationArgs args, SupervisionServices services) {
    auto *screen = new PresentationScreen(std::move(args), services.sessions);
    startDetached(lcReports, runPresentation(navigator, screen, services.lock), QStringLiteral("Presentation: "));
}

} // namespace tz::reports
