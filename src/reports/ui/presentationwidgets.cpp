/*
 * Draws the slides and turns mouse input into page movement, zoom and taps. SlidePager holds one
 * fractional position; each change goes through place, which arranges the neighbouring slides and
 * has them load or release their photographs. SlideView decodes its photograph on a worker and
 * paints it under the information panel and tags, while a generation counter discards results that
 * arrive too late. The slides ignore the mouse, so the pager receives every gesture and either
 * moves itself, pans or zooms the current slide, or calls back to its owner.
 */
#include "reports/ui/presentationwidgets.h"

#include "reports/albumlayout.h"
#include "reports/worker.h"

#include "app/ui/async.h"
#include "app/ui/card.h"
#include "app/ui/flowlayout.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QEasingCurve>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace tz::reports {

using namespace tz::app;

namespace {

void transparentForMouse(QWidget *w) { w->setAttribute(Qt::WA_TransparentForMouseEvents); }

// The photograph for the screen: decoded no larger than needed for maxSize, turned clockwise.
QImage readSlideImage(const QString &path, qint64 quarterTurns, QSize maxSize) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const int turns = layout::normalizedQuarterTurns(quarterTurns);
    // The quarter turns are applied after decoding, so for an odd number the limits are swapped
    // beforehand. A limit of 3840 x 2160 becomes 2160 x 3840, and the turned result fits the
    // original box.
    if (turns % 2 == 1)
        maxSize.transpose();
    const QSize stored = reader.size();
    // The reader reports and scales sizes as stored in the file, before its own orientation is
    // applied. When that orientation includes a 90 degree turn, width and height are exchanged
    // here and exchanged back for setScaledSize.
    const bool sideways = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    QSize target;
    if (stored.isValid()) {
        const QSize upright = sideways ? stored.transposed() : stored;
        // A 6000 x 4000 photograph limited to 3840 x 2160 gets the target 3240 x 2160. One that is
        // smaller than the limit keeps its own size and is not enlarged.
        target = upright.scaled(maxSize, Qt::KeepAspectRatio);
        if (target.width() < upright.width()) {
            const QSize decoded = layout::decodeSize(upright, target);
            reader.setScaledSize(sideways ? decoded.transposed() : decoded);
        } else {
            target = upright;
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The decoded size may be larger than the target, so the rest of the reduction is done here
    // with smoothing. If the reader could not tell the size in advance, the image stays at full
    // size.
    if (target.isValid() && (image.width() > target.width() || image.height() > target.height()))
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (turns != 0)
        image = image.transformed(QTransform().rotate(90.0 * turns));
    return image;
}

} // namespace

// Carries one photograph from the worker back to its slide. The path, turns and size are passed by
// value, so decoding does not touch the widget.
struct SlideImageLoad {
    static QCoro::Task<void> run(QPointer<SlideView> view, int generation, QString path, qint64 turns, QSize maxSize) {
        QFuture<QImage> reading = runOnWorker([path, turns, maxSize] { return readSlideImage(path, turns, maxSize); });
        const QImage image = co_await reading;
        // The slide may have been destroyed, closed or released during decoding. Release raises
        // the generation, so a late result cannot refill a slide that has given up its image or
        // replace a newer load.
        if (!view || isClosed(view) || view->m_generation != generation)
            co_return;
        if (image.isNull())
            view->setFailed();
        else
            view->setImage(image);
    }
};

// ---- ClampedText

ClampedText::ClampedText(const QString &text, const QFont &font, const QColor &color, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(text), m_color(color), m_maxLines(maxLines) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setMaxLines(int lines) {
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    updateGeometry();
    update();
}

// Breaks the text into at most m_maxLines lines for the given width. Painting and height both use
// this result, so they agree on the number of lines.
QStringList ClampedText::linesFor(int width) const {
    QStringList out;
    if (width <= 0 || m_text.isEmpty())
        return out;
    QString text = m_text;
    text.remove(QLatin1Char('\r'));
    QString laidOut = text;
    // One character replaces one character, so positions found in the laid-out copy are also valid
    // in the text with its newlines.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    auto lineText = [&](int from, int length) {
        QString s = text.mid(from, length);
        s.remove(QLatin1Char('\n'));
        return s.trimmed();
    };
    const int shown = std::min<int>(int(spans.size()), m_maxLines);
    for (int i = 0; i < shown; ++i) {
        if (i == shown - 1 && spans.size() > shown) {
            // The last line takes what is left, cut with an ellipsis.
            const QFontMetrics fm(font());
            QString last = fm.elidedText(text.mid(spans.at(i).first).simplified(), Qt::ElideRight, width);
            // The joined remainder can fit without being cut, which would hide that lines were
            // dropped. With one line allowed and "Hi" and "you" on separate lines, "Hi you" may
            // fit, so the line is rebuilt as "Hi" with an ellipsis.
            if (!last.endsWith(QChar(0x2026)))
                last = fm.elidedText(lineText(spans.at(i).first, spans.at(i).second) + QChar(0x2026), Qt::ElideRight, width);
            out.append(last);
        } else {
            out.append(lineText(spans.at(i).first, spans.at(i).second));
        }
    }
    return out;
}

QStringList ClampedText::visibleLines() const { return linesFor(width()); }

int ClampedText::heightForWidth(int width) const {
    return int(linesFor(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    // linesFor gives no lines at width 0, so the minimum of 200 keeps the suggested height from
    // collapsing.
    const int w = std::max(width(), 200);
    return {w, heightForWidth(w)};
}

void ClampedText::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(m_color);
    p.setFont(font());
    const QFontMetrics fm(font());
    // drawText takes the baseline, so the first line starts one ascent below the top.
    int y = fm.ascent();
    for (const QString &line : visibleLines()) {
        p.drawText(0, y, line);
        y += fm.lineSpacing();
    }
}

// ---- SlideView

SlideView::SlideView(PresentationSlide slide, Content content, QWidget *parent)
    : QWidget(parent), m_slide(std::move(slide)), m_content(std::move(content)) {
    // Presses, drags and wheel turns pass through to the pager, which calls panBy and zoomAt in
    // return.
    transparentForMouse(this);

    auto *card = new Card(this, QColor(0, 0, 0, 153), 16);
    card->setBorder(withAlpha(Colors::text, 0.2), 1);
    m_panel = card;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 18);
    layout->setSpacing(6);
    auto *title = makeLabel(m_content.title, TextStyle::headline, Colors::text, card);
    title->setWordWrap(true);
    layout->addWidget(title);
    // Adds a caption with its text to the panel and returns the text widget, whose line limit
    // setCompact changes later.
    auto section = [&](const QString &caption, const QString &text, bool italic, int lines) {
        layout->addSpacing(8);
        layout->addWidget(makeLabel(caption, TextStyle::caption, Colors::accent, card));
        QFont f = appFont(14);
        f.setItalic(italic);
        auto *t = new ClampedText(text, f, withAlpha(Colors::text, 0.88), lines, card);
        layout->addWidget(t);
        return t;
    };
    if (m_content.primaryRequest)
        m_request = section(QStringLiteral("ПЕРВИЧНЫЙ ЗАПРОС"), *m_content.primaryRequest, true, 6);
    if (m_content.notes)
        m_notes = section(QStringLiteral("ЗАМЕТКИ"), *m_content.notes, false, 16);

    if (!m_content.tags.isEmpty()) {
        m_tags = new QWidget(this);
        m_tagLayout = new FlowLayout(m_tags, 8, 8, Qt::AlignLeft);
        for (const QString &tag : m_content.tags) {
            auto *chip = new QLabel(tag, m_tags);
            chip->setFont(appFont(13, QFont::Medium));
            chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: black; border-radius: 13px; padding: 4px 12px; }")
                                    .arg(cssColor(Colors::accent)));
            m_tagLayout->addWidget(chip);
        }
    }
    for (QWidget *w : findChildren<QWidget *>())
        transparentForMouse(w);
}

