/*
 * Loads the album's two faces into Qt's font database under a family name made for one AlbumFonts
 * object, so a QFont with that name finds exactly these faces. To do so it rewrites the font's
 * name table: findNameTable() locates and checks the old one, withFamilyName() copies its records
 * with new names and appends the result, and registerFace() loads the changed bytes. The faces
 * stay registered for as long as the AlbumFonts object lives, so its fonts must not be used after
 * it.
 */
#include "reports/albumfonts.h"

#include "core/errors.h"

#include <QFontDatabase>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <optional>

namespace tz::reports {

namespace {

constexpr quint16 kFamilyId = 1;
constexpr quint16 kUniqueId = 3;
constexpr quint16 kFullNameId = 4;
constexpr quint16 kTypographicFamilyId = 16;

quint16 be16(const QByteArray &d, qsizetype at) { return qFromBigEndian<quint16>(d.constData() + at); }
quint32 be32(const QByteArray &d, qsizetype at) { return qFromBigEndian<quint32>(d.constData() + at); }

void append16(QByteArray &out, quint16 v) {
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

// Overwrites four existing bytes. data() detaches first, so a font sharing the same buffer keeps
// its contents.
void put32(QByteArray &out, qsizetype at, quint32 v) { qToBigEndian(v, out.data() + at); }

void padTo4(QByteArray &d) {
    while (d.size() % 4 != 0)
        d.append('\0');
}

// Sums the table as big-endian 32-bit words, wrapping on overflow. A table of 5 bytes is padded
// with zeros to 8 in a copy and summed as two words.
quint32 tableChecksum(const QByteArray &table) {
    QByteArray padded = table;
    padTo4(padded);
    quint32 sum = 0;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        sum += be32(padded, i);
    return sum;
}

[[noreturn]] void notAFont() { throw AppException(QStringLiteral("Файл шрифта повреждён или не является шрифтом TrueType")); }

struct NameTable {
    qsizetype recordAt = 0; // the table directory entry
    qsizetype offset = 0;
    qsizetype length = 0;
};

NameTable findNameTable(const QByteArray &font) {
    if (font.size() < 12)
        notAFont();
    const int tables = be16(font, 4);
    // The header takes 12 bytes and a directory entry 16, so a font with 10 tables needs at least
    // 172 bytes before the loop may read them.
    if (font.size() < 12 + 16 * qsizetype(tables))
        notAFont();
    for (int i = 0; i < tables; ++i) {
        const qsizetype rec = 12 + 16 * qsizetype(i);
        if (font.mid(rec, 4) != "name")
            continue;
        // The entry's own position is kept as well, because withFamilyName() later overwrites the
        // checksum, offset and length in it.
        NameTable t{rec, qsizetype(be32(font, rec + 8)), qsizetype(be32(font, rec + 12))};
        if (t.offset < 0 || t.length < 6 || t.offset + t.length > font.size())
            notAFont();
        const qsizetype count = be16(font, t.offset + 2);
        // This check lets forEachName() read the records without checking again: 20 of them need 6
        // + 240 = 246 bytes.
        if (6 + 12 * count > t.length)
            notAFont();
        return t;
    }
    notAFont();
}

// Unicode and Windows records are UTF-16BE; Macintosh Roman is plain ASCII for our names.
std::optional<QByteArray> encodeName(const QString &text, quint16 platform, quint16 encoding) {
    if (platform == 0 || platform == 3) {
        QByteArray out;
        for (QChar c : text)
            append16(out, c.unicode());
        return out;
    }
    if (platform == 1 && encoding == 0)
        return text.toLatin1();
    // No value means the encoding is not handled, and withFamilyName() then keeps the record's old
    // text.
    return std::nullopt;
}

std::optional<QString> decodeName(const QByteArray &bytes, quint16 platform, quint16 encoding) {
    if (platform == 0 || platform == 3) {
        QString out;
        // An odd last byte is ignored.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            out.append(QChar(be16(bytes, i)));
        return out;
    }
    if (platform == 1 && encoding == 0)
        return QString::fromLatin1(bytes);
    return std::nullopt;
}

template <class F>
void forEachName(const QByteArray &font, const NameTable &t, F &&f) {
    const qsizetype count = be16(font, t.offset + 2);
    const qsizetype strings = t.offset + be16(font, t.offset + 4);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype r = t.offset + 6 + 12 * i;
        const quint16 platform = be16(font, r);
        const quint16 encoding = be16(font, r + 2);
        const quint16 language = be16(font, r + 4);
        const quint16 nameId = be16(font, r + 6);
        const qsizetype length = be16(font, r + 8);
        const qsizetype at = strings + be16(font, r + 10);
        // Text positions come from the records and are not covered by findNameTable(), so they are
        // checked here.
        if (at + length > font.size())
            notAFont();
        f(platform, encoding, language, nameId, font.mid(at, length));
    }
}

} // namespace

QByteArray withFamilyName(const QByteArray &font, const QString &family, const QString &style) {
    const NameTable t = findNameTable(font);
    QByteArray records;
    QByteArray strings;
    int count = 0;
    forEachName(font, t, [&](quint16 platform, quint16 encoding, quint16 language, quint16 nameId, QByteArray text) {
        if (language >= 0x8000) // language-tag records of format 1 tables are not kept
            return;
        std::optional<QByteArray> replaced;
        if (nameId == kFamilyId || nameId == kTypographicFamilyId)
            replaced = encodeName(family, platform, encoding);
        else if (nameId == kFullNameId || nameId == kUniqueId)
            replaced = encodeName(family + QLatin1Char(' ') + style, platform, encoding);
        if (replaced)
            text = *replaced;
        // The record is written before its text is appended, since strings.size() is at that
        // moment the text's offset: after a first text of 10 bytes, the second gets 10.
        for (quint16 v : {platform, encoding, language, nameId, quint16(text.size()), quint16(strings.size())})
            append16(records, v);
        strings.append(text);
        ++count;
    });
    QByteArray table;
    // Format 0 has no language tags, which is why records that refer to them are dropped above.
    append16(table, 0);
    append16(table, quint16(count));
    // Texts start behind the header and the records: with 3 records at 6 + 36 = 42.
    append16(table, quint16(6 + records.size()));
    table.append(records).append(strings);

    // The new table goes at the end; the directory entry points at it.
    QByteArray out = font;
    // The old bytes stay where they are, so the offsets of the other tables still hold; the
    // padding starts the new table on a multiple of 4.
    padTo4(out);
    const qsizetype at = out.size();
    out.append(table);
    padTo4(out);
    put32(out, t.recordAt + 4, tableChecksum(table));
    put32(out, t.recordAt + 8, quint32(at));
    put32(out, t.recordAt + 12, quint32(table.size()));
    return out;
}

QStringList familyNamesOf(const QByteArray &font) {
    QStringList out;
    forEachName(font, findNameTable(font), [&](quint16 platform, quint16 encoding, quint16, quint16 nameId, const QByteArray &text) {
        if (nameId != kFamilyId)
            return;
        // Fonts often repeat the family name for several platforms and languages, so duplicates
        // are dropped.
        if (const auto name = decodeName(text, platform, encoding); name && !out.contains(*name))
            out.append(*name);
    });
    return out;
}

namespace {

// Atomic, so albums built at the same time on different threads get different family names and do
// not pick up each other's faces.
std::atomic<int> g_familySerial{0};

int registerFace(const QByteArray &data, const QString &family, const QString &style) {
    if (data.isEmpty())
        throw AppException(QStringLiteral("Шрифт альбома не найден"));
    const int id = QFontDatabase::addApplicationFontFromData(withFamilyName(data, family, style));
    // A valid id is not enough: were the family missing, Qt would quietly substitute another font.
    // The face is removed before the exception so that it does not stay registered.
    if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(family)) {
        if (id >= 0)
            QFontDatabase::removeApplicationFont(id);
        throw AppException(QStringLiteral("Шрифт альбома не удалось загрузить"));
    }
    return id;
}

} // namespace

AlbumFonts::AlbumFonts(const QByteArray &regular, const QByteArray &bold)
    : m_family(QStringLiteral("Tiderest Album Sans %1").arg(g_familySerial.fetch_add(1))) {
    m_regularId = registerFace(regular, m_family, QStringLiteral("Regular"));
    // The destructor does not run when the constructor throws, so the regular face has to be
    // removed here.
    try {
        m_boldId = registerFace(bold, m_family, QStringLiteral("Bold"));
    } catch (...) {
        QFontDatabase::removeApplicationFont(m_regularId);
        throw;
    }
}

AlbumFonts::~AlbumFonts() {
    QFontDatabase::removeApplicationFont(m_boldId);
    QFontDatabase::removeApplicationFont(m_regularId);
}

QFont AlbumFonts::font(qreal size, bool bold, bool italic, qreal letterSpacing) const {
    QFont f(m_family);
    f.setPointSizeF(size);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    // Without hinting, glyph widths are not rounded to whole pixels, which would be coarse at the
    // 72 dpi of the album.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

} // namespace tz::reports
