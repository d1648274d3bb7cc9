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

QList<QByteArray> replaceImages(const QByteArray &pdf, const QList<Replacement> &replacements) {
    // The cross-reference table QPdfWriter writes: one section from object 0, then the trailer.
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    if (startxref < 0)
        unexpected("no startxref");
    Cursor tail(pdf, startxref + 9);
    const qint64 xrefAt = tail.number();
    if (xrefAt >= startxref || pdf.mid(xrefAt, 4) != "xref")
        unexpected("no xref");
    Cursor xref(pdf, xrefAt + 4);
    if (xref.number() != 0)
        unexpected("xref section");
    const qint64 count = xref.number();
    if (count <= 0 || count > pdf.size() / 18)
        unexpected("xref size");
    QList<XrefEntry> entries(count);
    for (XrefEntry &e : entries) {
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
    const QByteArray trailer = pdf.mid(xref.at(), startxref - xref.at());

    // The objects in file order; each runs up to the next one, the last up to the table.
    QList<qint64> starts;
    for (const XrefEntry &e : entries)
        if (e.type == 'n' && e.offset > 0) // an object never written keeps offset 0
            starts.append(e.offset);
    std::sort(starts.begin(), starts.end());
    if (starts.isEmpty() || std::adjacent_find(starts.begin(), starts.end()) != starts.end() || starts.last() >= xrefAt)
        unexpected("object offsets");

    Pieces out;
    out.append(QByteArray::fromRawData(pdf.constData(), starts.first()));
    QMap<qint64, qint64> moved; // old offset -> new offset
    qsizetype next = 0;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qint64 begin = starts.at(i);
        const qint64 end = i + 1 < starts.size() ? starts.at(i + 1) : xrefAt;
        moved.insert(begin, out.size());
        const QByteArray object = QByteArray::fromRawData(pdf.constData() + begin, end - begin);
        const qsizetype stream = object.indexOf("stream");
        const QByteArray dictionary = object.left(stream < 0 ? 0 : stream);
        if (!dictionary.contains("/Type /XObject") || !dictionary.contains("/Subtype /Image")) {
            out.append(object);
            continue;
        }
        if (next >= replacements.size())
            unexpected("more images than photographs");
        const Replacement &r = replacements.at(next++);
        const qsizetype headerEnd = object.indexOf("obj");
        if (headerEnd < 0)
            unexpected("object header");
        out.append(object.left(headerEnd + 3));
        out.append("\n<<\n/Type /XObject\n/Subtype /Image\n");
        out.append("/Width " + QByteArray::number(r.frame.size.width()) + "\n/Height " +
                   QByteArray::number(r.frame.size.height()) + "\n/BitsPerComponent 8\n");
        out.append(r.frame.components == 1 ? "/ColorSpace /DeviceGray\n" : "/ColorSpace /DeviceRGB\n");
        if (dictionary.contains("/Interpolate true"))
            out.append("/Interpolate true\n");
        out.append("/Length " + QByteArray::number(r.jpeg.size()) + "\n/Filter /DCTDecode\n>>\nstream\n");
        out.appendShared(r.jpeg);
        out.append("\nendstream\nendobj\n");
    }
    if (next != replacements.size())
        unexpected("fewer images than photographs");

    const qint64 newXrefAt = out.size();
    out.append("xref\n0 " + QByteArray::number(count) + '\n');
    char line[32];
    for (const XrefEntry &e : entries) {
        const qint64 offset = e.type == 'n' ? moved.value(e.offset, e.offset) : e.offset;
        std::snprintf(line, sizeof line, "%010lld %s %c \n", static_cast<long long>(offset),
                      e.generation.constData(), e.type);
        out.append(line);
    }
    out.append(trailer);
    out.append("startxref\n" + QByteArray::number(newXrefAt) + "\n%%EOF\n");
    return out.take();
}

} // namespace tz::reports::pdfjpeg