QList<QLabel *> SlideView::chips() const {
    return m_tags ? m_tags->findChildren<QLabel *>() : QList<QLabel *>{};
}

void SlideView::setControlsVisible(bool visible) {
    m_panel->setVisible(visible);
    if (m_tags)
        m_tags->setVisible(visible);
}

// The line limits are set before placeOverlays, because the panel's height is computed from them.
void SlideView::setCompact(bool compact) {
    m_compact = compact;
    if (m_request)
        m_request->setMaxLines(compact ? 4 : 6);
    if (m_notes)
        m_notes->setMaxLines(compact ? 10 : 16);
    if (m_tagLayout)
        m_tagLayout->setRowAlignment(compact ? Qt::AlignHCenter : Qt::AlignLeft);
    placeOverlays();
}

// The pager calls this on every movement, so it returns at once when a load is running, has failed
// or has already delivered.
void SlideView::ensureImage() {
    if (m_loading || m_failed || !m_image.isNull())
        return;
    m_loading = true;
    const QWidget *screen = window();
    const qreal dpr = screen ? screen->devicePixelRatioF() : 1.0;
    // Room for zooming in without a blur at once; never more than a large texture.
    QSize maxSize = (screen ? screen->size() : QSize(1920, 1080)) * dpr * 2;
    // A 1920 x 1080 window at pixel ratio 1 asks for 3840 x 2160. At ratio 2 the doubled 7680 x
    // 4320 is cut to a 4096 x 4096 box, and a tiny window still gets 256 x 256.
    maxSize = maxSize.boundedTo(QSize(4096, 4096)).expandedTo(QSize(256, 256));
    startDetached(lcReports, SlideImageLoad::run(this, m_generation, m_slide.absPath, m_slide.image.quarterTurns, maxSize),
                  QStringLiteral("Presentation: loading a photo failed: "));
}

