#include "app/ui/pageswitcher.h"

#include "app/ui/async.h"
#include "app/ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVariantAnimation>

namespace tz::app {

namespace {

// A still picture of the page that is leaving, painted with its own opacity.
class Snapshot : public QWidget {
public:
    Snapshot(const QPixmap &pm, QWidget *parent) : QWidget(parent), m_pixmap(pm) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpacity(double o) {
        m_opacity = o;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_pixmap);
    }

private:
    QPixmap m_pixmap;
    double m_opacity = 1.0;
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

    // The old page leaves as a picture so that nothing of it reacts any more.
    auto *snapshot = new Snapshot(old->grab(), this);
    snapshot->setGeometry(rect());
    snapshot->show();
    old->hide();
    m_oldPage = old;
    m_snapshot = snapshot;
    page->raise();
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0);
    page->setGraphicsEffect(effect);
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
    double inOpacity = t, outOpacity = 1 - t;
    int inOffset = 0, outOffset = 0;
    if (m_transition == Transition::SlideFade) {
        static const QEasingCurve easeOut = cubic(QPointF(0, 0), QPointF(0.58, 1));
        static const QEasingCurve easeIn = cubic(QPointF(0.42, 0), QPointF(1, 1));
        const double in = easeOut.valueForProgress(t);
        const double out = easeIn.valueForProgress(t);
        const double shift = width() * 0.02;
        inOpacity = in;
        outOpacity = 1 - out;
        inOffset = int(shift * (1 - in));
        outOffset = int(shift * out);
    }
    if (m_page) {
        m_page->move(inOffset, 0);
        if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_page->graphicsEffect()))
            effect->setOpacity(inOpacity);
    }
    if (auto *snapshot = static_cast<Snapshot *>(m_snapshot)) {
        snapshot->move(outOffset, 0);
        snapshot->setOpacity(outOpacity);
    }
}

void PageSwitcher::finishTransition() {
    if (!m_animation)
        return;
    QVariantAnimation *animation = std::exchange(m_animation, nullptr);
    animation->stop();
    animation->deleteLater();
    delete std::exchange(m_snapshot, nullptr);
    if (m_oldPage)
        m_oldPage->deleteLater();
    m_oldPage = nullptr;
    if (m_page) {
        m_page->setGraphicsEffect(nullptr);
        m_page->move(0, 0);
    }
    emit transitionFinished();
}

void PageSwitcher::resizeEvent(QResizeEvent *) {
    if (m_page)
        m_page->setGeometry(rect());
    if (m_snapshot)
        m_snapshot->setGeometry(QRect(m_snapshot->pos(), size()));
}

} // namespace tz::app
