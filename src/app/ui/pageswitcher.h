#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tz::app {

// Shows one page at a time and animates a change of page: the root window swaps the PIN screen
// and the main shell with a 400 ms slide-and-fade, the main shell cross-fades its tab pages over
// 300 ms. The old page is marked closed at once and deleted when the transition ends.
// The fade is a veil of the page colour drawn over the live pages (the old one fades out under
// it, then the new one in), so no picture of a page or of the window is ever made: a grab and
// an opacity effect would hold a few megabytes of images for every switch.
class PageSwitcher : public QWidget {
    Q_OBJECT
public:
    enum class Transition {
        None,
        SlideFade, // old fades out to 2 % right (ease-in), then new fades in from 2 % right (ease-out)
        CrossFade, // old fades out, then the new fades in, linearly
    };

    PageSwitcher(Transition transition, int durationMs, QWidget *parent = nullptr);
    ~PageSwitcher() override;

    // Takes ownership of the page; the previous page is closed.
    void setPage(QWidget *page);
    QWidget *page() const { return m_page; }
    bool isAnimating() const;
    // Ends a running transition at once.
    void finishTransition();

signals:
    void pageChanged(QWidget *page);
    void transitionFinished();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void apply(double t);

    Transition m_transition;
    int m_durationMs;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_oldPage;
    QWidget *m_veil = nullptr;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace tz::app
