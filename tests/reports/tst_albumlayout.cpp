// The album's geometry, page breaking, captions and file names, without writing a PDF.

#include "database/records.h"
#include "reports/albumfonts.h"
#include "reports/albumlayout.h"
#include "reports/albumphotos.h"
#include "reports/jpegscale.h"
#include "reports/pdfalbumservice.h"
#include "reports/pdfjpeg.h"
#include "testpictures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

using namespace tz::reports;
using namespace tz::reports::layout;
using tz::test::encoded;
using tz::test::quadrants;

// Lets a list of flow items be stored in a QVariant, which is how pageBreaking() gets its "items"
// column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<tz::reports::layout::FlowItem>)

namespace {

// "0@0+190 2@0+5 | 1@0+300": item[first line:count]@y+height, pages separated by "|".
QString describe(const QList<FlowPage> &pages) {
    QStringList out;
    for (const FlowPage &page : pages) {
        QStringList pieces;
        for (const FlowPiece &p : page) {
            QString s = QString::number(p.item);
            // Only text pieces carry a line count; for the others the bracket is left out, so
            // "1@0+100" is a whole item.
            if (p.lineCount > 0)
                s += QStringLiteral("[%1:%2]").arg(p.firstLine).arg(p.lineCount);
            pieces << s + QStringLiteral("@%1+%2").arg(p.y).arg(p.height);
        }
        out << pieces.join(' ');
    }
    return out.join(" | ");
}

// The JPEG with an Exif block that holds only the orientation tag (1 to 8), as cameras write it.
QByteArray withExifOrientation(QByteArray jpeg, int orientation) {
    // The lengths are given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    QByteArray tiff("MM\0\x2A\0\0\0\x08\0\x01", 10); // big-endian, one entry in the first directory
    // The value is big-endian too, so the orientation goes into the second byte, after a zero.
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01\0", 9) + char(orientation) + QByteArray(6, 0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here the payload is 6 +
    // 26 = 32 bytes, so 34 is written, high byte first.
    const int length = int(payload.size()) + 2;
    // Offset 2 is right behind the two-byte start marker, which has to remain first in the file.
    jpeg.insert(2, QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload);
    return jpeg;
}

// The colours near the four corners, as letters: "rgby" is the picture above upright.
QString cornerColours(const QImage &image) {
    QString out;
    // Sampling a tenth in from each edge keeps clear of the borders and of the seams between the
    // quadrants, where scaling and JPEG coding mix the colours.
    const int dx = image.width() / 10, dy = image.height() / 10;
    for (const QPoint &at : {QPoint(dx, dy), QPoint(image.width() - dx, dy), QPoint(dx, image.height() - dy),
                             QPoint(image.width() - dx, image.height() - dy)}) {
        const QColor c = image.pixelColor(at);
        const bool r = c.red() > 160, g = c.green() > 160, b = c.blue() > 160;
        // A channel counts as on above 160, which leaves room for JPEG losses. White, with all
        // three on, and black, with none, both give '?'.
        out += r && g && !b ? 'y' : r && !g && !b ? 'r' : !r && g && !b ? 'g' : !r && !g && b ? 'b' : '?';
    }
    return out;
}

// A picture with soft shading and hard coloured edges, as a sand tray's photograph has.
QImage trayPicture(const QSize &size) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, QColor(230, 200, 150));
    g.setColorAt(1, QColor(120, 90, 60));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::yellow, Qt::white, Qt::black};
    for (int i = 0; i < 24; ++i) {
        p.setBrush(colours[i % 6]);
        // The multipliers scatter the ellipses in a fixed pattern, so the picture is the same on
        // each run: i = 3 lands at 111 % 100 = 11 percent across and 183 % 100 = 83 percent down.
        p.drawEllipse(QPointF(size.width() * ((i * 37) % 100) / 100.0, size.height() * ((i * 61) % 100) / 100.0),
                      size.width() / 20.0, size.height() / 14.0);
    }
    return img;
}

