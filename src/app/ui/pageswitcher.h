#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tz::app {

// Shows one page at a time and animates a change of page: the root window swaps the PIN screen
// and the main shell with a 400 ms slide-and-fade, the main shell cross-fades its tab pages over
// 300 ms. The old page is marked closed at once and deleted when the transition ends.
class PageSwitcher : public QWidget {
    Q_OBJECT
public:
    enum class Transition {
        None,
        SlideFade, // new page fades in from 2 % to the right (ease-out), old fades out 2 % to the right (ease-in)
        CrossFade, // old fades out while the new fades in, linearly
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
    QWidget *m_snapshot = nullptr;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace tz::app
