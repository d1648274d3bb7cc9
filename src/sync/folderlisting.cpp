// The folder listing of a PROPFIND, read while it arrives.

#include "sync/folderlisting.h"

#include <QDateTime>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tz::sync {

namespace {

// A path's segments, each decoded where it decodes, and its raw form otherwise.
struct Segment {
    QString raw;
    QString decoded;
    bool decodes = true;
};

QList<Segment> segmentsOf(const QString &encodedPath) {
    QList<Segment> out;
    for (const QString &raw : encodedPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const std::optional<QString> decoded = decodeUriComponent(raw);
        out.append({raw, decoded.value_or(raw), decoded.has_value()});
    }
    return out;
}

bool sameSegments(const QList<Segment> &a, qsizetype count, const QList<Segment> &b) {
    if (a.size() < count || b.size() < count)
        return false;
    for (qsizetype i = 0; i < count; ++i)
        if (a.at(i).decoded != b.at(i).decoded)
            return false;
    return true;
}

// Digits of `text` from `i` as a number; -1 when there are none.
int digitsAt(QByteArrayView text, qsizetype &i) {
    int value = -1;
    while (i < text.size() && text.at(i) >= '0' && text.at(i) <= '9' && value < 100000)
        value = std::max(value, 0) * 10 + (text.at(i++) - '0');
    return value;
}

// An HTTP date ("Wed, 16 Dec 2026 13:37:32 GMT") in UTC; invalid when unreadable. Read by hand:
// Qt's parsers cost microseconds a call, too much for a long listing.
QDateTime httpDate(QByteArrayView text) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    qsizetype i = text.indexOf(',') + 1;
    while (i < text.size() && text.at(i) == ' ')
        ++i;
    const int day = digitsAt(text, i);
    int month = 0;
    if (i + 5 <= text.size() && text.at(i) == ' ' && text.at(i + 4) == ' ') {
        const QByteArrayView name = text.sliced(i + 1, 3);
        for (int m = 0; m < 12 && month == 0; ++m)
            if (name == QByteArrayView(months + 3 * m, 3))
                month = m + 1;
        i += 5;
    }
    const int year = digitsAt(text, i);
    int h = -1, m = -1, sec = -1;
    if (i < text.size() && text.at(i) == ' ') {
        ++i;
        h = digitsAt(text, i);
        if (i < text.size() && text.at(i++) == ':')
            m = digitsAt(text, i);
        if (i < text.size() && text.at(i++) == ':')
            sec = digitsAt(text, i);
    }
    const QDate date(year, month, day);
    const QTime time(h, m, sec);
    if (month > 0 && date.isValid() && time.isValid() && text.sliced(i).trimmed() == "GMT")
        return QDateTime(date, time, Qt::UTC);
    return QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date).toUTC();
}

[[noreturn]] void unreadableListing(const QString &why) {
    throw WebDavError(WebDavError::Kind::Protocol, 207,
                      QStringLiteral("Не удалось прочитать список файлов с сервера WebDAV: ") + why);
}

[[noreturn]] void cutListing() { unreadableListing(QStringLiteral("ответ оборван")); }

