/*
 * Two layouts for galleries: one flows items into rows that wrap at the available width, the other
 * puts them into equal cells of a fixed aspect ratio. Each has one routine that does the
 * arithmetic both for heightForWidth() and for setGeometry(), so the height it reports agrees with
 * where the items end up. Both own their layout items until takeAt() hands one out, and delete the
 * rest on destruction.
 */
#include "photolayouts.h"

#include <QWidget>
#include <cmath>

namespace tz::photos {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing, bool centred)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing), m_centred(centred) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

// Null for an index out of range is also what ends the loop in the destructor.
QLayoutItem *FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return layoutRows(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// As wide as the widest single item, since the others can wrap below it.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    layoutRows(rect, true);
}

// Returns the height used, margins included; with apply false it only measures. Three 40x20 items
// with spacing 10 in a width of 100 make rows of two and one, because a third would need 140, and
// the height is 20 + 10 + 20 = 50.
int FlowLayout::layoutRows(const QRect &rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int y = area.y();
    int i = 0;
    const int n = int(m_items.size());
    while (i < n) {
        // Gather one row.
        int rowWidth = 0;
        int rowHeight = 0;
        int end = i;
        while (end < n) {
            const QSize hint = m_items.at(end)->sizeHint();
            const int next = rowWidth + (end > i ? m_hSpacing : 0) + hint.width();
            // The first item of a row is accepted even when it is too wide; otherwise end would
            // stay at i and the outer loop would not finish.
            if (end > i && next > area.width())
                break;
            rowWidth = next;
            rowHeight = std::max(rowHeight, hint.height());
            ++end;
        }
        if (apply) {
            // The lower bound of 0 keeps an overwide row at the left edge instead of pushing it
            // out on both sides.
            int x = area.x() + (m_centred ? std::max(0, (area.width() - rowWidth) / 2) : 0);
            for (int k = i; k < end; ++k) {
                const QSize hint = m_items.at(k)->sizeHint();
                m_items.at(k)->setGeometry(QRect(QPoint(x, y + (rowHeight - hint.height()) / 2), hint));
                x += hint.width() + m_hSpacing;
            }
        }
        y += rowHeight + (end < n ? m_vSpacing : 0);
        i = end;
    }
    // y started below the top margin, so the difference already contains it.
    return y - rect.y() + m.bottom();
}

// At least one column, as cells() returns nothing for fewer and the items would not be placed.
AspectGridLayout::AspectGridLayout(int columns, double ratio, int spacing, QWidget *parent)
    : QLayout(parent), m_columns(std::max(1, columns)), m_ratio(ratio), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

AspectGridLayout::~AspectGridLayout() {
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void AspectGridLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *AspectGridLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QRect> AspectGridLayout::cells(int itemCount, int width, int columns, double ratio, int spacing) {
    QList<QRect> out;
    if (itemCount <= 0 || columns <= 0 || ratio <= 0)
        return out;
    // The width stays fractional and the edges are rounded instead, so errors don't add up across
    // a row. Width 100, three columns, spacing 4 and ratio 1 give cells of 30.67: they span 0 to
    // 31, 35 to 65 and 69 to 100, each 31 high.
    const double cellWidth = std::max(0.0, (width - spacing * (columns - 1)) / double(columns));
    const int cellHeight = int(std::lround(cellWidth / ratio));
    for (int i = 0; i < itemCount; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        const int left = int(std::lround(column * (cellWidth + spacing)));
        const int right = int(std::lround(column * (cellWidth + spacing) + cellWidth));
        out.append(QRect(left, row * (cellHeight + spacing), right - left, cellHeight));
    }
    return out;
}

int AspectGridLayout::heightForWidth(int width) const {
    const QList<QRect> all = cells(int(m_items.size()), width, m_columns, m_ratio, m_spacing);
    // QRect::bottom() is the last pixel row inside the rectangle, hence the added 1.
    return all.isEmpty() ? 0 : all.last().bottom() + 1;
}

QSize AspectGridLayout::sizeHint() const {
    // The height depends on the width, so the hint assumes one width and gives the height that
    // goes with it.
    const int width = 360;
    return {width, heightForWidth(width)};
}

QSize AspectGridLayout::minimumSize() const { return {m_columns * 40, 0}; }

void AspectGridLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    // cells() counts from the origin, so each rectangle is moved to the corner of rect.
    const QList<QRect> all = cells(int(m_items.size()), rect.width(), m_columns, m_ratio, m_spacing);
    for (int i = 0; i < all.size(); ++i)
        m_items.at(i)->setGeometry(all.at(i).translated(rect.topLeft()));
}

} // namespace tz::photos
