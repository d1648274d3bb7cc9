#pragma once

#include "reports/presentationslides.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace tz::app {
class FlowLayout;
}

namespace tz::reports {

// Text cut to a number of lines, the last one ending in an ellipsis when there is more.
class ClampedText : public QWidget {
public:
    ClampedText(const QString &text, const QFont &font, const QColor &color, int maxLines, QWidget *parent = nullptr);
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    QString text() const { return m_text; }
    // The lines as drawn at the widget's width.
    QStringList visibleLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    QColor m_color;
    int m_maxLines;
};

// One page: the photograph fitted into it (turned, zoomable from 1x to 5x, movable when zoomed),
// the information panel and the tag chips.
class SlideView : public QWidget {
public:
    struct Content {
        QString title;
        std::optional<QString> primaryRequest; // shown when set
        std::optional<QString> notes;          // shown when set
        QStringList tags;                      // chips; none when empty
    };

    static constexpr qreal kMaxZoom = 5.0;

    SlideView(PresentationSlide slide, Content content, QWidget *parent = nullptr);

    const PresentationSlide &slide() const { return m_slide; }
    const Content &content() const { return m_content; }
    void setControlsVisible(bool visible);
    void setCompact(bool compact);

    // Loads the photograph (on a worker) unless it is loaded or loading; drops it again.
    void ensureImage();
    void releaseImage();
    void setImage(const QImage &image);
    void setFailed();
    bool hasImage() const { return !m_image.isNull(); }
    bool imageFailed() const { return m_failed; }

    QWidget *panel() const { return m_panel; }
    QWidget *tagBox() const { return m_tags; }
    QList<QLabel *> chips() const;
    ClampedText *requestText() const { return m_request; }
    ClampedText *notesText() const { return m_notes; }

    qreal zoom() const { return m_zoom; }
    void zoomAt(const QPointF &at, qreal factor);
    void panBy(const QPointF &delta);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QRectF imageRect() const;
    void clampPan();
    void placeOverlays();

    PresentationSlide m_slide;
    Content m_content;
    QImage m_image;
    bool m_loading = false;
    bool m_failed = false;
    int m_generation = 0; // tells a late load of a dropped image from a current one
    bool m_compact = false;
    qreal m_zoom = 1.0;
    QPointF m_pan;

    QWidget *m_panel = nullptr;
    ClampedText *m_request = nullptr;
    ClampedText *m_notes = nullptr;
    QWidget *m_tags = nullptr;
    app::FlowLayout *m_tagLayout = nullptr;

    friend struct SlideImageLoad;
};

// The row of page dots: the current one larger, in the accent colour.
class PageDots : public QWidget {
public:
    explicit PageDots(QWidget *parent = nullptr);
    void setPages(int count, int current);
    int count() const { return m_count; }
    int current() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_count = 0;
    int m_current = 0;
};

// The pages side by side, one filling the view; they follow a drag and settle on a page, or turn
// with an animation.
class SlidePager : public QWidget {
public:
    explicit SlidePager(QWidget *parent = nullptr);

    void setSlides(QList<SlideView *> slides);
    const QList<SlideView *> &slides() const { return m_slides; }
    qreal position() const { return m_position; }
    void setPosition(qreal position);
    // Moves to the page over durationMs (0: at once), easing in and out.
    void animateTo(int page, int durationMs);
    bool isAnimating() const;

    std::function<void(qreal x)> onTap;    // a press and release without a drag
    std::function<void()> onMoved;         // the position changed
    std::function<void(int page)> onSettle; // a drag ended: the page to turn to

protected:
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    void place();
    SlideView *currentSlide() const;

    QList<SlideView *> m_slides;
    qreal m_position = 0;
    QVariantAnimation *m_animation;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressAt;
    QPointF m_lastAt;
    qreal m_pressPosition = 0;
};

} // namespace tz::reports
