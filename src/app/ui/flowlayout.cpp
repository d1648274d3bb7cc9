/*
 * Places items in rows that wrap, using one routine both to measure and to move them. Because the
 * height asked for a width and the final geometry come from the same calculation, they agree on
 * where rows break. The preferred size assumes a single row, while the minimum needs room for just
 * the largest item. The layout owns its items and deletes them at its end.
 */
#include "app/ui/flowlayout.h"

#include <QWidget>
#include <algorithm>

namespace tz::app {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing, Qt::Alignment rows)
    : QLayout(parent), m_hGap(hSpacing), m_vGap(vSpacing), m_rows(rows) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setRowAlignment(Qt::Alignment a) {
    m_rows = a;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
    int w = 0;
    int h = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // The gap is added only between items: widths 50 and 30 with a gap of 8 give 88.
        w += (w > 0 ? m_hGap : 0) + s.width();
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

// Takes the largest minimum rather than a sum, since in a narrow area each item can have a row of
// its own.
QSize FlowLayout::minimumSize() const {
    QSize s;
    for (const QLayoutItem *item : m_items)
        if (!item->isEmpty())
            s = s.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// First splits the visible items into rows, then walks the rows to place them; with apply false
// nothing moves and only the height counts. With width 100, both gaps 8 and items 40, 40 and 30
// wide, the first two make 88, the third would make 126 and starts a new row. If all are 20 high,
// the result is 20 + 8 + 20 = 48, plus margins.
int FlowLayout::arrange(const QRect &rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Row {
        QList<QLayoutItem *> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> rows(1);
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        Row &row = rows.last();
        const int needed = row.items.isEmpty() ? s.width() : row.width + m_hGap + s.width();
        // An item wider than the area still goes into an empty row, so wrapping never leaves an
        // empty row before it.
        if (!row.items.isEmpty() && needed > area.width()) {
            rows.append(Row{});
        }
        // Fetched again because the append may have added a new last row and moved the list's
        // storage, leaving the earlier reference invalid.
        Row &target = rows.last();
        target.width = target.items.isEmpty() ? s.width() : target.width + m_hGap + s.width();
        target.height = std::max(target.height, s.height());
        target.items.append(item);
    }
    int y = area.top();
    for (const Row &row : rows) {
        if (row.items.isEmpty())
            continue;
        int x = area.left();
        // In an area of 100, a row of 88 shifts by 6 when centred and by 12 at the right. A row
        // wider than the area gets no negative shift and starts at the left edge.
        if (m_rows & Qt::AlignHCenter)
            x += std::max(0, (area.width() - row.width) / 2);
        else if (m_rows & Qt::AlignRight)
            x += std::max(0, area.width() - row.width);
        for (QLayoutItem *item : row.items) {
            const QSize s = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (row.height - s.height()) / 2), s));
            x += s.width() + m_hGap;
        }
        y += row.height + m_vGap;
    }
    // The loop adds a gap after each row, so the last one is taken off; with no visible items y
    // never moved and the used height is 0.
    const int used = y > area.top() ? y - m_vGap - area.top() : 0;
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

} // namespace tz::app
