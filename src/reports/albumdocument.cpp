#include "reports/albumdocument.h"

#include "core/errors.h"
#include "reports/albumfonts.h"
#include "reports/albumlayout.h"
#include "reports/albumphotos.h"
#include "reports/pdfjpeg.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <algorithm>
#include <functional>
#include <memory>

namespace tz::reports {

namespace {

using namespace layout;

const QColor kAccent(255, 209, 102);
const QColor kNotesFill(248, 249, 250);
const QColor kBlack(0, 0, 0);
QColor grey(int n) { return QColor(n, n, n); }

// Text broken into lines for one width, drawn line by line so that it can split between pages.
class Paragraph {
public:
    Paragraph(const QString &text, const QFont &font, qreal width, QPaintDevice *device,
              Qt::Alignment align = Qt::AlignLeft, qreal lineGap = 0)
        : m_layout(std::make_unique<QTextLayout>(QString(), font, device)), m_lineGap(lineGap) {
        QString t = text;
        t.remove(QLatin1Char('\r'));
        // QTextLayout lays out its text as a single paragraph, so a line feed has to become a line
        // separator to force a break.
        t.replace(QLatin1Char('\n'), QChar::LineSeparator);
        m_layout->setText(t);
        QTextOption option(align);
        // A word wider than the column is broken inside, so it cannot run past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height() + lineGap;
        }
        m_layout->endLayout();
    }

    int lineCount() const { return m_layout->lineCount(); }
    // The heights leave out the line gap, so a caller that paginates a text with a gap must pass
    // the gap on separately.
    QList<qreal> lineHeights() const {
        QList<qreal> out;
        for (int i = 0; i < lineCount(); ++i)
            out.append(m_layout->lineAt(i).height());
        return out;
    }
    // The gap counts between lines only: three lines of 12 with a gap of 4 make 36 + 8 = 44. The
    // max keeps a text without lines from getting a negative gap.
    qreal height() const {
        qreal h = 0;
        for (qreal l : lineHeights())
            h += l;
        return h + m_lineGap * std::max(0, lineCount() - 1);
    }

