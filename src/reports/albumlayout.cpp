/*
 * Computes where things go in the album, working on sizes only and drawing nothing. Photographs
 * are fitted into a fixed box, and the pixel size for embedding is derived from that same fit, so
 * placement and resolution agree. Flowing content goes through a paginator that keeps a current
 * page and a vertical position; items must be added in order, because each one starts where the
 * previous one ended.
 */
#include "reports/albumlayout.h"

#include <QtMath>
#include <algorithm>

namespace tz::reports::layout {

// The remainder keeps the sign of its operand in C++, hence the second step: -1 gives -1, then 3.
int normalizedQuarterTurns(qint64 quarterTurns) { return int(((quarterTurns % 4) + 4) % 4); }

PhotoPlacement placePhoto(const QSizeF &imageSize, qint64 quarterTurns) {
    PhotoPlacement out;
    out.quarterTurns = normalizedQuarterTurns(quarterTurns);
    const bool odd = out.quarterTurns % 2 == 1;
    const QSizeF box = odd ? QSizeF(kPhotoBoxHeight, kPhotoBoxWidth) : QSizeF(kPhotoBoxWidth, kPhotoBoxHeight);
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return out;
    // The smaller ratio keeps both sides inside the box. A 4032x3024 image with one turn is fitted
    // into 509.95x481.89, drawn at about 509.95x382.46, and so shown 382.46 wide with about 49.7
    // free on each side.
    const qreal scale = std::min(box.width() / imageSize.width(), box.height() / imageSize.height());
    out.drawSize = imageSize * scale;
    const QSizeF turned = odd ? out.drawSize.transposed() : out.drawSize;
    out.shown = QRectF(QPointF((kPhotoBoxWidth - turned.width()) / 2, (kPhotoBoxHeight - turned.height()) / 2), turned);
    return out;
}

QSize printPixelSize(const QSize &imageSize, qint64 quarterTurns, qreal dpi) {
    if (imageSize.isEmpty())
        return imageSize;
    const QSizeF printed = placePhoto(QSizeF(imageSize), quarterTurns).drawSize * (dpi / 72.0);
    if (printed.width() >= imageSize.width() || printed.height() >= imageSize.height())
        return imageSize;
    return QSize(std::max(1, qRound(printed.width())), std::max(1, qRound(printed.height())));
}

QSize decodeSize(const QSize &imageSize, const QSize &target) {
    // Tried from the smallest size up: for 4032x3024 and a target of 2008x1506, 504 and 1008 are
    // too narrow, while 2016x1512 passes.
    for (int k : {8, 4, 2}) {
        const QSize s((imageSize.width() + k - 1) / k, (imageSize.height() + k - 1) / k);
        if (s.width() >= 0.9 * target.width() && s.height() >= 0.9 * target.height())
            return s;
    }
    return target;
}

namespace {

class Paginator {
public:
    explicit Paginator(qreal pageHeight) : m_pageHeight(pageHeight) { m_pages.append(FlowPage()); }

    void add(int index, const FlowItem &item) {
        switch (item.kind) {
        case FlowItem::Kind::Space:
        case FlowItem::Kind::Rule:
            if (atTop())
                return;
            if (!fits(item.height)) {
                // The page break takes the place of the gap, so nothing is carried over.
                newPage();
                return;
            }
            if (item.kind == FlowItem::Kind::Rule)
                place({index, 0, 0, m_y, item.height});
            m_y += item.height;
            return;
        case FlowItem::Kind::Block:
            // Without the atTop() test, a block taller than the page would leave an empty page
            // before it.
            if (!atTop() && !fits(item.height))
                newPage();
            place({index, 0, 0, m_y, item.height});
            m_y += item.height;
            return;
        case FlowItem::Kind::Lines:
            addLines(index, item);
            return;
        }
    }

    // A gap that ran over the last page opens no page of its own.
    QList<FlowPage> pages() const {
        QList<FlowPage> out = m_pages;
        while (out.size() > 1 && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private:
    bool atTop() const { return m_pages.last().isEmpty() && m_y == 0; }
    // The tolerance absorbs rounding errors in the summed heights.
    bool fits(qreal h) const { return m_y + h <= m_pageHeight + 1e-6; }
    void newPage() {
        m_pages.append(FlowPage());
        m_y = 0;
    }
    void place(const FlowPiece &piece) { m_pages.last().append(piece); }

    void addLines(int index, const FlowItem &item) {
        int next = 0;
        const int count = int(item.lines.size());
        while (next < count) {
            const qreal pads = item.padTop + item.padBottom;
            if (!atTop() && !fits(pads + item.lines.at(next)))
                newPage();
            // The first line is taken without a further check, so even an oversized line makes
            // progress and the loop ends.
            qreal h = pads + item.lines.at(next);
            int taken = 1;
            while (next + taken < count && fits(h + item.lineGap + item.lines.at(next + taken))) {
                h += item.lineGap + item.lines.at(next + taken);
                ++taken;
            }
            place({index, next, taken, m_y, h});
            m_y += h;
            next += taken;
            if (next < count)
                newPage();
        }
    }

    qreal m_pageHeight;
    qreal m_y = 0;
    QList<FlowPage> m_pages;
};

} // namespace

QList<FlowPage> paginate(const QList<FlowItem> &items, qreal pageHeight) {
    Paginator p(pageHeight);
    for (int i = 0; i < items.size(); ++i)
        p.add(i, items.at(i));
    return p.pages();
}

} // namespace tz::reports::layout
