#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <optional>
#include <utility>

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

// The album's file can take its photographs while they are still being read: it starts with the
// header QPdfWriter writes, then each photograph's image object as soon as it is ready, its
// object number left blank, then the rest of the document.
QByteArray fileHeader();
// How many characters the blank number of an image object takes.
inline constexpr int kNumberField = 10;
// A photograph's image object to write, in pieces; its number field comes first.
QList<QByteArray> imageObject(const QByteArray &jpeg, const JpegFrame &frame);
// A photograph written into the file: where its number field is.
struct WrittenImage {
    qint64 numberAt = 0;
    JpegFrame frame;
};
// The rest of the file, and the numbers to put into the image objects' fields.
struct Tail {
    QList<QByteArray> pieces;
    QList<std::pair<qint64, QByteArray>> numbers; // field offset, the number right-aligned in its field
};
// The document QPdfWriter wrote, with its stand-ins' image objects taken out and pointed at the
// photographs already written (in the order the stand-ins appear in the file) after the file's
// first `written` bytes. Throws AppException when the document is not laid out as expected.
Tail placeImages(const QByteArray &pdf, const QList<WrittenImage> &images, qint64 written);

} // namespace tz::reports::pdfjpeg
