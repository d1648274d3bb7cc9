#pragma once

#include <QByteArray>
#include <QSize>
#include <optional>

// A JPEG made smaller by a power of two without leaving its own colour model: the decoder's
// reduced inverse DCT gives the brightness and colour planes at the new size, and the encoder
// takes them as they are. The round trip through RGB pixels (colour conversion, chroma upsampling
// and downsampling, copies into and out of QImage) cost about a third of a photograph's time
// beside the decoding of the file, which no path avoids.
namespace tz::reports::jpegscale {

// The size a JPEG of `size` has when it is decoded at 1/divisor.
QSize reducedSize(const QSize &size, int divisor);

// The JPEG decoded at 1/divisor of its size (divisor 1, 2, 4 or 8), turned clockwise by
// `clockwiseTurns` quarter turns (0 to 3; a colour picture at divisor 1 only unturned) and
// encoded at `quality` in the layout the image writer gives a picture (YCbCr with 2x2 chroma, or
// grey), with nothing of the file's own metadata. Nothing when the file is of another kind (RGB,
// CMYK, other chroma layouts) or cannot be read: the caller then goes the general way.
std::optional<QByteArray> reduce(const QByteArray &jpeg, int divisor, int quality, int clockwiseTurns = 0);

} // namespace tz::reports::jpegscale
