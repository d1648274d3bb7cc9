#include "reports/pdfjpeg.h"

#include "core/errors.h"

#include <QMap>
#include <cstdio>
#include <algorithm>
#include <utility>

namespace tz::reports::pdfjpeg {

namespace {

int be16(const QByteArray &b, qsizetype at) { return (uchar(b.at(at)) << 8) | uchar(b.at(at + 1)); }

[[noreturn]] void unexpected(const char *what) {
    throw AppException(QStringLiteral("Не удалось собрать снимки альбома (%1)").arg(QLatin1String(what)));
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Reads the PDF's tokens one after another from a position.
class Cursor {
public:
    Cursor(const QByteArray &data, qsizetype at) : m_data(data), m_at(at) {}
    qsizetype at() const { return m_at; }
    void skipSpace() {
        while (m_at < m_data.size() && isSpace(m_data.at(m_at)))
            ++m_at;
    }
    QByteArray token() {
        skipSpace();
        const qsizetype start = m_at;
        while (m_at < m_data.size() && !isSpace(m_data.at(m_at)))
            ++m_at;
        return m_data.mid(start, m_at - start);
    }
    qint64 number() {
        bool ok = false;
        const qint64 n = token().toLongLong(&ok);
        if (!ok || n < 0)
            unexpected("cross-reference table");
        return n;
    }

private:
    const QByteArray &m_data;
    qsizetype m_at;
};

// The new document as it is put together: the bytes between photographs gathered in one piece,
// each photograph a piece of its own.
class Pieces {
public:
    qint64 size() const { return m_size; }
    void append(const QByteArray &bytes) {
        m_text.append(bytes);
        m_size += bytes.size();
    }
    void appendShared(const QByteArray &bytes) {
        flush();
        m_pieces.append(bytes);
        m_size += bytes.size();
    }
    QList<QByteArray> take() {
        flush();
        return std::move(m_pieces);
    }

private:
    void flush() {
        if (!m_text.isEmpty())
            m_pieces.append(std::exchange(m_text, {}));
    }

    QList<QByteArray> m_pieces;
    QByteArray m_text;
    qint64 m_size = 0;
};

struct XrefEntry {
    qint64 offset = 0;
    QByteArray generation;
    char type = 'f';
};

} // namespace

std::optional<JpegFrame> embeddableJpeg(const QByteArray &bytes) {
    if (bytes.size() < 4 || uchar(bytes.at(0)) != 0xFF || uchar(bytes.at(1)) != 0xD8)
        return std::nullopt;
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (uchar(bytes.at(at)) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // the image ends or its data starts before any frame
            return std::nullopt;
        const int length = be16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size())
            return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Baseline and extended sequential only; progressive, lossless and arithmetic-coded
            // frames are not for every reader.
            if ((marker != 0xC0 && marker != 0xC1) || length < 8)
                return std::nullopt;
            const int precision = uchar(bytes.at(at + 4));
            const QSize size(be16(bytes, at + 7), be16(bytes, at + 5));
            const int components = uchar(bytes.at(at + 9));
            if (precision != 8 || size.isEmpty() || (components != 1 && components != 3))
                return std::nullopt;
            return JpegFrame{size, components};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

namespace {

// The document QPdfWriter wrote, taken apart: its cross-reference table, its trailer and where
// each of its objects begins.
struct Parsed {
    QList<XrefEntry> entries;
    QByteArray trailer;
    QList<qint64> starts; // in file order
    qint64 xrefAt = 0;
};

Parsed parse(const QByteArray &pdf) {
    // The cross-reference table QPdfWriter writes: one section from object 0, then the trailer.
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        unexpected("no startxref");
    Cursor tail(pdf, startxref + 9);
    Parsed out;
    out.xrefAt = tail.number();
    if (out.xrefAt >= startxref || pdf.mid(out.xrefAt, 4) != "xref")
        unexpected("no xref");
    Cursor xref(pdf, out.xrefAt + 4);
    if (xref.number() != 0)
        unexpected("xref section");
    const qint64 count = xref.number();
    if (count <= 0 || count > pdf.size() / 18)
        unexpected("xref size");
    out.entries.resize(count);
    for (XrefEntry &e : out.entries) {
        e.offset = xref.number();
        e.generation = xref.token();
        if (e.generation.isEmpty() || e.generation.size() > 5)
            unexpected("xref entry");
        const QByteArray type = xref.token();
        if (type != "n" && type != "f")
            unexpected("xref entry");
        e.type = type.at(0);
    }
    xref.skipSpace();
    if (!pdf.mid(xref.at(), 7).startsWith("trailer"))
        unexpected("no trailer");
    out.trailer = pdf.mid(xref.at(), startxref - xref.at());

    // The objects in file order; each runs up to the next one, the last up to the table.
    for (const XrefEntry &e : out.entries)
        if (e.type == 'n' && e.offset > 0) // an object never written keeps offset 0
            out.starts.append(e.offset);
    std::sort(out.starts.begin(), out.starts.end());
    if (out.starts.isEmpty() || std::adjacent_find(out.starts.begin(), out.starts.end()) != out.starts.end() ||
        out.starts.last() >= out.xrefAt)
        unexpected("object offsets");
    return out;
}

// Every object of the document in file order; `image` is told of each stand-in image object (its
// bytes, and its header up to "obj") and says where the object now begins, anything else is
// appended as it is. Then the new cross-reference table and trailer.
template <class Image>
void reassemble(const QByteArray &pdf, const Parsed &parsed, qint64 base, Pieces &out, Image image) {
    QMap<qint64, qint64> moved; // old offset -> new offset
    for (qsizetype i = 0; i < parsed.starts.size(); ++i) {
        const qint64 begin = parsed.starts.at(i);
        const qint64 end = i + 1 < parsed.starts.size() ? parsed.starts.at(i + 1) : parsed.xrefAt;
        const QByteArray object = QByteArray::fromRawData(pdf.constData() + begin, end - begin);
        const qsizetype stream = object.indexOf("stream");
        const QByteArray dictionary = object.left(stream < 0 ? 0 : stream);
        if (!dictionary.contains("/Type /XObject") || !dictionary.contains("/Subtype /Image")) {
            moved.insert(begin, base + out.size());
            out.append(object);
            continue;
        }
        const qsizetype headerEnd = object.indexOf("obj");
        if (headerEnd < 0)
            unexpected("object header");
        moved.insert(begin, image(object.left(headerEnd + 3), dictionary));
    }

    const qint64 newXrefAt = base + out.size();
    out.append("xref\n0 " + QByteArray::number(parsed.entries.size()) + '\n');
    char line[32];
    for (const XrefEntry &e : parsed.entries) {
        const qint64 offset = e.type == 'n' ? moved.value(e.offset, e.offset) : e.offset;
        std::snprintf(line, sizeof line, "%010lld %s %c \n", static_cast<long long>(offset),
                      e.generation.constData(), e.type);
        out.append(line);
    }
    out.append(parsed.trailer);
    out.append("startxref\n" + QByteArray::number(newXrefAt) + "\n%%EOF\n");
}

// The dictionary of a photograph's image object and the start of its stream.
QByteArray imageDictionary(const JpegFrame &frame, qsizetype length, bool interpolate) {
    QByteArray out = "\n<<\n/Type /XObject\n/Subtype /Image\n";
    out += "/Width " + QByteArray::number(frame.size.width()) + "\n/Height " + QByteArray::number(frame.size.height()) +
           "\n/BitsPerComponent 8\n";
    out += frame.components == 1 ? "/ColorSpace /DeviceGray\n" : "/ColorSpace /DeviceRGB\n";
    if (interpolate)
        out += "/Interpolate true\n";
    out += "/Length " + QByteArray::number(length) + "\n/Filter /DCTDecode\n>>\nstream\n";
    return out;
}

const QByteArray kStreamEnd = QByteArrayLiteral("\nendstream\nendobj\n");

} // namespace

QList<QByteArray> replaceImages(const QByteArray &pdf, const QList<Replacement> &replacements) {
    const Parsed parsed = parse(pdf);
    Pieces out;
    out.append(QByteArray::fromRawData(pdf.constData(), parsed.starts.first()));
    qsizetype next = 0;
    reassemble(pdf, parsed, 0, out, [&](const QByteArray &header, const QByteArray &dictionary) {
        if (next >= replacements.size())
            unexpected("more images than photographs");
        const Replacement &r = replacements.at(next++);
        const qint64 at = out.size();
        out.append(header);
        out.append(imageDictionary(r.frame, r.jpeg.size(), dictionary.contains("/Interpolate true")));
        out.appendShared(r.jpeg);
        out.append(kStreamEnd);
        return at;
    });
    if (next != replacements.size())
        unexpected("fewer images than photographs");
    return out.take();
}

QByteArray fileHeader() { return QByteArrayLiteral("%PDF-1.4\n%\xC3\xA2\xC3\xA3\n"); }

QList<QByteArray> imageObject(const QByteArray &jpeg, const JpegFrame &frame) {
    // The number is not known yet: its field is blank, and whitespace before an object is allowed.
    return {QByteArray(kNumberField, ' ') + " 0 obj" + imageDictionary(frame, jpeg.size(), false), jpeg, kStreamEnd};
}

Tail placeImages(const QByteArray &pdf, const QList<WrittenImage> &images, qint64 written) {
    const Parsed parsed = parse(pdf);
    if (pdf.left(parsed.starts.first()) != fileHeader())
        unexpected("file header");
    Tail tail;
    Pieces out;
    qsizetype next = 0;
    reassemble(pdf, parsed, written, out, [&](const QByteArray &header, const QByteArray &dictionary) {
        if (next >= images.size())
            unexpected("more images than photographs");
        if (dictionary.contains("/Interpolate true"))
            unexpected("image interpolation");
        const WrittenImage &image = images.at(next++);
        bool ok = false;
        const qint64 number = header.left(header.indexOf(' ')).trimmed().toLongLong(&ok);
        const QByteArray digits = QByteArray::number(number);
        if (!ok || digits.size() > kNumberField)
            unexpected("object header");
        tail.numbers.append({image.numberAt, digits.rightJustified(kNumberField, ' ')});
        return image.numberAt + kNumberField - digits.size();
    });
    if (next != images.size())
        unexpected("fewer images than photographs");
    tail.pieces = out.take();
    return tail;
}

} // namespace tz::reports::pdfjpeg
