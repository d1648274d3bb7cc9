#pragma once

#include <QLayout>
#include <QList>

namespace tz::app {

// Lays its items out in rows that wrap at the available width, rows aligned at the start, in the
// centre or at the end; hidden items take no room. Items of a row are centred on its height.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 8, int vSpacing = 8,
                        Qt::Alignment rows = Qt::AlignLeft);
    ~FlowLayout() override;

    void setRowAlignment(Qt::Alignment a);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> m_items;
    int m_hGap;
    int m_vGap;
    Qt::Alignment m_rows;
};

} // namespace tz::app