    // Lines [first, first + count) with the first one's top at topLeft.
    void draw(QPainter &p, const QPointF &topLeft, const QColor &color, int first = 0, int count = -1) const {
        if (lineCount() == 0)
            return;
        if (count < 0)
            count = lineCount() - first;
        p.setPen(color);
        const QPointF origin = topLeft - QPointF(0, m_layout->lineAt(first).y());
        for (int i = first; i < first + count && i < lineCount(); ++i)
            m_layout->lineAt(i).draw(&p, origin);
    }

private:
    std::unique_ptr<QTextLayout> m_layout;
    qreal m_lineGap;
};

// Text made of blanks counts as absent, so it gets neither a panel nor a gap.
bool hasText(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

class AlbumWriter {
public:
    // `written`: how much of the album's file is written when its photographs are all in it.
    explicit AlbumWriter(const PdfAlbumPayload &payload, qint64 written = 0)
        : m_payload(payload), m_fonts(payload.regularFont, payload.boldFont), m_written(written), m_writer(&m_buffer) {
        m_buffer.open(QIODevice::WriteOnly);
        m_writer.setPageSize(QPageSize(QPageSize::A4));
        m_writer.setPageOrientation(QPageLayout::Portrait);
        // With no page margins the painter's origin is the corner of the sheet, and the margin
        // constants of the layout do the positioning.
        m_writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        m_writer.setResolution(72); // one unit is one point
        m_writer.setTitle(QStringLiteral("Альбом терапевтических сессий"));
        m_writer.setCreator(QStringLiteral("Tiderest Zizoz"));
    }

    // draw() has to come first, as it fills both lists and the buffer. A photograph in m_inFile
    // has no bytes here to put into the pieces, hence the exception.
    QList<QByteArray> build() {
        draw();
        if (!m_inFile.isEmpty())
            throw AppException(QStringLiteral("Не удалось собрать снимки альбома (written photographs)"));
        return pdfjpeg::replaceImages(m_buffer.data(), m_photos);
    }

    // The reverse of build(): a photograph in m_photos is not in the file yet, so a tail that
    // relies on the written ones could not include it.
    pdfjpeg::Tail buildTail() {
        draw();
        if (!m_photos.isEmpty())
            throw AppException(QStringLiteral("Не удалось собрать снимки альбома (photographs not written)"));
        return pdfjpeg::placeImages(m_buffer.data(), m_inFile, m_written);
    }

private:
    void draw() {
        if (!m_painter.begin(&m_writer))
            throw AppException(QStringLiteral("Не удалось создать документ PDF"));
        m_painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The cover goes on the page that begin() opens; drawSection() asks for a new page before
        // it paints, so no blank page comes between.
        drawCover();
        for (const PdfSessionData &session : m_payload.sessions)
            if (!session.photos.isEmpty())
                drawSection(session);
        // The PDF is complete in m_buffer only after end(), so the callers read the buffer once
        // draw() has returned.
        if (!m_painter.end())
            throw AppException(QStringLiteral("Не удалось записать документ PDF"));
    }

    QFont font(qreal size, bool bold = false, bool italic = false, qreal spacing = 0) const {
        return m_fonts.font(size, bold, italic, spacing);
    }
    Paragraph text(const QString &s, const QFont &f, qreal width, Qt::Alignment align = Qt::AlignLeft, qreal gap = 0) {
        return Paragraph(s, f, width, &m_writer, align, gap);
    }

    // The number grows only after the writer has made the page. The cover is page 1, so the first
    // section page prints 2.
    void newPage() {
        if (!m_writer.newPage())
            throw AppException(QStringLiteral("Не удалось добавить страницу в документ PDF"));
        ++m_pageNumber;
    }

    void drawCover() {
        const qreal x = kCoverMargin;
        const qreal w = kPageWidth - 2 * kCoverMargin;
        const Qt::Alignment centre = Qt::AlignHCenter;
        qreal y = kCoverMargin;

        m_painter.fillRect(QRectF(x, y + 7, w, 2), kAccent);
        // The accent rule sits in the middle of a band of 16 (7 + 2 + 7), followed by 40 of space.
        y += 16 + 40;
        const Paragraph kicker = text(QStringLiteral("АЛЬБОМ ТЕРАПЕВТИЧЕСКИХ СЕССИЙ"), font(14, false, false, 2), w, centre);
        kicker.draw(m_painter, {x, y}, grey(97));
        y += kicker.height() + 20;
        // For supervision the cover shows the client's number, such as "Клиент #7", in place of
        // the name.
        const QString title = m_payload.supervision ? QStringLiteral("Клиент #") + QString::number(m_payload.clientId)
                                                    : m_payload.clientName;
        const Paragraph heading = text(title, font(32, true), w, centre);
        heading.draw(m_painter, {x, y}, kBlack);
        y += heading.height() + 60;
        m_painter.fillRect(QRectF(x + (w - 100) / 2, y, 100, 1), kAccent);
        y += 1 + 40;
        for (const auto &[line, size, bold, colour] :
             {std::tuple{QStringLiteral("Специалист:"), 10.0, false, grey(158)},
              std::tuple{m_payload.therapistName, 16.0, true, kBlack},
              std::tuple{m_payload.specialization, 12.0, false, grey(97)}}) {
            const Paragraph p = text(line, font(size, bold), w, centre);
            p.draw(m_painter, {x, y}, colour);
            y += p.height();
        }
        const Paragraph footer = text(QStringLiteral("Tiderest Zizoz Professional Report"), font(8), w, centre);
        // Placed from the bottom edge by its own height, so long names above do not move it.
        footer.draw(m_painter, {x, kPageHeight - kCoverMargin - footer.height()}, grey(189));
    }

    // Pairs what paginate() measures with the code that later paints it. The drawer gets the piece
    // that landed on a page and the page position of its top.
    struct Drawn {
        FlowItem item;
        std::function<void(const FlowPiece &, qreal top)> draw; // empty for gaps
    };

    // Works in two passes: the first measures texts and collects the flow without painting, the
    // second paginates it and paints page by page. Heights must therefore be final before
    // paginate() runs.
    void drawSection(const PdfSessionData &session) {
        const qreal x = kSectionMargin;
        const qreal w = kPageWidth - 2 * kSectionMargin;
        const Paragraph header = text(QStringLiteral("СЕССИЯ: ") + session.date, font(10, false, false, 1), w, Qt::AlignRight);
        // The footer's height is needed before the page numbers are known, so a sample text of the
        // same font stands for it.
        const qreal footerHeight = text(QStringLiteral("Страница 1"), font(8), w, Qt::AlignRight).height();
        const qreal contentTop = kSectionMargin + header.height() + 20;
        const qreal contentBottom = kPageHeight - kSectionMargin - footerHeight - 20;

        std::vector<std::shared_ptr<Paragraph>> keep; // the texts the drawers refer to
        auto para = [&](const QString &s, const QFont &f, qreal width, Qt::Alignment a = Qt::AlignLeft, qreal gap = 0) {
            // A Paragraph cannot be copied, while std::function needs copyable captures; the
            // drawers therefore hold shared pointers.
            keep.push_back(std::make_shared<Paragraph>(s, f, width, &m_writer, a, gap));
            return keep.back();
        };
        QList<Drawn> flow;
        auto gap = [&](qreal h) { flow.append({FlowItem::space(h), {}}); };

        // Heading row, its items aligned at their bottoms.
        const auto title = para(QStringLiteral("ТРАНСФОРМАЦИЯ ПОЛЯ"), font(18, true), w - 21);
        // Both heading texts are narrowed by 21: 6 for the accent bar and 15 between bar and text.
        const auto subtitle = para(QStringLiteral("Динамика и символическое наполнение"), font(10), w - 21);
        // The row is at least as tall as the bar. With texts of 22 and 12 it is 34 high, and the
        // bar starts 4 below the top, ending level with the text.
        const qreal headingHeight = std::max<qreal>(30, title->height() + subtitle->height());
        flow.append({FlowItem::block(headingHeight), [=, this](const FlowPiece &, qreal top) {
                         m_painter.fillRect(QRectF(x, top + headingHeight - 30, 6, 30), kAccent);
                         const qreal textTop = top + headingHeight - title->height() - subtitle->height();
                         title->draw(m_painter, {x + 21, textTop}, kBlack);
                         subtitle->draw(m_painter, {x + 21, textTop + title->height()}, grey(117));
                     }});
        gap(30);

        if (hasText(session.therapyNotes)) {
            // Narrowed by 30 for an inset of 15 on either side. The gap of 4 must equal the one
            // given to FlowItem::text, or the lines painted would not match the height reserved.
            const auto notes = para(*session.therapyNotes, font(11), w - 30, Qt::AlignLeft, 4);
            flow.append({FlowItem::text(notes->lineHeights(), 4, 15, 15), [=, this](const FlowPiece &piece, qreal top) {
                             m_painter.fillRect(QRectF(x, top, w, piece.height), kNotesFill);
                             m_painter.fillRect(QRectF(x, top, 2, piece.height), kAccent);
                             // When the notes go on to another page, firstLine is above zero and
                             // the panel is painted anew around just this piece's lines.
                             notes->draw(m_painter, {x + 15, top + 15}, kBlack, piece.firstLine, piece.lineCount);
                         }});
            gap(30);
        }

        int number = 0;
        for (const PdfPhotoData &photo : session.photos) {
            ++number;
            const auto label = para(QStringLiteral("Снимок #") + QString::number(number), font(10, true), w / 2);
            const auto time = para(photo.time, font(10), w / 2, Qt::AlignRight);
            const qreal rowHeight = std::max(label->height(), time->height());
            // A pointer keeps the drawer from copying the photograph's data. It stays valid
            // because the payload outlives the flow.
            const PdfPhotoData *shown = &photo;
            // The drawer ignores its piece and paints photograph and caption row together, so the
            // reserved height covers both. The number is captured by value and stays that of this
            // photograph while the loop counts on.
            flow.append({FlowItem::block(kPhotoBoxHeight + 12 + rowHeight), [=, this](const FlowPiece &, qreal top) {
                             drawPhoto(*shown, QPointF(x + (w - kPhotoBoxWidth) / 2, top), number);
                             const qreal rowTop = top + kPhotoBoxHeight + 12;
                             label->draw(m_painter, {x, rowTop + (rowHeight - label->height()) / 2}, kBlack);
                             time->draw(m_painter, {x + w / 2, rowTop + (rowHeight - time->height()) / 2}, grey(158));
                         }});
            if (hasText(photo.comment)) {
                gap(8);
                const auto comment = para(*photo.comment, font(10, false, true), w);
                flow.append({FlowItem::text(comment->lineHeights()), [=, this](const FlowPiece &piece, qreal top) {
                                 comment->draw(m_painter, {x, top}, grey(66), piece.firstLine, piece.lineCount);
                             }});
            }
            gap(10);
            // The line is centred in its 16 units: 7.75 + 0.5 + 7.75.
            flow.append({FlowItem::rule(16), [=, this](const FlowPiece &, qreal top) {
                             m_painter.fillRect(QRectF(x, top + 7.75, w, 0.5), grey(238));
                         }});
            gap(30);
        }

        // Items are copied in flow order, so piece.item is also the index of the matching drawer
        // in flow.
        QList<FlowItem> items;
        for (const Drawn &d : flow)
            items.append(d.item);
        for (const FlowPage &page : paginate(items, contentBottom - contentTop)) {
            newPage();
            header.draw(m_painter, {x, kSectionMargin}, grey(158));
            // Built anew for each page because the number changes, while the header is laid out
            // once and drawn repeatedly.
            const Paragraph footer = text(QStringLiteral("Страница ") + QString::number(m_pageNumber), font(8), w, Qt::AlignRight);
            footer.draw(m_painter, {x, kPageHeight - kSectionMargin - footer.height()}, grey(189));
            for (const FlowPiece &piece : page)
                if (const auto &draw = flow.at(piece.item).draw)
                    draw(piece, contentTop + piece.y);
        }
    }

    // Draws a stand-in whose image object later receives the photograph's JPEG (pdfjpeg.h): the
    // writer would otherwise encode every photograph again, one at a time.
    void drawPhoto(const PdfPhotoData &photo, const QPointF &origin, int number) {
        QSize size;
        if (photo.written) {
            // A frame without components marks a photograph that could not be read; its size would
            // be useless for the layout.
            if (photo.written->frame.components == 0)
                throw AppException(QStringLiteral("Не удалось прочитать снимок #") + QString::number(number));
            size = photo.written->frame.size;
            m_inFile.append(*photo.written);
        } else {
            std::optional<pdfjpeg::Replacement> embedded = embeddablePhoto(photo.imageBytes);
            if (!embedded)
                throw AppException(QStringLiteral("Не удалось прочитать снимок #") + QString::number(number));
            size = embedded->frame.size;
            m_photos.append(*std::move(embedded));
        }
        const PhotoPlacement place = placePhoto(QSizeF(size), photo.quarterTurns);
        QImage standIn(2, 2, QImage::Format_RGB32);
        standIn.fill(Qt::white);
        const QRectF shown = place.shown.translated(origin);
        m_painter.save();
        QPainterPath corners;
        corners.addRoundedRect(shown, kPhotoCornerRadius, kPhotoCornerRadius);
        // Clipping is set before the turn, so the rounded corners belong to the upright frame on
        // the page. A drawSize of 300 x 200 turned by 90 degrees fills a frame of 200 x 300.
        m_painter.setClipPath(corners);
        m_painter.translate(shown.center());
        m_painter.rotate(place.angleDegrees());
        const QSizeF s = place.drawSize;
        m_painter.drawImage(QRectF(QPointF(-s.width() / 2, -s.height() / 2), s), standIn);
        m_painter.restore();
    }

    // Held by reference: the payload must outlive the writer.
    const PdfAlbumPayload &m_payload;
    // Declared before the writer and the painter, so the faces stay registered until both are
    // destroyed.
    AlbumFonts m_fonts;
    qint64 m_written;
    QList<pdfjpeg::Replacement> m_photos;  // in the order they are drawn
    QList<pdfjpeg::WrittenImage> m_inFile; // the same, for photographs already in the file
    // The order of these three matters. If drawing throws, the painter is destroyed first, while
    // the writer and the buffer it paints into still exist.
    QBuffer m_buffer;
    QPdfWriter m_writer;
    QPainter m_painter;
    int m_pageNumber = 1; // the cover
};

} // namespace

QList<QByteArray> buildAlbumDocumentPieces(const PdfAlbumPayload &payload) {
    AlbumWriter writer(payload);
    return writer.build();
}

pdfjpeg::Tail buildAlbumDocumentTail(const PdfAlbumPayload &payload, qint64 written) {
    AlbumWriter writer(payload, written);
    return writer.buildTail();
}

QByteArray buildAlbumDocument(const PdfAlbumPayload &payload) {
    const QList<QByteArray> pieces = buildAlbumDocumentPieces(payload);
    QByteArray out;
    // Adding up the sizes first lets the output be allocated once instead of growing with the
    // photographs.
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    out.reserve(size);
    for (const QByteArray &piece : pieces)
        out.append(piece);
    return out;
}

} // namespace tz::reports
