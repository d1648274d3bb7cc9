/*
 * Lays items out in rows of equal cells whose height follows from their width. The static cells()
 * does all the arithmetic; heightForWidth() and setGeometry() call it with the same members, so
 * the height asked for matches the rectangles handed out. The layout owns its items and deletes
 * those still in it when it is destroyed.
 */
#include "photos/ui/photolayouts.h"

#include <QWidget>
#include <cmath>

namespace tz::photos {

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
    // The null past the end is also what stops the destructor's loop.
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

QList<QRect> AspectGridLayout::cells(int itemCount, int width, int columns, double ratio, int spacing) {
    QList<QRect> out;
    if (itemCount <= 0 || columns <= 0 || ratio <= 0)
        return out;
    const double cellWidth = std::max(0.0, (width - spacing * (columns - 1)) / double(columns));
    const int cellHeight = int(std::lround(cellWidth / ratio));
    for (int i = 0; i < itemCount; ++i) {
        const int row = i / columns;
        const int column = i % columns;
        // Both edges are rounded from the exact position, so rounding errors do not add up along a
        // row. With 3 columns, width 360 and spacing 8 a cell is 114.67 wide: the cells start at
        // 0, 123 and 245, and the last ends at 360.
        const int left = int(std::lround(column * (cellWidth + spacing)));
        const int right = int(std::lround(column * (cellWidth + spacing) + cellWidth));
        out.append(QRect(left, row * (cellHeight + spacing), right - left, cellHeight));
    }
    return out;
}

int AspectGridLayout::heightForWidth(int width) const {
    const QList<QRect> all = cells(int(m_items.size()), width, m_columns, m_ratio, m_spacing);
    // QRect::bottom() is the last pixel row inside the cell, hence the + 1.
    return all.isEmpty() ? 0 : all.last().bottom() + 1;
}

QSize AspectGridLayout::sizeHint() const {
    const int width = 360;
    return {width, heightForWidth(width)};
}

QSize AspectGridLayout::minimumSize() const { return {m_columns * 40, 0}; }

void AspectGridLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    const QList<QRect> all = cells(int(m_items.size()), rect.width(), m_columns, m_ratio, m_spacing);
    for (int i = 0; i < all.size(); ++i)
        m_items.at(i)->setGeometry(all.at(i).translated(rect.topLeft()));
}

} // namespace tz::photos