// A JPEG in a layout the image writer never makes: colour planes at full resolution, or RGB.
QByteArray unusualJpeg(const QImage &picture, bool rgb) {
    // libjpeg reads JCS_RGB rows as three bytes per pixel, which is the layout of RGB888.
    const QImage rgbPicture = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // The error handler must be set before jpeg_create_compress(), which may already report
    // through it.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Given a null pointer and size 0, libjpeg allocates the buffer itself and leaves it to the
    // caller to free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(rgbPicture.width());
    c.image_height = JDIMENSION(rgbPicture.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, as it picks the file's colour space from it.
    jpeg_set_defaults(&c);
    if (rgb)
        jpeg_set_colorspace(&c, JCS_RGB);
    // This has to come after the two calls above, since choosing a colour space also sets the
    // sampling factors. With 1 by 1 for all three, no plane is stored at reduced resolution.
    for (int ci = 0; ci < 3; ++ci)
        c.comp_info[ci].h_samp_factor = c.comp_info[ci].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are fetched one by one because QImage pads its scan lines to four bytes.
        JSAMPROW row = const_cast<JSAMPROW>(rgbPicture.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Makes a deep copy, so the buffer can be freed right after. Destroying the compressor did not
    // free it.
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Peak signal to noise over the colour channels of two pictures of one size, in dB.
double psnr(const QImage &a, const QImage &b) {
    // One common format makes a grey picture comparable with a colour one and allows the rows to
    // be read as QRgb below.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            for (const int d :
                 {qRed(p[col]) - qRed(q[col]), qGreen(p[col]) - qGreen(q[col]), qBlue(p[col]) - qBlue(q[col])})
                squares += d * d;
    }
    const double mean = squares / (3.0 * x.width() * x.height());
    // Equal pictures would divide by zero, so they get a fixed high value. As an example, a mean
    // square of 65.025 gives 10 * log10(1000) = 30 dB.
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

} // namespace

// Qt Test pairs slots by name: it calls the one ending in _data first and then the test once for
// each row.
class AlbumLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void photoPlacement_data() {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QRectF>("shown");
        QTest::addColumn<QSizeF>("drawn");
        // Photographs are fitted into 481.89 x 509.95 points and centred. At 4:3 the width binds,
        // giving a height of 481.89 * 3 / 4 = 361.4175 and equal space above and below.
        const QRectF landscape(0, (509.95 - 361.4175) / 2, 481.89, 361.4175);
        // Upright, the height binds instead: 509.95 * 3 / 4 = 382.4625 wide, with the spare width
        // split between the sides.
        const QRectF turned((481.89 - 382.4625) / 2, 0, 382.4625, 509.95);
        QTest::newRow("landscape") << QSizeF(4000, 3000) << 0 << landscape << landscape.size();
        QTest::newRow("half turn") << QSizeF(4000, 3000) << 2 << landscape << landscape.size();
        // The drawn size is the one before the rotation, so for odd turns it is the shown size
        // with its sides swapped.
        QTest::newRow("quarter turn") << QSizeF(4000, 3000) << 1 << turned << QSizeF(509.95, 382.4625);
        QTest::newRow("three quarters") << QSizeF(4000, 3000) << 3 << turned << QSizeF(509.95, 382.4625);
        QTest::newRow("negative turns") << QSizeF(4000, 3000) << -1 << turned << QSizeF(509.95, 382.4625);
        QTest::newRow("five turns") << QSizeF(4000, 3000) << 5 << turned << QSizeF(509.95, 382.4625);
        // Shown like the turned landscape, but without a turn, so here the drawn size equals the
        // shown one.
        QTest::newRow("portrait") << QSizeF(3000, 4000) << 0 << turned << turned.size();
        QTest::newRow("tiny is enlarged to fit") << QSizeF(40, 30) << 0 << landscape << landscape.size();
    }
    void photoPlacement() {
        QFETCH(QSizeF, image);
        QFETCH(int, turns);
        QFETCH(QRectF, shown);
        QFETCH(QSizeF, drawn);
        const PhotoPlacement p = placePhoto(image, turns);
        auto same = [](qreal a, qreal b) { return qAbs(a - b) < 0.01; };
        QVERIFY2(same(p.shown.x(), shown.x()) && same(p.shown.y(), shown.y()) && same(p.shown.width(), shown.width()) &&
                     same(p.shown.height(), shown.height()),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(p.shown.x()).arg(p.shown.y()).arg(p.shown.width()).arg(p.shown.height())));
        QVERIFY(same(p.drawSize.width(), drawn.width()) && same(p.drawSize.height(), drawn.height()));
        QCOMPARE(p.angleDegrees(), 90.0 * normalizedQuarterTurns(turns));
    }

    void printSize_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QSize>("pixels");
        // 300 dpi at the printed size: 481.89 x 361.42 points for a 4:3 photograph.
        QTest::newRow("large landscape") << QSize(4000, 3000) << 0 << QSize(2008, 1506);
        // The result is in the file's own orientation, before the turn: the long side becomes the
        // printed height, 509.95 * 300 / 72 = 2124.8.
        QTest::newRow("large turned") << QSize(4000, 3000) << 1 << QSize(2125, 1594);
        QTest::newRow("large portrait") << QSize(3000, 4000) << 0 << QSize(1594, 2125);
        // The placement enlarges a small photograph on the page, but its pixels are not multiplied
        // for that.
        QTest::newRow("small stays") << QSize(400, 300) << 0 << QSize(400, 300);
        QTest::newRow("just above print size") << QSize(2100, 1575) << 0 << QSize(2008, 1506);
        QTest::newRow("just below is not enlarged") << QSize(2000, 1500) << 0 << QSize(2000, 1500);
    }
    void printSize() {
        QFETCH(QSize, image);
        QFETCH(int, turns);
        QFETCH(QSize, pixels);
        QCOMPARE(printPixelSize(image, turns), pixels);
    }

    void decoding_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<QSize>("decoded");
        // 2000 is 0.4 percent short of 2008. Taking the half as it is saves a second scaling.
        QTest::newRow("a half is close enough") << QSize(4000, 3000) << QSize(2008, 1506) << QSize(2000, 1500);
        // Here the half is about 6 percent short of 2125 and is still accepted.
        QTest::newRow("a half for a turned target") << QSize(4000, 3000) << QSize(2125, 1594) << QSize(2000, 1500);
        QTest::newRow("a quarter is close enough") << QSize(4000, 3000) << QSize(1004, 753) << QSize(1000, 750);
        QTest::newRow("turned target") << QSize(4000, 3000) << QSize(1062, 797) << QSize(1000, 750);
        // A quarter would be 625 wide, far below 1004, so the half is decoded although it is well
        // above the target. 1875 / 2 = 937.5 rounds up to 938.
        QTest::newRow("a half, then scaled") << QSize(2500, 1875) << QSize(1004, 753) << QSize(1250, 938);
        // 4001 / 4 = 1000.25 becomes 1001, and 3001 / 4 = 750.25 becomes 751.
        QTest::newRow("odd sizes round up") << QSize(4001, 3001) << QSize(1004, 753) << QSize(1001, 751);
        // Even a half, 600 wide, would be too small, so the target size itself is returned.
        QTest::newRow("no fraction fits") << QSize(1200, 900) << QSize(1004, 753) << QSize(1004, 753);
    }
    void decoding() {
        QFETCH(QSize, image);
        QFETCH(QSize, target);
        QFETCH(QSize, decoded);
        QCOMPARE(decodeSize(image, target), decoded);
    }

    // A JPEG that fits its print size keeps its own bytes; a larger one, another format or one
    // that its file turns is decoded and encoded for print.
    void printPreparation() {
        // This local function hides the one from testpictures.h; it takes a size instead of a
        // picture and fills it with one colour.
        const auto encoded = [](const QSize &size, const char *format) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(QColor(200, 150, 90));
            QByteArray out;
            QBuffer b(&out);
            b.open(QIODevice::WriteOnly);
            image.save(&b, format, 90);
            return out;
        };
        const QByteArray small = encoded(QSize(800, 600), "JPG");
        // 800 x 600 is below the print size of 2008 x 1506, so the very same bytes have to come
        // back, without another loss from encoding.
        QCOMPARE(preparePhotoForPrint(small, 0), small);
        QCOMPARE(preparePhotoForPrint(small, 1), small); // the turn is the drawing's, not the file's

        const QByteArray large = encoded(QSize(4000, 3000), "JPG");
        const QImage printed = QImage::fromData(preparePhotoForPrint(large, 0));
        QCOMPARE(printed.size(), decodeSize(QSize(4000, 3000), printPixelSize(QSize(4000, 3000), 0)));

        const QByteArray png = encoded(QSize(800, 600), "PNG");
        const QByteArray fromPng = preparePhotoForPrint(png, 0);
        // The size would have been fine, but the format is not: the result must begin with the
        // JPEG start marker.
        QVERIFY(fromPng.startsWith("\xFF\xD8"));
        QCOMPARE(QImage::fromData(fromPng).size(), QSize(800, 600));
    }

    // What the reduced decoding of a photograph larger than its print size gives, and how a file
    // that says it is turned comes out: always upright, at the decoded size. A JPEG that a half
    // brings to (about) its print size is scaled, and turned, in its own planes; the rest go the
    // general way.
    void printedPhotographs_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("printed");
        QTest::addColumn<QString>("corners");
        // From 0 to 3 it is the number of quarter turns with which jpegscale::reduce() must give
        // exactly the prepared bytes.
        QTest::addColumn<int>("planeTurns"); // -1: the general way
        const QImage large = quadrants({4000, 3000});
        const QByteArray jpeg = encoded(large, "jpeg");
        QTest::newRow("large") << jpeg << QSize(2000, 1500) << "rgby" << 0;
        // Stored landscape, shown portrait: a quarter turn clockwise.
        QTest::newRow("large, Exif quarter turn") << withExifOrientation(jpeg, 6) << QSize(1500, 2000) << "bryg" << 1;
        QTest::newRow("large, Exif half turn") << withExifOrientation(jpeg, 3) << QSize(2000, 1500) << "ybgr" << 2;
        QTest::newRow("large, Exif three quarters") << withExifOrientation(jpeg, 8) << QSize(1500, 2000) << "gyrb" << 3;
        // A mirror image cannot be had from quarter turns, so this one has to go through pixels.
        QTest::newRow("large, Exif mirrored") << withExifOrientation(jpeg, 2) << QSize(2000, 1500) << "gryb" << -1;
        // Small enough to keep its bytes, were it not for the turn its file asks for.
        QTest::newRow("small, Exif half turn")
            << withExifOrientation(encoded(quadrants({400, 300}), "jpeg"), 3) << QSize(400, 300) << "ybgr" << -1;
        const QByteArray odd = encoded(quadrants({4001, 2999}), "jpeg");
        // Half of 4001 x 2999 is rounded up on both sides, to 2001 x 1500.
        QTest::newRow("odd size") << odd << QSize(2001, 1500) << "rgby" << 0;
        QTest::newRow("odd size, Exif quarter turn") << withExifOrientation(odd, 6) << QSize(1500, 2001) << "bryg" << 1;
        QTest::newRow("progressive") << encoded(large, "jpeg", true) << QSize(2000, 1500) << "rgby" << 0;
        // A phone's photograph: its half is 0.4% over the print size, and kept.
        QTest::newRow("a half a little over print size")
            << encoded(quadrants({4032, 3024}), "jpeg") << QSize(2016, 1512) << "rgby" << 0;
        // The half would be 2100 wide, 4.6 percent over 2008, which is too much to keep, so the
        // picture is scaled to the exact print size.
        QTest::newRow("a half well over print size")
            << encoded(quadrants({4200, 3150}), "jpeg") << QSize(2008, 1506) << "rgby" << -1;
        // A half, 1250 wide, is too small and the whole is too large, so no fraction can be used
        // as it is.
        QTest::newRow("between the fractions")
            << encoded(quadrants({2500, 1875}), "jpeg") << QSize(2008, 1506) << "rgby" << -1;
        QTest::newRow("png") << encoded(quadrants({3000, 2250}), "png") << QSize(2008, 1506) << "rgby" << -1;
        QImage clear = quadrants({3000, 2250}).convertToFormat(QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        // White paper matches none of the four letters, hence the question marks;
        // printedPhotographs() checks such a row by its brightness.
        QTest::newRow("transparent png prints as paper") << encoded(clear, "png") << QSize(2008, 1506) << "????" << -1;
    }
    void printedPhotographs() {
        QFETCH(QByteArray, file);
        QFETCH(QSize, printed);
        QFETCH(QString, corners);
        QFETCH(int, planeTurns);
        const QByteArray out = preparePhotoForPrint(file, 0);
        QVERIFY(out != file);
        QVERIFY(pdfjpeg::embeddableJpeg(out).has_value()); // every reader shows it
        // Equal bytes prove which way was taken, which looking at the pixels could not. If
        // reduce() gives nothing, the empty array differs from the output and the row fails.
        if (planeTurns >= 0)
            QCOMPARE(out, jpegscale::reduce(file, 2, 95, planeTurns).value_or(QByteArray()));
        else
            QVERIFY(out != jpegscale::reduce(file, 2, 95));
        const QImage image = QImage::fromData(out);
        QCOMPARE(image.size(), printed);
        // Transparent pixels must come out white and not black. The limit of 250 leaves a little
        // room for JPEG rounding.
        if (corners == "????")
            QVERIFY(qMin(qRed(image.pixel(9, 9)), qMin(qGreen(image.pixel(9, 9)), qBlue(image.pixel(9, 9)))) > 250);
        else
            QCOMPARE(cornerColours(image), corners);
    }

    // The workers decode into the same image photograph after photograph: a cut file shows
    // nothing of the one before it where its own data ends.
    void aCutPhotographShowsNothingOfTheLastOne() {
        QImage red(QSize(4000, 3000), QImage::Format_RGB32);
        red.fill(Qt::red);
        // The red picture goes first so that anything left over from it would be easy to recognise
        // in the second.
        const QImage first = QImage::fromData(preparePhotoForPrint(encoded(red, "jpeg"), 0));
        QCOMPARE(cornerColours(first), "rrrr");
        const QByteArray whole = encoded(quadrants({4000, 3000}), "jpeg");
        // A baseline JPEG stores its rows from top to bottom, so the first quarter of the bytes
        // holds the upper part, and the lower corners have no data. The size is in the header and
        // does not change.
        const QImage cut = QImage::fromData(preparePhotoForPrint(whole.left(whole.size() / 4), 0));
        QCOMPARE(cut.size(), first.size());
        QCOMPARE(cornerColours(cut).left(2), "rg");   // read before the cut
        QVERIFY(cornerColours(cut).right(2) != "rr"); // never the last photograph
    }

    // A JPEG reduced in its own planes looks as it did through RGB pixels: the same size, the
    // same kind (grey stays grey), and as close to the picture as decoding, scaling and encoding.
    void reducedJpegsLookAsBefore_data() {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("divisor");
        QTest::addColumn<int>("components");
        QTest::addColumn<int>("turns");
        const QImage colour = trayPicture({1600, 1200});
        QTest::newRow("a half") << colour << false << 2 << 3 << 0;
        QTest::newRow("a quarter") << colour << false << 4 << 3 << 0;
        QTest::newRow("an eighth") << colour << false << 8 << 3 << 0;
        QTest::newRow("whole") << colour << false << 1 << 3 << 0;
        QTest::newRow("progressive") << colour << true << 2 << 3 << 0;
        QTest::newRow("odd size, a half") << trayPicture({1601, 1199}) << false << 2 << 3 << 0;
        // Neither 1000 nor 750 is a multiple of 16, so blocks at the right and bottom edges are
        // only partly covered by the picture.
        QTest::newRow("a size between whole blocks") << trayPicture({1000, 750}) << false << 2 << 3 << 0;
        QTest::newRow("a half, turned a quarter") << colour << false << 2 << 3 << 1;
        QTest::newRow("odd size, a half, turned three quarters") << trayPicture({1601, 1199}) << false << 2 << 3 << 3;
        // A grey picture is written with a single component, and the reduced file must have one as
        // well.
        const QImage grey = trayPicture({1600, 1200}).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("grey") << grey << false << 2 << 1 << 0;
        QTest::newRow("grey, turned half") << grey << false << 2 << 1 << 2;
    }
    void reducedJpegsLookAsBefore() {
        QFETCH(QImage, picture);
        QFETCH(bool, progressive);
        QFETCH(int, divisor);
        QFETCH(int, components);
        QFETCH(int, turns);
        const QByteArray file = encoded(picture, "jpeg", progressive);
        const std::optional<QByteArray> reduced = jpegscale::reduce(file, divisor, 95, turns);
        QVERIFY(reduced.has_value());
        const auto frame = pdfjpeg::embeddableJpeg(*reduced);
        QVERIFY(frame.has_value());
        const QSize size = jpegscale::reducedSize(picture.size(), divisor);
        // The reduced size is that of the unturned picture, so an odd number of turns swaps its
        // sides.
        QCOMPARE(frame->size, turns % 2 ? size.transposed() : size);
        QCOMPARE(frame->components, components);

        QBuffer source;
        source.setData(file);
        source.open(QIODevice::ReadOnly);
        QImageReader reader(&source);
        // The yardstick is the way through pixels: decode at the reduced size, turn, then encode
        // with the print encoder.
        reader.setScaledSize(size);
        const QTransform turn = QTransform().rotate(90 * turns);
        const QImage general = QImage::fromData(encodePrintJpeg(reader.read().transformed(turn)));
        const QImage image = QImage::fromData(*reduced);
        QCOMPARE(image.size(), general.size());
        // The reference is scaled from the original picture, which has never been through a JPEG,
        // so both ways are measured against the same thing.
        const QImage truth = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).transformed(turn);
        const double was = psnr(general, truth), is = psnr(image, truth);
        // The plane way may be at most 1 dB worse than the way through pixels, and must also
        // exceed 28 dB by itself, so two equally poor results do not pass.
        QVERIFY2(is > was - 1 && is > 28, qPrintable(QStringLiteral("%1 dB, was %2 dB").arg(is).arg(was)));
    }

    // Other layouts, and what is no JPEG, are left to the general way, which still prints them.
    void otherJpegLayoutsGoTheGeneralWay() {
        const QImage picture = trayPicture({4000, 3000});
        const QImage truth = picture.scaled(2000, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (const bool rgb : {false, true}) {
            const QByteArray file = unusualJpeg(picture, rgb);
            // Both layouts are valid JPEGs, but reduce() must decline them by returning nothing,
            // which tells the caller to take the other way.
            QVERIFY(!jpegscale::reduce(file, 2, 95).has_value());
            const QImage printed = QImage::fromData(preparePhotoForPrint(file, 0));
            QCOMPARE(printed.size(), QSize(2000, 1500));
            QVERIFY(psnr(printed, truth) > 28);
        }
        QVERIFY(!jpegscale::reduce(encoded(picture, "png"), 2, 95).has_value());
        // Starts like a JPEG, so a check of the first bytes alone would not be enough to turn it
        // down.
        QVERIFY(!jpegscale::reduce(QByteArray("\xFF\xD8\xFF\xE0 not a JPEG"), 2, 95).has_value());
        // Of the divisors tried in these tests 1, 2, 4 and 8 are accepted and 3 is not.
        QVERIFY(!jpegscale::reduce(encoded(picture, "jpeg"), 3, 95).has_value());
        // The turns are not reduced modulo four here, unlike in placePhoto(), which takes 5 and
        // -1.
        QVERIFY(!jpegscale::reduce(encoded(picture, "jpeg"), 2, 95, 4).has_value());
        QVERIFY(!jpegscale::reduce(encoded(picture, "jpeg"), 1, 95, 1).has_value()); // colour halved in the file
    }

    void pageBreaking_data() {
        QTest::addColumn<QList<FlowItem>>("items");
        QTest::addColumn<qreal>("pageHeight");
        QTest::addColumn<QString>("pages");
        using F = FlowItem;
        // A dropped gap leaves no piece at all, so the output begins with item 1.
        QTest::newRow("gap at the top is dropped") << QList{F::space(30), F::block(100)} << 200.0 << "1@0+100";
        // 150 + 30 + 100 = 280 exceeds 200. The gap falls away with the break, and the block
        // starts at the top of the new page.
        QTest::newRow("block that does not fit moves on")
            << QList{F::block(150), F::space(30), F::block(100)} << 200.0 << "0@0+150 | 2@0+100";
        // 190 + 30 is already over 200, so the page ends at the gap although the small block alone
        // would still have fitted.
        QTest::newRow("gap that does not fit ends the page")
            << QList{F::block(190), F::space(30), F::block(5)} << 200.0 << "0@0+190 | 2@0+5";
        // 195 + 16 = 211 does not fit, and a rule or a gap alone is no reason for another page, so
        // both vanish.
        QTest::newRow("rule at the end opens no page") << QList{F::block(195), F::rule(16), F::space(30)} << 200.0
                                                       << "0@0+195";
        // The rule takes 100 to 116 and the gap 116 to 146. Gaps move the position but are not
        // listed as pieces.
        QTest::newRow("rule is drawn where it fits") << QList{F::block(100), F::rule(16), F::space(30), F::block(10)}
                                                     << 200.0 << "0@0+100 1@100+16 3@146+10";
        // Four lines would need 40 + 3 * 4 + 30 = 82, over 80. Three need 30 + 2 * 4 + 30 = 68,
        // and the remaining one needs 10 + 30 = 40 with its own padding.
        QTest::newRow("text splits between lines, each part padded")
            << QList{F::text({10, 10, 10, 10}, 4, 15, 15)} << 80.0 << "0[0:3]@0+68 | 0[3:1]@0+40";
        // One line with padding needs 40, and 150 + 40 exceeds 180. On the new page both lines
        // take 20 + 4 + 30 = 54.
        QTest::newRow("text starts on a new page when not one line fits")
            << QList{F::block(150), F::text({10, 10}, 4, 15, 15)} << 180.0 << "0@0+150 | 1[0:2]@0+54";
        // It cannot be split and is placed in spite of its height, with page breaks before and
        // after it. Waiting for a page where it fits would never end.
        QTest::newRow("block taller than a page stands alone")
            << QList{F::block(50), F::block(300), F::block(20)} << 200.0 << "0@0+50 | 1@0+300 | 2@0+20";
        QTest::newRow("nothing") << QList<F>{} << 200.0 << "";
    }
    void pageBreaking() {
        QFETCH(QList<FlowItem>, items);
        QFETCH(qreal, pageHeight);
        QFETCH(QString, pages);
        QCOMPARE(describe(paginate(items, pageHeight)), pages);
    }

    void captions_data() {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("time");
        QTest::newRow("fractions") << "2024-03-01T14:03:22.123456" << "14:03";
        QTest::newRow("no T") << "2024-03-01 14:03:22" << "--:--";
        QTest::newRow("short time") << "2024-03-01T14" << "--:--";
        // The hour and minute are read right after the first T, so the later one has no effect.
        // Without a T or a full hour and minute the placeholder appears.
        QTest::newRow("first T counts") << "2024-03-01T09:15:00T10:00" << "09:15";
    }
    void captions() {
        QFETCH(QString, createdAt);
        QFETCH(QString, time);
        QCOMPARE(photoTimeOf(createdAt), time);
    }

    void pathsAndDates() {
        QCOMPARE(sessionDayOf("2024-03-01T10:00:00.000"), "2024-03-01");
        // Without a T the whole text is taken as the day.
        QCOMPARE(sessionDayOf("2024-03-01"), "2024-03-01");
        QCOMPARE(storedFileName("media/snapshot_1.jpg"), "snapshot_1.jpg");
        QCOMPARE(storedFileName("D:\\Other\\media\\a.jpg"), "a.jpg");
        // Both kinds of slash separate folders, whichever system wrote the path, and the last one
        // of either kind decides.
        QCOMPARE(storedFileName("a/b\\c.jpg"), "c.jpg");
        // Nothing follows the last separator, so the name is empty; a caller has to be ready for
        // that.
        QCOMPARE(storedFileName("media/"), "");
        QCOMPARE(storedFileName("plain.jpg"), "plain.jpg");
    }

    void fileNames_data() {
        QTest::addColumn<bool>("supervision");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        const QString end = "_1718000000000.pdf";
        QTest::newRow("two words") << false << "Анна Петрова" << "Tiderest_Album_Анна_Петрова" + end;
        QTest::newRow("slash backslash colon") << false << "a/b\\c:d" << "Tiderest_Album_a_b_c_d" + end;
        // Each of the six characters becomes its own underscore and runs are not merged: with the
        // one after the prefix that makes seven.
        QTest::newRow("every unsafe character") << false << "*?\"<>|" << "Tiderest_Album_______" + end;
        // Tab, line feed and the delete character are replaced in the same way, also at the end of
        // the name.
        QTest::newRow("control characters") << false << "Анна\tП\nК\x7f" << "Tiderest_Album_Анна_П_К_" + end;
        // In supervision the client's id, 7 in fileNames(), stands in for the name.
        QTest::newRow("supervision hides the name") << true << "Анна Петрова" << "Tiderest_Album_Client_7" + end;
        // The slash is replaced, so what remains is a single file name and no path.
        QTest::newRow("dots stay") << false << "../x" << "Tiderest_Album_.._x" + end;
    }
    void fileNames() {
        QFETCH(bool, supervision);
        QFETCH(QString, name);
        QFETCH(QString, file);
        tz::db::Client c;
        c.id = 7;
        c.fullName = name;
        QCOMPARE(PdfAlbumService::albumFileName(supervision, c, 1718000000000), file);
    }

    // File systems refuse names over 255 bytes: the name is cut, never a character or the ending.
    void longNamesAreCut() {
        tz::db::Client c;
        // The name takes 200 * 2 + 4 = 404 bytes in UTF-8, so the limit has to be applied to
        // bytes; counted in characters it would seem to fit.
        c.fullName = QString(200, QChar(0x0416)) + QString::fromUtf8("\xF0\x9F\x98\x80"); // Ж..., then an emoji
        const QString file = PdfAlbumService::albumFileName(false, c, 1718000000000);
        QVERIFY(file.toUtf8().size() <= 255);
        // The lower bound makes sure that the name is cut no shorter than needed.
        QVERIFY(file.toUtf8().size() > 250);
        QVERIFY(file.startsWith("Tiderest_Album_ЖЖЖ"));
        QVERIFY(file.endsWith("Ж_1718000000000.pdf"));
        // 222 bytes are left for the name: an emoji that fits exactly stays whole, one that does
        // not is left out whole.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // 109 * 2 + 4 = 222 fills the room exactly, so only the "x" is cut.
        c.fullName = QString(109, QChar(u'ы')) + emoji + "x";
        QVERIFY(PdfAlbumService::albumFileName(false, c, 1718000000000).endsWith("ы" + emoji + "_1718000000000.pdf"));
        // 110 * 2 + 4 = 224 is two bytes too many. The emoji is two UTF-16 units, and cutting
        // between them would leave half a character, so it goes entirely.
        c.fullName = QString(110, QChar(u'ы')) + emoji;
        QVERIFY(PdfAlbumService::albumFileName(false, c, 1718000000000).endsWith("ыы_1718000000000.pdf"));
    }

    void fontFamilyIsRenamed() {
        QFile f(PdfAlbumService::kRegularFontPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray font = f.readAll();
        QCOMPARE(familyNamesOf(font), QStringList{"Noto Sans"});
        const QByteArray renamed = withFamilyName(font, "Album Test", "Regular");
        // The old family name must be gone and not merely joined by the new one, as the list has
        // to hold this single entry.
        QCOMPARE(familyNamesOf(renamed), QStringList{"Album Test"});
        QVERIFY(!tz::test::thrownText([] { withFamilyName("not a font", "x", "y"); }).isEmpty());
        // The beginning of a real font passes for one at first sight, but the data it refers to is
        // cut off. This must throw as well, instead of reading past the end.
        QVERIFY(!tz::test::thrownText([&] { withFamilyName(font.left(40), "x", "y"); }).isEmpty());
    }
};

QTEST_MAIN(AlbumLayoutTest)
#include "tst_albumlayout.moc"