void SlideView::releaseImage() {
    // Outdates a load still in progress; clearing m_loading then lets ensureImage start a new one
    // when the slide comes near again. Zoom and pan are reset too, so the photograph returns whole
    // and centred.
    ++m_generation;
    m_loading = false;
    m_image = QImage();
    m_zoom = 1;
    m_pan = {};
}

void SlideView::setImage(const QImage &image) {
    m_loading = false;
    m_failed = false;
    m_image = image;
    update();
}

void SlideView::setFailed() {
    m_loading = false;
    m_failed = true;
    m_image = QImage();
    update();
}

QRectF SlideView::imageRect() const {
    if (m_image.isNull())
        return {};
    // Fitted to the widget first, then zoomed: 4000 x 3000 in a 1920 x 1080 slide becomes 1440 x
    // 1080, and 2880 x 2160 at zoom 2.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    return QRectF(centre - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

void SlideView::clampPan() {
    if (m_image.isNull()) {
        m_pan = {};
        return;
    }
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
    // The pan may reach only as far as the image overhangs: 2880 x 2160 in 1920 x 1080 allows 480
    // sideways and 540 up or down. Along an axis without overhang the limit is 0 and the image
    // stays centred.
    const qreal mx = std::max(0.0, (fitted.width() - width()) / 2);
    const qreal my = std::max(0.0, (fitted.height() - height()) / 2);
    m_pan = QPointF(std::clamp(m_pan.x(), -mx, mx), std::clamp(m_pan.y(), -my, my));
}

void SlideView::zoomAt(const QPointF &at, qreal factor) {
    const qreal next = std::clamp(m_zoom * factor, 1.0, kMaxZoom);
    if (qFuzzyCompare(next, m_zoom))
        return;
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Keeps the image point under the cursor in place. Going from zoom 1 to 2 with the cursor 200
    // right of the centre and no pan gives 200 - 200 * 2 = -200, and the point lands at -200 + 400
    // = 200 again. clampPan may still shift it near the edges.
    m_pan = at - centre - (at - centre - m_pan) * (next / m_zoom);
    m_zoom = next;
    clampPan();
    update();
}

void SlideView::panBy(const QPointF &delta) {
    m_pan += delta;
    clampPan();
    update();
}

void SlideView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (!m_image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(imageRect(), m_image);
        return;
    }
    // While the photograph is loading, nothing is painted; the message is only for a failed read.
    if (!m_failed)
        return;
    const QPixmap icon = iconPixmap(Icon::BrokenImage, withAlpha(Colors::text, 0.5), 64, devicePixelRatioF());
    const QPoint centre = rect().center();
    p.drawPixmap(centre.x() - 32, centre.y() - 48, icon);
    p.setPen(withAlpha(Colors::text, 0.7));
    p.setFont(appFont(16));
    p.drawText(QRect(0, centre.y() + 24, width(), 30), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Не удалось загрузить фото"));
}

void SlideView::resizeEvent(QResizeEvent *) {
    clampPan();
    placeOverlays();
}

// The heights follow from the widths, so this runs after a resize and after a layout change. A
// compact slide 600 wide gets a panel of 568. The tags end 48 or 64 above the bottom, clear of the
// page dots.
void SlideView::placeOverlays() {
    const int w = width();
    const int h = height();
    const int panelX = m_compact ? 16 : 100;
    const int panelW = m_compact ? std::max(0, w - 32) : 400;
    m_panel->setGeometry(panelX, m_compact ? 16 : 48, panelW, m_panel->heightForWidth(panelW));
    if (m_tags) {
        const int side = m_compact ? 16 : 100;
        const int tagW = std::max(0, w - 2 * side);
        const int tagH = m_tagLayout->heightForWidth(tagW);
        m_tags->setGeometry(side, h - (m_compact ? 48 : 64) - tagH, tagW, tagH);
    }
}

// ---- PageDots

PageDots::PageDots(QWidget *parent) : QWidget(parent) { transparentForMouse(this); }

void PageDots::setPages(int count, int current) {
    m_count = count;
    m_current = current;
    updateGeometry();
    update();
}

// With no pages the sum is -4, so it is held at 0.
QSize PageDots::sizeHint() const { return {std::max(0, m_count * 16 - 6 + 2), 12}; }

void PageDots::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    qreal x = 1;
    for (int i = 0; i < m_count; ++i) {
        const bool current = i == m_current;
        const qreal d = current ? 10 : 8;
        p.setBrush(current ? Colors::accent : withAlpha(Colors::text, 0.3));
        p.drawEllipse(QRectF(x, (height() - d) / 2, d, d));
        x += d + 6;
    }
}

