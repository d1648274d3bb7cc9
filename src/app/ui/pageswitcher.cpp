#include "app/ui/pageswitcher.h"

#include "app/ui/async.h"
#include "app/ui/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tz::app {

namespace {

// The page colour over the pages at an opacity. It also takes the clicks while the pages
// change, so nothing of the old page reacts any more.
class Veil : public QWidget {
public:
    explicit Veil(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("pageVeil")); }
    void setOpacity(double o) {
        if (o == m_opacity)
            return;
        m_opacity = o;
        setProperty("opacity", o);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (m_opacity <= 0)
            return;
        QPainter p(this);
        p.fillRect(rect(), withAlpha(Colors::page, m_opacity));
    }

private:
    double m_opacity = -1;
};

QEasingCurve cubic(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

} // namespace

PageSwitcher::PageSwitcher(Transition transition, int durationMs, QWidget *parent)
    : QWidget(parent), m_transition(transition), m_durationMs(durationMs) {}

PageSwitcher::~PageSwitcher() {
    if (m_animation)
        m_animation->stop();
}

bool PageSwitcher::isAnimating() const { return m_animation != nullptr; }

void PageSwitcher::setPage(QWidget *page) {
    finishTransition();
    QWidget *old = m_page;
    m_page = page;
    if (page) {
        page->setParent(this);
        page->setGeometry(rect());
        page->show();
    }
    if (old) {
        markClosed(old);
    }
    const int ms = Motion::scaled(m_durationMs);
    if (!old || !page || m_transition == Transition::None || ms <= 0 || !isVisible()) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
        if (page)
            page->setFocus(Qt::OtherFocusReason);
        emit pageChanged(page);
        emit transitionFinished();
        return;
    }

    // The old page stays over the new one, filled with the page colour the window has under it,
    // until it has faded out under the veil; then the new one fades in.
    m_oldPage = old;
    old->setAutoFillBackground(true);
    old->raise();
    auto *veil = new Veil(this);
    veil->setGeometry(rect());
    veil->show();
    veil->raise();
    m_veil = veil;
    page->setFocus(Qt::OtherFocusReason);

    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(ms);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { apply(v.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, &PageSwitcher::finishTransition);
    apply(0);
    m_animation->start();
    emit pageChanged(page);
}

void PageSwitcher::apply(double t) {
    // The first half fades the old page out, the second the new one in.
    const bool leaving = t < 0.5;
    const double half = leaving ? t * 2 : t * 2 - 1;
    double shown = leaving ? 1 - half : half; // the opacity of the page in view
    int outOffset = 0, inOffset = 0;
    if (m_transition == Transition::SlideFade) {
        static const QEasingCurve easeOut = cubic(QPointF(0, 0), QPointF(0.58, 1));
        static const QEasingCurve easeIn = cubic(QPointF(0.42, 0), QPointF(1, 1));
        const double shift = width() * 0.02;
        if (leaving) {
            const double out = easeIn.valueForProgress(half);
            shown = 1 - out;
            outOffset = int(shift * out);
            inOffset = int(shift); // where it starts, clear of the strip the old one uncovers
        } else {
            const double in = easeOut.valueForProgress(half);
            shown = in;
            inOffset = int(shift * (1 - in));
        }
    }
    if (!leaving && m_oldPage && m_oldPage->isVisible())
        m_oldPage->hide();
    if (m_oldPage)
        m_oldPage->move(outOffset, 0);
    if (m_page)
        m_page->move(inOffset, 0);
    if (auto *veil = static_cast<Veil *>(m_veil))
        veil->setOpacity(1 - shown);
}

void PageSwitcher::finishTransition() {
    if (!m_animation)
        return;
    QVariantAnimation *animation = std::exchange(m_animation, nullptr);
    animation->stop();
    animation->deleteLater();
    delete std::exchange(m_veil, nullptr);
    if (m_oldPage) {
        m_oldPage->hide();
        m_oldPage->deleteLater();
    }
    m_oldPage = nullptr;
    if (m_page)
        m_page->move(0, 0);
    emit transitionFinished();
}

void PageSwitcher::resizeEvent(QResizeEvent *) {
    if (m_page)
        m_page->setGeometry(rect());
    if (m_veil)
        m_veil->setGeometry(rect());
    if (m_oldPage)
        m_oldPage->resize(size());
}

} // namespace tz::app