// Appends text with its entities and character references resolved; throws on an unknown entity
// (no document type can define one here).
void appendResolved(QByteArray &out, QByteArrayView raw) {
    for (qsizetype i = 0;;) {
        const qsizetype amp = raw.indexOf('&', i);
        if (amp < 0) {
            out.append(raw.sliced(i));
            return;
        }
        out.append(raw.sliced(i, amp - i));
        const qsizetype semi = raw.indexOf(';', amp);
        if (semi < 0)
            unreadableListing(QStringLiteral("незакрытая ссылка на символ"));
        const QByteArrayView name = raw.sliced(amp + 1, semi - amp - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.startsWith('#')) {
            bool ok = false;
            const uint code = name.startsWith("#x") ? name.sliced(2).toByteArray().toUInt(&ok, 16)
                                                    : name.sliced(1).toByteArray().toUInt(&ok, 10);
            if (!ok || code == 0 || code > 0x10FFFF)
                unreadableListing(QStringLiteral("недопустимый символ"));
            const char32_t c = code;
            out += QString::fromUcs4(&c, 1).toUtf8();
        } else {
            unreadableListing(QStringLiteral("неизвестная сущность &%1;").arg(QString::fromUtf8(name)));
        }
        i = semi + 1;
    }
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

qint64 sizeFrom(QByteArrayView text) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

// No tree and no general XML reader: a multistatus answer is elements, attributes (namespace
// declarations among them), text, entities and perhaps CDATA, comments and processing
// instructions. The bytes are read a piece at a time (a tag, a run of text, a comment); a piece
// that has not fully arrived is kept and looked at again from where the search for its end
// stopped, so every byte is looked at about once however the answer is cut. Every element is
// checked to close in order, so a cut answer throws.
struct FolderListingReader::State {
    enum class Field { None, Href, DisplayName, Length, ContentType, ETag, Modified };
    // A namespace prefix in force (its bytes in `prefixes`) and whether it is bound to DAV:.
    struct Binding {
        qsizetype offset = 0;
        qsizetype size = 0;
        bool dav = false;
    };
    // An open element (its name in `names`) and what was in force before it.
    struct Open {
        qsizetype offset = 0;
        qsizetype size = 0;
        size_t bindings = 0;
        qsizetype prefixBytes = 0;
    };

    State(const QUrl &serverUrl, const QUrl &folder);

    void read(bool last);
    void startTag(qsizetype i, qsizetype end);
    void endTag(qsizetype i, qsizetype close);
    void endField();
    bool isDav(QByteArrayView qualified, QByteArrayView &local) const;
    bool place(QByteArrayView href, WebDavEntry &out) const;
    bool placeResolved(const QString &href, WebDavEntry &out) const;

    QUrl folderUrl;
    QList<Segment> base;
    QList<Segment> folder;
    // The folder as hrefs usually name it, and as entry paths begin (relative to the server).
    QByteArray folderPath;
    QString folderRelative;

    QByteArray names;
    std::vector<Open> open;
    QByteArray prefixes;
    std::vector<Binding> bindings;

    QList<WebDavEntry> entries;
    QSet<QString> seen; // a server may list an entry twice
    WebDavEntry entry;
    QByteArray href;
    bool hrefTaken = false;
    bool inResponse = false;
    qsizetype responseDepth = -1;
    // The field whose text is being read, and its text so far.
    Field pending = Field::None;
    QByteArray text;

    // What arrived and is not read yet; its first piece is unfinished.
    QByteArray buffer;
    // How far into that piece its end was looked for, and whether that stopped inside a quoted
    // attribute value (its quote).
    qsizetype searched = 0;
    char quote = 0;
};

FolderListingReader::State::State(const QUrl &serverUrl, const QUrl &folderUrl_)
    : folderUrl(folderUrl_), base(segmentsOf(serverUrl.path(QUrl::FullyEncoded))),
      folder(segmentsOf(folderUrl_.path(QUrl::FullyEncoded))) {
    folderPath = folderUrl.path(QUrl::FullyEncoded).toUtf8();
    if (!folderPath.endsWith('/'))
        folderPath += '/';
    for (qsizetype i = sameSegments(folder, base.size(), base) ? base.size() : 0; i < folder.size(); ++i) {
        const Segment &s = folder.at(i);
        folderRelative += QLatin1Char('/') + (s.decodes ? encodeUriComponent(s.decoded) : s.raw);
    }
}

// Any other href: resolved against the folder and compared segment by segment.
bool FolderListingReader::State::placeResolved(const QString &target, WebDavEntry &out) const {
    const QUrl resolved = folderUrl.resolved(QUrl::fromEncoded(target.toUtf8(), QUrl::TolerantMode));
    const QList<Segment> segments = segmentsOf(resolved.path(QUrl::FullyEncoded));
    if (segments.size() == folder.size() && sameSegments(segments, folder.size(), folder))
        return false; // the folder itself
    const qsizetype skip = sameSegments(segments, base.size(), base) ? base.size() : 0;
    for (qsizetype i = skip; i < segments.size(); ++i) {
        const Segment &s = segments.at(i);
        out.path += QLatin1Char('/') + (s.decodes ? encodeUriComponent(s.decoded) : s.raw);
    }
    if (out.path.isEmpty())
        out.path = QStringLiteral("/");
    if (!segments.isEmpty())
        out.name = segments.last().decoded;
    return true;
}

// An entry directly below the folder, named by its path: only its last segment is decoded.
bool FolderListingReader::State::place(QByteArrayView target, WebDavEntry &out) const {
    QByteArrayView path = target;
    if (path.startsWith("http://") || path.startsWith("https://")) {
        const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
        path = slash < 0 ? QByteArrayView("/") : path.sliced(slash);
    }
    if (path.startsWith(folderPath)) {
        QByteArrayView rest = path.sliced(folderPath.size());
        if (rest.endsWith('/'))
            rest.chop(1);
        if (rest.isEmpty())
            return false; // the folder itself
        if (!rest.contains('/') && !rest.contains('?') && !rest.contains('#')) {
            const std::optional<QByteArray> bytes = percentDecoded(rest);
            std::optional<QString> decoded;
            if (bytes) {
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                QString name = utf8.decode(*bytes);
                if (!utf8.hasError())
                    decoded = std::move(name);
            }
            if (decoded != QLatin1String(".") && decoded != QLatin1String("..")) {
                out.path =
                    folderRelative + QLatin1Char('/') + (decoded ? encodeUriBytes(*bytes) : QString::fromUtf8(rest));
                out.name = decoded ? std::move(*decoded) : QString::fromUtf8(rest);
                return true;
            }
        }
    }
    return placeResolved(QString::fromUtf8(target), out);
}

// The DAV: namespace or none: the element names the listing is read by.
bool FolderListingReader::State::isDav(QByteArrayView qualified, QByteArrayView &local) const {
    const qsizetype colon = qualified.indexOf(':');
    const QByteArrayView prefix = colon < 0 ? QByteArrayView() : qualified.first(colon);
    local = colon < 0 ? qualified : qualified.sliced(colon + 1);
    for (auto it = bindings.crbegin(); it != bindings.crend(); ++it)
        if (QByteArrayView(prefixes.constData() + it->offset, it->size) == prefix)
            return it->dav;
    return prefix.isEmpty(); // no namespace at all
}

// The text of a field ends at the next tag (CDATA and comments are part of it).
void FolderListingReader::State::endField() {
    switch (std::exchange(pending, Field::None)) {
    case Field::Href:
        std::swap(href, text);
        hrefTaken = true;
        break;
    case Field::DisplayName:
        entry.displayName = QString::fromUtf8(text);
        break;
    case Field::Length:
        if (const qint64 size = sizeFrom(text); size >= 0)
            entry.size = size;
        break;
    case Field::ContentType:
        entry.contentType = QString::fromUtf8(QByteArrayView(text).trimmed());
        break;
    case Field::ETag:
        entry.etag = QString::fromUtf8(QByteArrayView(text).trimmed());
        break;
    case Field::Modified:
        if (const QByteArrayView t = QByteArrayView(text).trimmed(); !t.isEmpty())
            entry.lastModified = httpDate(t);
        break;
    case Field::None:
        break;
    }
}

void FolderListingReader::State::endTag(qsizetype i, qsizetype close) {
    endField();
    const QByteArrayView name = QByteArrayView(buffer.constData() + i + 2, close - i - 2).trimmed();
    if (open.empty() || QByteArrayView(names.constData() + open.back().offset, open.back().size) != name)
        unreadableListing(QStringLiteral("тег </%1> не на месте").arg(QString::fromUtf8(name)));
    const Open &closed = open.back();
    bindings.resize(closed.bindings);
    prefixes.truncate(closed.prefixBytes);
    names.truncate(closed.offset);
    open.pop_back();
    if (inResponse && qsizetype(open.size()) == responseDepth) {
        inResponse = false;
        const QByteArrayView target = QByteArrayView(href).trimmed();
        if (!target.isEmpty() && place(target, entry) && !seen.contains(entry.path)) {
            seen.insert(entry.path);
            entries.append(std::move(entry));
        }
        entry = WebDavEntry();
    }
}

// A whole start tag, from its "<" to just after its ">": its name, its attributes (namespace
// declarations), perhaps "/>".
void FolderListingReader::State::startTag(qsizetype i, qsizetype end) {
    endField(); // a child element ends the text of its parent
    const char *const data = buffer.constData();
    qsizetype j = i + 1;
    while (j < end && !isXmlSpace(data[j]) && data[j] != '>' && data[j] != '/')
        ++j;
    const QByteArrayView name(data + i + 1, j - i - 1);
    if (name.isEmpty())
        unreadableListing(QStringLiteral("пустое имя тега"));
    const size_t before = bindings.size();
    const qsizetype prefixBytes = prefixes.size();
    bool selfClosing = false;
    for (;;) {
        while (j < end && isXmlSpace(data[j]))
            ++j;
        if (j >= end)
            unreadableListing(QStringLiteral("тег не закрыт"));
        if (data[j] == '>')
            break;
        if (data[j] == '/') {
            if (j + 1 >= end || data[j + 1] != '>')
                unreadableListing(QStringLiteral("тег не закрыт"));
            selfClosing = true;
            break;
        }
        const qsizetype attrStart = j;
        while (j < end && data[j] != '=' && !isXmlSpace(data[j]) && data[j] != '>')
            ++j;
        const QByteArrayView attr(data + attrStart, j - attrStart);
        while (j < end && isXmlSpace(data[j]))
            ++j;
        if (j >= end || data[j] != '=')
            unreadableListing(QStringLiteral("атрибут без значения"));
        ++j;
        while (j < end && isXmlSpace(data[j]))
            ++j;
        if (j >= end || (data[j] != '"' && data[j] != '\''))
            unreadableListing(QStringLiteral("атрибут без кавычек"));
        const qsizetype close = QByteArrayView(data, end).indexOf(data[j], j + 1);
        if (close < 0)
            unreadableListing(QStringLiteral("тег не закрыт"));
        if (attr == "xmlns" || attr.startsWith("xmlns:")) {
            const QByteArrayView value(data + j + 1, close - j - 1);
            bool dav = value == "DAV:";
            if (!dav && value.contains('&')) {
                QByteArray resolved;
                appendResolved(resolved, value);
                dav = resolved == "DAV:";
            }
            const QByteArrayView prefix = attr == "xmlns" ? QByteArrayView() : attr.sliced(6);
            bindings.push_back({prefixes.size(), prefix.size(), dav});
            prefixes.append(prefix);
        }
        j = close + 1;
    }
    QByteArrayView local;
    const bool dav = isDav(name, local);
    if (!selfClosing) {
        open.push_back({names.size(), name.size(), before, prefixBytes});
        names.append(name);
    }
    Field field = Field::None;
    if (dav) {
        if (local == "response") {
            entry = WebDavEntry();
            href.resize(0);
            hrefTaken = false;
            inResponse = !selfClosing;
            responseDepth = qsizetype(open.size()) - 1;
        } else if (inResponse) {
            if (local == "collection")
                entry.isFolder = true;
            else if (local == "href")
                field = hrefTaken ? Field::None : Field::Href;
            else if (local == "displayname")
                field = Field::DisplayName;
            else if (local == "getcontentlength")
                field = Field::Length;
            else if (local == "getcontenttype")
                field = Field::ContentType;
            else if (local == "getetag")
                field = Field::ETag;
            else if (local == "getlastmodified")
                field = Field::Modified;
        }
    }
    if (selfClosing) {
        bindings.resize(before);
        prefixes.truncate(prefixBytes);
        if (field == Field::Href)
            hrefTaken = true;
        return;
    }
    pending = field;
    text.resize(0);
}

// Reads every piece that has fully arrived; `last`: nothing more comes.
void FolderListingReader::State::read(bool last) {
    const char *const data = buffer.constData();
    const QByteArrayView view(buffer);
    const qsizetype n = buffer.size();
    qsizetype i = 0;
    // Where the first piece's end is looked for from (past what an earlier look saw).
    qsizetype resume = std::exchange(searched, 0);
    char inQuote = std::exchange(quote, 0);
    // The piece at i is not all here: it is kept, and its search goes on from the end next time.
    const auto unfinished = [&](char q = 0) {
        if (last)
            cutListing();
        searched = n - i;
        quote = q;
    };
    while (i < n) {
        const qsizetype from = i + std::exchange(resume, 0);
        if (data[i] != '<') {
            const qsizetype lt = view.indexOf('<', from);
            if (lt < 0) {
                if (pending == Field::None) {
                    i = n; // text outside the fields is not read
                    break;
                }
                unfinished();
                break;
            }
            if (pending != Field::None)
                appendResolved(text, view.sliced(i, lt - i));
            i = lt;
            continue;
        }
        if (i + 1 >= n) {
            unfinished();
            break;
        }
        const char next = data[i + 1];
        if (next == '?' || next == '!') {
            // Which of them it is shows in its first nine bytes ("<![CDATA[").
            if (next == '!' && n - i < 9 && !last) {
                searched = 0; // not looked into yet
                break;
            }
            const QByteArrayView here = view.sliced(i);
            const bool comment = next == '!' && here.startsWith("<!--");
            const bool cdata = next == '!' && here.startsWith("<![CDATA[");
            const char *const endMark = next == '?' ? "?>" : comment ? "-->" : cdata ? "]]>" : ">";
            const qsizetype markSize = qsizetype(std::strlen(endMark));
            const qsizetype opening = comment ? 4 : cdata ? 9 : 2;
            const qsizetype close =
                view.indexOf(QByteArrayView(endMark, markSize), std::max(i + opening, from - markSize + 1));
            if (close < 0) {
                unfinished();
                break;
            }
            if (cdata) {
                if (pending != Field::None)
                    text.append(view.sliced(i + 9, close - i - 9));
            } else if (!comment) {
                endField();
                if (next == '!' && here.startsWith("<!DOCTYPE")) {
                    const qsizetype bracket = view.indexOf('[', i);
                    if (bracket >= 0 && bracket < close)
                        unreadableListing(QStringLiteral("определения сущностей не принимаются"));
                }
            }
            i = close + markSize;
            continue;
        }
        if (next == '/') {
            const qsizetype close = view.indexOf('>', std::max(i + 2, from));
            if (close < 0) {
                unfinished();
                break;
            }
            endTag(i, close);
            i = close + 1;
            continue;
        }
        // A start tag ends at the first ">" outside its quoted attribute values.
        qsizetype j = std::max(i + 1, from);
        char q = from > i ? inQuote : 0;
        for (; j < n; ++j) {
            const char c = data[j];
            if (q) {
                if (c == q)
                    q = 0;
            } else if (c == '"' || c == '\'') {
                q = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= n) {
            unfinished(q);
            break;
        }
        startTag(i, j + 1);
        i = j + 1;
    }
    buffer.remove(0, i);
}

FolderListingReader::FolderListingReader(const QUrl &serverUrl, const QUrl &folderUrl)
    : d(std::make_unique<State>(serverUrl, folderUrl)) {}

FolderListingReader::~FolderListingReader() = default;

void FolderListingReader::feed(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    d->buffer.append(bytes);
    d->read(false);
}

QList<WebDavEntry> FolderListingReader::finish() {
    d->read(true);
    if (!d->open.empty())
        cutListing();
    return std::move(d->entries);
}

QList<WebDavEntry> parseFolderListing(const QByteArray &body, const QUrl &serverUrl, const QUrl &folderUrl) {
    FolderListingReader reader(serverUrl, folderUrl);
    reader.feed(body);
    return reader.finish();
}

} // namespace tz::sync