// ---- SlidePager

SlidePager::SlidePager(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation->setEasingCurve(curve);
    // Animated turns take the same way as drags, through setPosition, so clamping, placing and
    // onMoved apply to both.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setPosition(v.toDouble()); });
}

void SlidePager::setSlides(QList<SlideView *> slides) {
    m_slides = std::move(slides);
    for (SlideView *s : m_slides)
        s->setParent(this);
    // Starts at the first page without calling onMoved, so the owner has to refresh its own
    // controls afterwards.
    m_position = 0;
    place();
}

void SlidePager::setPosition(qreal position) {
    m_position = m_slides.isEmpty() ? 0 : std::clamp(position, 0.0, qreal(m_slides.size() - 1));
    place();
    if (onMoved)
        onMoved();
}

void SlidePager::animateTo(int page, int durationMs) {
    // A running turn is dropped and the new one starts from wherever the pages stand, so there is
    // no jump back to a whole page.
    m_animation->stop();
    if (m_slides.isEmpty())
        return;
    page = std::clamp(page, 0, int(m_slides.size()) - 1);
    if (durationMs <= 0) {
        setPosition(page);
        return;
    }
    m_animation->setDuration(durationMs);
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(qreal(page));
    m_animation->start();
}

bool SlidePager::isAnimating() const { return m_animation->state() == QAbstractAnimation::Running; }

