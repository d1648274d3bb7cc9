/*
 * Draws photographs as grid cards and as list rows on top of a shared base that loads the picture.
 * The base's load() takes the image from the cache or waits for a decoding, then sets the state
 * and asks for a repaint; the paint events read that state and the image. setItem() updates a
 * widget in place: it compares the new values with the old, stores them, and lets setPhoto()
 * decide whether the file must be decoded again. A tile also caches its text layout, which decides
 * how much height is left for the picture, so that cache has to be invalidated before anything
 * asks for the picture's area.
 */
#include "photos/ui/phototile.h"

#include "database/mediapaths.h"
#include "photos/photoimage.h"
#include "photos/ui/gallerymodel.h"
#include "photos/ui/photodetailscreen.h"

#include "app/ui/async.h"
#include "app/ui/icons.h"
#include "app/ui/navigator.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QCoroFuture>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tz::photos {

using namespace tz::app;

namespace {

constexpr int kCardRadius = 16;
// Room around the card for its shadow.
constexpr int kShadowSide = 3;
constexpr int kShadowBottom = 7;
constexpr int kCommentPad = 12;
constexpr int kCommentMaxLines = 4;
constexpr double kCommentLineHeight = 1.3;

QFont commentFont(bool italic) {
    QFont f = appFont(11);
    f.setItalic(italic);
    return f;
}

void drawBrokenBox(QPainter &p, const QRectF &area, int iconSize, qreal dpr) {
    p.fillRect(area, withAlpha(QColor(Qt::black), 0.26));
    p.drawPixmap(QPointF(area.center().x() - iconSize / 2.0, area.center().y() - iconSize / 2.0),
                 iconPixmap(Icon::BrokenImage, withAlpha(Colors::text, 0.38), iconSize, dpr));
}

void openDetail(const QWidget *from, const PhotoViewServices &services, const db::ImageItem &photo,
                std::optional<QString> title) {
    startDetached(lcPhotos, pushPage(from, new PhotoDetailScreen(services, photo, std::move(title))),
                  QStringLiteral("Photo detail: "));
}

} // namespace

PhotoThumbnailWidget::PhotoThumbnailWidget(const db::ImageItem &photo, int spinnerDiameter, int spinnerStroke,
                                           QWidget *parent)
    : QWidget(parent), m_photo(photo), m_spinner(new Spinner(spinnerDiameter, Colors::accent, spinnerStroke, this)) {
    setObjectName(QStringLiteral("image_") + QString::number(m_photo.id));
    setCursor(Qt::PointingHandCursor);
    startDetached(lcPhotos, load(), QStringLiteral("Photo thumbnail: "));
}

QCoro::Task<> PhotoThumbnailWidget::load() {
    QPointer<PhotoThumbnailWidget> self(this);
    const int ticket = ++m_loads;
    const QString path = db::resolveImagePath(m_photo.filePath);
    QImage image;
    // A cached image involves no wait, so the widget leaves the loading state before load()
    // returns to its caller and the spinner does not flash.
    if (auto hit = cachedPhotoImage(path, kThumbnailSide)) {
        image = *hit;
    } else {
        QFuture<QImage> decoding = loadPhotoImage(path, kThumbnailSide);
        image = co_await decoding;
    }
    // The pointer comes first, since m_loads belongs to a widget that may be gone. The ticket
    // drops late results: if load 1 is still decoding when another file starts load 2, m_loads is
    // 2 and load 1 ends here without replacing the newer picture.
    if (!self || ticket != m_loads)
        co_return;
    m_image = image;
    m_state = image.isNull() ? State::Broken : State::Shown;
    m_spinner->hide();
    update();
    emit thumbnailStateChanged();
}

