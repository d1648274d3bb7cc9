#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

class QPainter;

namespace tz::photos {

// The picture shown in place of a live preview when no camera can be used: a dark blue gradient
// with the sketch of a sand tray and the captions of the simulation.
void buildVirtualPreview(QPainter &painter, const QRectF &area);

class VirtualPreview : public QWidget {
public:
    explicit VirtualPreview(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The page size a simulated photograph is laid out for, and its scale to pixels.
inline constexpr QSize kSimulatedPhotoLayout{960, 720};
inline constexpr double kSimulatedPhotoScale = 1.5;

// The photograph a simulated capture stores: the virtual preview (with the zone grid when it is
// shown) at a fixed size of kSimulatedPhotoLayout * kSimulatedPhotoScale pixels.
QImage renderSimulatedPhoto(bool withGrid);

} // namespace tz::photos
