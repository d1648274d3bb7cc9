#pragma once

#include <QLayout>
#include <QList>

namespace tz::photos {

// Equal cells in a fixed number of columns, each as high as its width divided by the ratio
// (width : height). Asks for exactly the height of all its rows.
class AspectGridLayout : public QLayout {
public:
    AspectGridLayout(int columns, double ratio, int spacing, QWidget *parent = nullptr);
    ~AspectGridLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    int columns() const { return m_columns; }
    // The cells for the given number of items in a width (pure, for the views and tests).
    static QList<QRect> cells(int itemCount, int width, int columns, double ratio, int spacing);

private:
    QList<QLayoutItem *> m_items;
    int m_columns;
    double m_ratio;
    int m_spacing;
};

} // namespace tz::photos