void PhotoThumbnailWidget::placeSpinner() {
    const QRect area = spinnerArea();
    m_spinner->move(area.center() - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
}

// This also gives the spinner its first position: the base constructor cannot place it, as
// spinnerArea() is still pure virtual there.
void PhotoThumbnailWidget::resizeEvent(QResizeEvent *) { placeSpinner(); }

bool PhotoThumbnailWidget::setPhoto(const db::ImageItem &photo) {
    // The comparisons must precede the assignment to m_photo, which overwrites the old row.
    const bool otherFile = photo.filePath != m_photo.filePath;
    // The tags, the markers and the stamps are not drawn: a row that changed only there is kept
    // (a tap opens it as it is now) without a repaint.
    const bool shownChanged = otherFile || photo.id != m_photo.id || photo.createdAt != m_photo.createdAt ||
                              photo.analystComment != m_photo.analystComment ||
                              photo.quarterTurns != m_photo.quarterTurns;
    m_photo = photo;
    if (otherFile) {
        // The reset has to come before load(). With a cached file load() finishes at once, and a
        // reset after it would wipe the new picture and bring the spinner back for good.
        m_state = State::Loading;
        m_image = QImage();
        m_spinner->show();
        emit thumbnailStateChanged();
        startDetached(lcPhotos, load(), QStringLiteral("Photo thumbnail: "));
        placeSpinner();
    }
    return shownChanged;
}

PhotoTile::PhotoTile(PhotoViewServices services, db::ImageItem photo, int index, QString caption, bool isSelected,
                     std::function<void()> onTap, QWidget *parent)
    : PhotoThumbnailWidget(photo, 24, 3, parent), m_services(std::move(services)), m_index(index),
      m_caption(std::move(caption)), m_selected(isSelected), m_onTap(std::move(onTap)) {
    setToolTip(m_caption);
}

void PhotoTile::setItem(const db::ImageItem &photo, int index, const QString &caption, bool isSelected) {
    if (photo == m_photo && index == m_index && caption == m_caption && isSelected == m_selected)
        return;
    // The badge and the comment lines depend on these values. A width of -1 matches no real card,
    // so the next textLayout() call measures again. The test needs the old index and row, so it
    // stands before both are replaced.
    if (index != m_index || photo.createdAt != m_photo.createdAt || photo.analystComment != m_photo.analystComment)
        m_layout.width = -1;
    // The caption is left out because the card does not paint it; it serves as the tooltip and as
    // the title of the detail page.
    const bool marked = index != m_index || isSelected != m_selected;
    // Stored before setPhoto(), which may place the spinner and so lay out the badge text with
    // this index.
    m_index = index;
    m_selected = isSelected;
    if (caption != m_caption) {
        m_caption = caption;
        setToolTip(m_caption);
    }
    // setPhoto() must stay on the left of the ||: it stores the new row, and a true `marked` in
    // front would skip it.
    if (setPhoto(photo) || marked) {
        placeSpinner(); // the comment's height may have moved the picture's centre
        update();
    }
}

QString PhotoTile::badgeText() const { return tileBadgeText(m_index, m_photo.createdAt); }

QString PhotoTile::commentText() const {
    const QString comment = m_photo.analystComment.value_or(QString());
    return comment.isEmpty() ? QStringLiteral("Нет комментария") : comment;
}

const PhotoTile::TextLayout &PhotoTile::textLayout(int cardWidth) const {
    // One layout is kept, for the last width asked. pictureArea() and paintEvent() pass the same
    // whole card width, so a repaint of an unchanged tile measures no text.
    if (m_layout.width == cardWidth)
        return m_layout;
    TextLayout &l = m_layout;
    l.width = cardWidth;
    l.badge = tileBadgeText(m_index, m_photo.createdAt);
    l.badgeWidth = QFontMetrics(appFont(10, QFont::Bold)).horizontalAdvance(l.badge);
    const bool none = m_photo.analystComment.value_or(QString()).isEmpty();
    const QFont font = commentFont(none);
    l.lines = elidedLines(commentText(), font, cardWidth - 2 * kCommentPad, kCommentMaxLines);
    const double lineHeight = QFontMetricsF(font).height() * kCommentLineHeight;
    l.commentHeight = int(std::ceil(std::max<qsizetype>(1, l.lines.size()) * lineHeight)) + 2 * kCommentPad;
    return l;
}

QRect PhotoTile::pictureArea() const {
    // A tile of 206 x 250 has a card of 200 x 243; with a comment strip of 61 the picture gets 200
    // x 182. A card lower than its comment strip gets a picture of height 0, not a negative one.
    const QRect card = rect().adjusted(kShadowSide, 0, -kShadowSide, -kShadowBottom);
    return QRect(card.topLeft(),
                 QSize(card.width(), std::max(0, card.height() - textLayout(card.width()).commentHeight)));
}

void PhotoTile::tap() {
    if (m_onTap)
        m_onTap();
    else
        openDetail(this, m_services, m_photo, m_caption);
}

void PhotoTile::mouseReleaseEvent(QMouseEvent *e) {
    // A press that is dragged off the tile before the release does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
}

void PhotoTile::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = QRectF(rect()).adjusted(kShadowSide, 0, -kShadowSide, -kShadowBottom);

    // Soft shadow: black at 20 %, blurred about 8 px, 4 px down.
    for (int i = 4; i >= 1; --i) {
        // Four translucent layers stand in for a blur; where all overlap, the black reaches 1 -
        // 0.95^4, about 19 %. The widest, i = 4, extends 4 * 0.75 = 3 px past each side, which is
        // kShadowSide. Its top edge lies 4 - 2 = 2 px below the card's, so no room is needed
        // above.
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(QColor(Qt::black), 0.05));
        p.drawRoundedRect(card.translated(0, 4).adjusted(-i * 0.75, -i * 0.5, i * 0.75, i), kCardRadius + i,
                          kCardRadius + i);
    }

    QPainterPath clip;
    clip.addRoundedRect(card, kCardRadius, kCardRadius);
    // The clip rounds the corners of the picture and the card's fill. It is lifted again before
    // the border, whose outer edge would otherwise be cut by it.
    p.save();
    p.setClipPath(clip);
    p.fillRect(card, Colors::card);

    const QRectF picture = pictureArea();
    if (thumbnailState() == State::Shown) {
        // The image is turned before the source rectangle is computed, because an odd number of
        // quarter turns swaps its sides: 1024 x 768 becomes 768 x 1024. Without a turn the shared
        // image is used without a transformation.
        const QImage turned = normalizedTurns(m_photo.quarterTurns)
                                  ? thumbnail().transformed(quarterTurnTransform(m_photo.quarterTurns))
                                  : thumbnail();
        p.drawImage(picture, turned, coverSourceRect(turned.size(), picture.size()));
    } else if (thumbnailState() == State::Broken) {
        drawBrokenBox(p, picture, 40, devicePixelRatioF());
    }

    // Badge.
    const TextLayout &layout = textLayout(int(card.width()));
    const QFont badgeFont = appFont(10, QFont::Bold);
    p.setFont(badgeFont);
    // The added 16 and 8 leave 8 px beside the text and 4 px above and below it.
    const QRectF badgeRect(card.left() + 8, card.top() + 8, layout.badgeWidth + 16,
                           QFontMetrics(badgeFont).height() + 8);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(QColor(Qt::black), 0.6));
    p.drawRoundedRect(badgeRect, 8, 8);
    p.setPen(Colors::text);
    p.drawText(badgeRect, Qt::AlignCenter, layout.badge);

    if (m_selected) {
        const int size = 24;
        p.drawPixmap(QPointF(card.right() - 8 - size, card.top() + 8),
                     iconPixmap(Icon::CheckCircle, Colors::blue, size, devicePixelRatioF()));
    }

    // Comment.
    const bool none = m_photo.analystComment.value_or(QString()).isEmpty();
    // The font and the line height must be those textLayout() measured with, or the lines would no
    // longer fit the width and the strip computed there.
    const QFont font = commentFont(none);
    p.setFont(font);
    p.setPen(none ? withAlpha(Colors::text, 0.38) : withAlpha(Colors::text, 0.87));
    const double lineHeight = QFontMetricsF(font).height() * kCommentLineHeight;
    double y = picture.bottom() + kCommentPad;
    for (const QString &line : layout.lines) {
        p.drawText(QRectF(card.left() + kCommentPad, y, card.width() - 2 * kCommentPad, lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    p.restore();

    // Border.
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path is inset by half the pen's width, 1 px for the 2
    // px mark and 0.5 for the 1 px line, to keep the border inside the card.
    if (m_selected) {
        p.setPen(QPen(Colors::blue, 2));
        p.drawRoundedRect(card.adjusted(1, 1, -1, -1), kCardRadius - 1, kCardRadius - 1);
    } else {
        p.setPen(QPen(withAlpha(Colors::text, 0.1), 1));
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    }
}

PhotoListRow::PhotoListRow(PhotoViewServices services, db::ImageItem photo, QString caption, bool isSelecting,
                           bool isSelected, std::function<void()> onTap, QWidget *parent)
    : PhotoThumbnailWidget(photo, 16, 2, parent), m_services(std::move(services)), m_caption(std::move(caption)),
      m_selecting(isSelecting), m_selected(isSelected), m_onTap(std::move(onTap)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Room for the 60 px thumbnail with 8 px above and below; sizeHint() repeats this height.
    setFixedHeight(76);
}

void PhotoListRow::tap() {
    if (m_onTap)
        m_onTap();
    else
        openDetail(this, m_services, m_photo, std::nullopt);
}

void PhotoListRow::setItem(const db::ImageItem &photo, const QString &caption, bool isSelecting, bool isSelected) {
    if (photo == m_photo && caption == m_caption && isSelecting == m_selecting && isSelected == m_selected)
        return;
    // The caption counts here, as a row paints it.
    const bool marked = caption != m_caption || isSelecting != m_selecting || isSelected != m_selected;
    m_caption = caption;
    m_selecting = isSelecting;
    m_selected = isSelected;
    // As in the tile, setPhoto() goes first so that the row is stored in any case.
    if (setPhoto(photo) || marked)
        update();
}

QString PhotoListRow::subtitle() const { return formatPhotoTimestamp(m_photo.createdAt); }

QRect PhotoListRow::thumbRect() const { return QRect(16, (height() - 60) / 2, 60, 60); }

QRect PhotoListRow::spinnerArea() const { return thumbRect(); }

void PhotoListRow::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
}

void PhotoListRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF thumb = thumbRect();
    QPainterPath clip;
    clip.addRoundedRect(thumb, 8, 8);
    p.save();
    p.setClipPath(clip);
    p.fillRect(thumb, Colors::card);
    if (thumbnailState() == State::Shown)
        p.drawImage(thumb, thumbnail(), coverSourceRect(thumbnail().size(), thumb.size())); // unrotated
    else if (thumbnailState() == State::Broken)
        drawBrokenBox(p, thumb, 20, devicePixelRatioF());
    // Ends the thumbnail's clip; the text and the trailing icon lie outside it and would not
    // appear.
    p.restore();

    const int trailing = 24;
    const int textLeft = int(thumb.right()) + 16;
    // The 32 is a 16 px gap before the icon and the 16 px right margin. In a row 320 wide the text
    // starts at 92 and gets 172, ending at 264; the icon starts at 280.
    const int textWidth = width() - textLeft - trailing - 32;
    const QFont titleFont = appFont(14, QFont::Medium);
    const QFont subFont = appFont(12);
    p.setFont(titleFont);
    p.setPen(Colors::text);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subHeight = QFontMetrics(subFont).height();
    // Centres the two lines as one block, with 2 px between them.
    const int top = (height() - titleHeight - subHeight - 2) / 2;
    p.drawText(QRect(textLeft, top, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(m_caption, Qt::ElideRight, textWidth));
    p.setFont(subFont);
    p.setPen(withAlpha(Colors::text, 0.54));
    p.drawText(QRect(textLeft, top + titleHeight + 2, textWidth, subHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(subFont).elidedText(subtitle(), Qt::ElideRight, textWidth));

    const QPointF trailingAt(width() - 16 - trailing, (height() - trailing) / 2.0);
    // Outside selection mode the chevron is drawn even if m_selected is set.
    if (!m_selecting)
        p.drawPixmap(trailingAt, iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.54), trailing, devicePixelRatioF()));
    else if (m_selected)
        p.drawPixmap(trailingAt, iconPixmap(Icon::CheckCircle, Colors::blue, trailing, devicePixelRatioF()));
    else
        p.drawPixmap(trailingAt, iconPixmap(Icon::Circle, withAlpha(Colors::text, 0.24), trailing, devicePixelRatioF()));
}

} // namespace tz::photos
