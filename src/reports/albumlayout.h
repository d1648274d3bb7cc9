#pragma once

#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// Geometry of the PDF album, in points (1/72 inch), free of fonts and painters.
namespace tz::reports::layout {

// A4 portrait.
inline constexpr qreal kPageWidth = 595.28;
inline constexpr qreal kPageHeight = 841.89;
inline constexpr qreal kCoverMargin = 60;
inline constexpr qreal kSectionMargin = 40;

// Every photograph block is this big, whatever the photograph's shape and turn.
inline constexpr qreal kPhotoBoxWidth = 481.89;
inline constexpr qreal kPhotoBoxHeight = 509.95;
inline constexpr qreal kPhotoCornerRadius = 8;

// Photographs are scaled to their printed size at this resolution before they are embedded.
inline constexpr qreal kPrintDpi = 300;

// 0 to 3, whatever was stored.
int normalizedQuarterTurns(qint64 quarterTurns);

// Where a photograph lies in its block, in block coordinates (the block is kPhotoBoxWidth by
// kPhotoBoxHeight).
struct PhotoPlacement {
    QRectF shown;    // the turned image's bounds, centred in the block
    QSizeF drawSize; // the image's own size before it is turned
    int quarterTurns = 0;

    qreal angleDegrees() const { return 90.0 * quarterTurns; }
};

// The image is fitted whole into the box (turned through a quarter turn when the turns are odd),
// then the box is turned clockwise about its centre.
PhotoPlacement placePhoto(const QSizeF &imageSize, qint64 quarterTurns);

// The pixel size a photograph of imageSize is scaled to before it is embedded: its printed size
// at `dpi`, never larger than the image itself.
QSize printPixelSize(const QSize &imageSize, qint64 quarterTurns, qreal dpi = kPrintDpi);

// The size to decode an image of imageSize at on its way to `target`: JPEG decodes fastest to an
// eighth, a quarter or a half of its size, so the smallest of those that still has at least 90 %
// of the target's pixels across, else the target itself.
QSize decodeSize(const QSize &imageSize, const QSize &target);

// One element of a flow that runs over as many pages as it needs.
struct FlowItem {
    enum class Kind {
        Space, // a gap: dropped at the top of a page and where it does not fit
        Rule,  // a divider: as a gap, but drawn where it is placed
        Block, // kept whole; starts a new page when it does not fit
        Lines, // text that may split between lines; every fragment gets the paddings
    };

    Kind kind = Kind::Space;
    qreal height = 0;     // Space, Rule, Block
    QList<qreal> lines{}; // Lines: the height of every line
    qreal lineGap = 0;    // Lines: between two lines
    qreal padTop = 0;     // Lines
    qreal padBottom = 0;  // Lines

    static FlowItem space(qreal h) { return {Kind::Space, h}; }
    static FlowItem rule(qreal h) { return {Kind::Rule, h}; }
    static FlowItem block(qreal h) { return {Kind::Block, h}; }
    static FlowItem text(QList<qreal> lineHeights, qreal gap = 0, qreal padTop = 0, qreal padBottom = 0) {
        return {Kind::Lines, 0, std::move(lineHeights), gap, padTop, padBottom};
    }
};

// A placed part of an item: its lines [firstLine, firstLine + lineCount) for text.
struct FlowPiece {
    int item = 0;
    int firstLine = 0;
    int lineCount = 0;
    qreal y = 0; // from the top of the page's content area
    qreal height = 0;

    bool operator==(const FlowPiece &) const = default;
};

using FlowPage = QList<FlowPiece>;

// Lays the items out top to bottom on pages whose content area is pageHeight tall. A block or a
// single line taller than a page is placed alone on its page. There is always at least one page.
QList<FlowPage> paginate(const QList<FlowItem> &items, qreal pageHeight);

} // namespace tz::reports::layout
