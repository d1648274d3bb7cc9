#pragma once

#include "reports/presentationslides.h"
#include "reports/ui/supervisionservices.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tz::app {
class Navigator;
}

namespace tz::reports {

class SlidePager;
class SlideView;
class PageDots;

struct PresentationArgs {
    db::Client client;
    QList<qint64> photoIds; // their order does not matter
    bool hideDates = false;
    bool showPrimaryRequest = true;
    bool showNotes = true;
    bool showAiTags = true;
};

// The slide show for supervision: the picked photographs one per page, full screen on black,
// session by session, with an information panel and the recognised objects over them. The
// client's name is never shown.
class PresentationScreen : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Empty, Slides };

    // Turning a page takes this long.
    static constexpr int kPageTurnMs = 300;
    // Narrower windows get the compact layout.
    static constexpr int kCompactBelow = 700;

    PresentationScreen(PresentationArgs args, app::Provided<db::SessionRepository> sessions,
                       QWidget *parent = nullptr);
    ~PresentationScreen() override;

    State state() const { return m_state; }
    const QList<PresentationSlide> &slides() const { return m_slides; }
    const QHash<qint64, int> &sessionNumbers() const { return m_sessionNumbers; }
    // The page nearest to where the pages stand (they may be moving).
    int currentPage() const;
    bool controlsVisible() const { return m_controlsVisible; }
    bool isCompact() const;

    // True when the key was used; only while the slides are shown.
    bool handleSlideKey(QKeyEvent *event);
    // A tap at x across the window.
    void handleSlideTap(qreal x);
    // Turns to the page with the page-turn animation.
    void goToPage(int page);

    SlideView *slideView(int index) const;
    QToolButton *closeButton() const { return m_close; }
    QToolButton *backButton() const { return m_back; }
    PageDots *dots() const { return m_dots; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    QCoro::Task<void> loadSlides();
    void showSlides(QList<PresentationSlide> slides);
    SlideView *buildSlide(const PresentationSlide &slide);
    void showEmpty();
    void setState(State s);
    void apply(SlideAction action);
    void layoutOverlays();
    void refreshControls();
    void onPositionChanged();
    void leave();
    void restoreWindow();

    PresentationArgs m_args;
    app::Provided<db::SessionRepository> m_sessions;
    State m_state = State::Loading;
    QList<PresentationSlide> m_slides;
    QHash<qint64, int> m_sessionNumbers;
    bool m_controlsVisible = true;

    QWidget *m_loading = nullptr;
    QWidget *m_empty = nullptr;
    QToolButton *m_back = nullptr;
    SlidePager *m_pager = nullptr;
    QToolButton *m_close = nullptr;
    QToolButton *m_left = nullptr;
    QToolButton *m_right = nullptr;
    PageDots *m_dots = nullptr;

    QPointer<QWidget> m_window;
    Qt::WindowStates m_windowStateBefore;
    bool m_fullScreenSet = false;
};

// Pushes the slide show as a page; once it has been closed, however that happened, the
// application is locked.
void openPresentation(app::Navigator *navigator, PresentationArgs args, SupervisionServices services);

} // namespace tz::reports
