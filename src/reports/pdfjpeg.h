#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <optional>

// QPdfWriter encodes every image it is given as JPEG once more, on the drawing thread, one after
// another: at print resolution that was most of an album's time. The album instead draws a tiny
// stand-in for each photograph and afterwards puts the photograph's own JPEG bytes into the
// stand-in's image object.
namespace tz::reports::pdfjpeg {

// What a PDF reader needs to know of a JPEG to show it through DCTDecode.
struct JpegFrame {
    QSize size;
    int components = 0; // 1 (grey) or 3 (colour)
};

// The frame of a baseline or extended-sequential 8-bit JPEG with one or three components; none for
// anything else (other formats, progressive or 12-bit JPEG, CMYK, damaged headers).
std::optional<JpegFrame> embeddableJpeg(const QByteArray &bytes);

// One photograph to put in place of a stand-in.
struct Replacement {
    QByteArray jpeg;
    JpegFrame frame;
};

// Puts the replacements, in order, into the image objects of a document written by QPdfWriter, in
// the order those objects appear in the file, and writes a new cross-reference table. The document
// must hold exactly as many image objects as there are replacements. Throws AppException when the
// document is not laid out as expected.
//
// The result is the new document in pieces, to be written one after another: the photographs'
// JPEG bytes are pieces of their own, shared and not copied into one large buffer.
QList<QByteArray> replaceImages(const QByteArray &pdf, const QList<Replacement> &replacements);

} // namespace tz::reports::pdfjpeg
