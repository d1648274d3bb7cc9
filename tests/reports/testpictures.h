#pragma once

// Pictures the album's tests print, and their encodings.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

namespace tz::test {

// Red, green, blue and yellow quadrants (top left, top right, bottom left, bottom right).
inline QImage quadrants(const QSize &size) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return img;
}

// The picture as a file of that format.
inline QByteArray encoded(const QImage &img, const char *format, bool progressive = false) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    w.setProgressiveScanWrite(progressive);
    w.write(img);
    return out;
}

} // namespace tz::test