SlideView *SlidePager::currentSlide() const { return m_slides.value(qRound(m_position)); }

// At position 2.25 and width 1000, slide 2 stands at -250 and slide 3 at 750, while the others are
// hidden.
void SlidePager::place() {
    const int w = width();
    const int current = qRound(m_position);
    for (int i = 0; i < m_slides.size(); ++i) {
        SlideView *s = m_slides.at(i);
        const qreal offset = i - m_position;
        const bool onScreen = std::abs(offset) < 1.0;
        if (onScreen) {
            s->setGeometry(int(std::round(offset * w)), 0, w, height());
            s->show();
        } else {
            s->hide();
        }
        // Around page 2, slides 1 to 3 load. Slides 0 and 4 keep an image they have but do not
        // start loading, so turning to and fro does not decode again each time; slides from 5 on
        // free their memory.
        if (std::abs(i - current) <= 1)
            s->ensureImage();
        else if (std::abs(i - current) > 2)
            s->releaseImage();
    }
}

void SlidePager::resizeEvent(QResizeEvent *) { place(); }

void SlidePager::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    // Pressing during a turn snaps to the nearest page, so the drag that follows is measured from
    // a whole page.
    if (isAnimating()) {
        m_animation->stop();
        setPosition(qRound(m_position));
    }
    m_pressed = true;
    m_dragging = false;
    m_pressAt = m_lastAt = e->position();
    m_pressPosition = m_position;
}

void SlidePager::mouseMoveEvent(QMouseEvent *e) {
    if (!m_pressed)
        return;
    const QPointF at = e->position();
    // Movement of up to 8 pixels still counts as a tap, which allows for an unsteady hand.
    if (!m_dragging && (at - m_pressAt).manhattanLength() > 8)
        m_dragging = true;
    if (m_dragging) {
        SlideView *slide = currentSlide();
        // A zoomed photograph pans by the step since the last event. Otherwise the pages follow
        // the whole distance from the press: 300 to the left at width 1000 moves page 2 to 2.3.
        if (slide && slide->zoom() > 1.0)
            slide->panBy(at - m_lastAt);
        else if (width() > 0)
            setPosition(m_pressPosition - (at.x() - m_pressAt.x()) / width());
    }
    m_lastAt = at;
}

void SlidePager::mouseReleaseEvent(QMouseEvent *e) {
    if (!m_pressed || e->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (!m_dragging) {
        if (onTap)
            onTap(e->position().x());
        return;
    }
    m_dragging = false;
    int target = qRound(m_position);
    // A drag of more than 0.15 of the width carries on in its direction: from page 2, 2.3 settles
    // on 3 and 1.8 on 1, while 2.1 returns to 2. Panning leaves the position unchanged, so the
    // page stays.
    if (m_position - m_pressPosition > 0.15)
        target = int(std::ceil(m_position));
    else if (m_position - m_pressPosition < -0.15)
        target = int(std::floor(m_position));
    // The pager does not settle by itself; the owner has to call animateTo, or the pages stay
    // between two positions.
    if (onSettle)
        onSettle(target);
}

void SlidePager::wheelEvent(QWheelEvent *e) {
    // The cursor is converted to the slide's coordinates. A usual wheel step of 120 zooms by about
    // 1.2, and the opposite step undoes it unless a zoom limit was reached.
    if (SlideView *slide = currentSlide())
        slide->zoomAt(e->position() - slide->pos(), std::pow(1.0015, e->angleDelta().y()));
    e->accept();
}

} // namespace tz::reports
