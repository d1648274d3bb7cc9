/*
 * Measures, lays out and paints the client tiles, and runs the list widget that stacks them and
 * turns a tap into a callback. setClients makes the tiles and leaves no row shown, so setShownRows
 * has to follow with indexes into those tiles. Row heights come from summed character widths where
 * these are clear of the column and from shaped text where they are near it. A paint first settles
 * the heights of the exposed rows, then draws cached shapes and prepared texts. The first paint
 * also starts a timer that prepares the tiles slice by slice, and the rows are placed again where
 * a newly shaped name changes a height.
 */
#include "clients/ui/clienttiles.h"

#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "clients/clientage.h"
#include "clients/clientfilters.h"
#include "database/codevalues.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tz::clients {

using namespace tz::app;

namespace {

// From left to right a tile holds padding, avatar, gap, text column, gap and counters if it has
// them, gap, arrow, padding. textWidth, counterRect and paint each work this out from these
// values, so a change of order has to be made in all three.
constexpr int kPadX = 16;
constexpr int kPadY = 14;
constexpr int kAvatar = 48;
constexpr int kAvatarRadius = 14;
constexpr int kGap = 14;
constexpr int kArrow = 18;
constexpr int kBadgeGap = 4;
constexpr int kRadius = 16;
constexpr int kLineGap = 2;

// Three counters take 3 * 20 + 2 * 4 = 68. None is a case of its own, as the formula would give
// -4.
int countersWidth(int n) { return n == 0 ? 0 : n * CounterBadge::kSize + (n - 1) * kBadgeGap; }

// A second name line adds a line spacing, not another height. paint moves down by the same sums,
// so the two must change together.
int textHeight(int nameLines, const TileStyle &s) {
    return s.groupHeight + kLineGap + s.nameHeight + (nameLines - 1) * s.nameLineSpacing + kLineGap + s.ageHeight;
}

} // namespace

// The quarter-pixel inset keeps the half-pixel outline inside the square, which the badge pixmap
// fills to its edges.
void CounterBadge::paintShape(QPainter &p, const QPointF &topLeft) const {
    const QRectF r(topLeft, QSizeF(kSize, kSize));
    QColor fill = color;
    fill.setAlpha(40);
    QColor border = color;
    border.setAlpha(80);
    p.setPen(QPen(border, 0.5));
    p.setBrush(fill);
    p.drawEllipse(r.adjusted(0.25, 0.25, -0.25, -0.25));
}

namespace {

// A tile's shape, antialiased, drawn once for every list.
template <class Draw>
QPixmap tileShape(const char *kind, std::initializer_list<qint64> parts, const QSize &size, qreal dpr, Draw draw) {
    // Whatever changes the drawing has to be among the parts, or two different shapes get one key.
    // A pressed card of 328 by 76 is "tile-card:328:76:1".
    QString key = QStringLiteral("tile-") + QLatin1String(kind);
    for (qint64 part : parts)
        key += QLatin1Char(':') + QString::number(part);
    return drawnOnce(key, size, dpr, Qt::transparent, [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    });
}

} // namespace

TileArt &TileArt::shared() {
    static TileArt art;
    return art;
}

// The outline is one wide and centred on its path, so the path lies half a pixel inside the pixmap
// and the outline isn't cut at the edges.
QPixmap TileArt::card(const QSize &size, bool pressed, qreal dpr) {
    return tileShape("card", {size.width(), size.height(), pressed}, size, dpr, [&](QPainter &p) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
        p.fillPath(path, pressed ? Colors::card.lighter(125) : Colors::card);
        p.setPen(QPen(withAlpha(Colors::text, 0.12), 1));
        p.drawPath(path);
    });
}

QPixmap TileArt::avatar(const QColor &tone, qreal dpr) {
    return tileShape("avatar", {tone.rgba()}, QSize(kAvatar, kAvatar), dpr, [&](QPainter &p) {
        p.setPen(QPen(withAlpha(tone, 0.3), 1));
        p.setBrush(withAlpha(tone, 0.12));
        p.drawRoundedRect(QRectF(0.5, 0.5, kAvatar - 1, kAvatar - 1), kAvatarRadius, kAvatarRadius);
    });
}

// The count of 0 is a filler: paintShape reads only the colour, and the tile draws the number over
// the pixmap. Badges of one colour can so share a shape whatever they count.
QPixmap TileArt::badge(const QColor &color, qreal dpr) {
    return tileShape("badge", {color.rgba()}, QSize(CounterBadge::kSize, CounterBadge::kSize), dpr,
                     [&](QPainter &p) { CounterBadge{0, color}.paintShape(p, QPointF(0, 0)); });
}

QPixmap TileArt::arrow(qreal dpr) { return iconPixmap(Icon::ChevronRight, withAlpha(Colors::text, 0.3), kArrow, dpr); }

CounterBadge buildCounterBadge(qint64 count, const QColor &color) {
    return {count, color};
}

// nameMetrics is built from name, which works because name is declared before it in the struct.
TileStyle::TileStyle()
    : group(appFont(10, QFont::Bold)), name(appFont(16, QFont::Bold)), age(appFont(12)),
      initials(appFont(16, QFont::Bold)), badge(appFont(10, QFont::Bold)), nameMetrics(name) {
    groupHeight = QFontMetrics(group).height();
    // Whole pixels for the layout; the fractional metrics measure the names.
    const QFontMetrics namePixels(name);
    nameHeight = namePixels.height();
    nameLineSpacing = namePixels.lineSpacing();
    ageHeight = QFontMetrics(age).height();
}

// The zero character parts the font's key from the text. Entries stay as long as the style does,
// so this suits texts that repeat; prepared lays the names out without it.
QStaticText TileStyle::sharedText(const QString &text, const QFont &font) const {
    const QString key = font.key() + QChar(0) + text;
    auto it = m_texts.constFind(key);
    if (it == m_texts.cend()) {
        QStaticText st(text);
        // Without this Qt guesses the format, and a text that looks like markup would be drawn as
        // rich text.
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font);
        it = m_texts.insert(key, st);
    }
    return *it;
}

void preloadTileFonts() {
    const TileStyle style;
    static const QString sample =
        QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя 0123456789");
    // The widths are thrown away: measuring is what makes Qt load the faces and look up the
    // glyphs.
    for (const QFont &font : {style.group, style.name, style.age, style.initials, style.badge})
        QFontMetricsF(font).horizontalAdvance(sample);
}

ClientTile buildClientTile(const db::ClientWithCounts &item, const QDate &today) { return ClientTile{&item, today}; }

QColor ClientTile::tone() const {
    return item().client.therapyStatus == db::TherapyStatus::completed ? Colors::green : Colors::accent;
}

TileCounters ClientTile::counters() const {
    const db::ClientWithCounts &c = item();
    TileCounters out;
    // The order here is the order of the circles, and a zero count leaves no hole: 0 planned, 3
    // completed and 1 canceled give a green 3 at index 0 and a red 1 at index 1. textWidth repeats
    // the test for above zero and must agree with it.
    const std::pair<qint64, QColor> counts[] = {
        {c.plannedCount, Colors::accent}, {c.completedCount, Colors::green}, {c.canceledCount, Colors::red}};
    for (const auto &[count, color] : counts) {
        if (count > 0)
            out.badges.at(size_t(out.count++)) = buildCounterBadge(count, color);
    }
    return out;
}

// Kerning between neighbours is left out, which is why knownFit keeps a margin around the result.
// The tables fill as characters are first met, so a const call still writes to them.
qreal TileStyle::estimatedNameAdvance(const QString &name) const {
    qreal sum = 0;
    for (const QChar ch : name) {
        // Pairs and marks only mean something shaped together: such a name is shaped.
        if (ch.isSurrogate() || ch.isMark())
            return std::numeric_limits<qreal>::infinity();
        // The array covers codes below 0x500: Я (0x42F) is found by index, while a curly
        // apostrophe (0x2019) goes to the hash.
        const char16_t code = ch.unicode();
        if (code < m_latinAndCyrillic.size()) {
            qreal &advance = m_latinAndCyrillic[code];
            if (advance < 0)
                advance = nameMetrics.horizontalAdvance(ch);
            sum += advance;
            continue;
        }
        auto it = m_advances.constFind(code);
        if (it == m_advances.cend())
            it = m_advances.insert(code, nameMetrics.horizontalAdvance(ch));
        sum += *it;
    }
    return sum;
}

// Kept for the tile's life whatever the width, so a tile must be asked with one style only. An
// infinite estimate is kept too, as it isn't negative.
qreal ClientTile::estimatedAdvance(const TileStyle &style) const {
    if (m_estimate < 0)
        m_estimate = style.estimatedNameAdvance(item().client.fullName);
    return m_estimate;
}

std::optional<bool> ClientTile::knownFit(int column, const TileStyle &style) const {
    // Kerning moves a name's width by far less than this margin: only a name near its column is
    // shaped (and one whose letters make sense only shaped together).
    const qreal estimate = estimatedAdvance(style);
    // For a column of 200, an estimate up to 184 fits and one from 216 doesn't. Between them only
    // the shaped width can tell.
    if (estimate <= column * 0.92)
        return true;
    // An infinite estimate stands for a name that can't be summed, not for a wide one, so it must
    // not count as too wide here.
    if (estimate >= column * 1.08 && std::isfinite(estimate))
        return false;
    if (m_nameAdvance >= 0)
        return m_nameAdvance <= column;
    return std::nullopt;
}

bool ClientTile::nameFits(int column, const TileStyle &style) const {
    if (const auto known = knownFit(column, style))
        return *known;
    // Reached at most once for a tile: the shaped width doesn't depend on the column, and from now
    // on knownFit has an answer for any width.
    m_nameAdvance = style.nameMetrics.horizontalAdvance(item().client.fullName);
    return m_nameAdvance <= column;
}

// A width of 360 with two counters leaves 360 - 16 - 48 - 14 - (44 + 14) - 18 - 14 - 16 = 176, and
// without counters 234. The floor of 1 keeps the column positive while the widget is very narrow.
int ClientTile::textWidth(int width) const {
    const db::ClientWithCounts &c = item();
    const int shown = int(c.plannedCount > 0) + int(c.completedCount > 0) + int(c.canceledCount > 0);
    const int counters = countersWidth(shown);
    return std::max(1, width - kPadX - kAvatar - kGap - (counters > 0 ? counters + kGap : 0) - kArrow - kGap - kPadX);
}

// With shape off, an estimate of 190 in a column of 200 gives one line for now, and a name that
// can't be summed gives two. Either may change once the name is shaped. The avatar sets the least
// height: 48 + 2 * 14 = 76.
int ClientTile::heightFor(int width, const TileStyle &style, bool shape) const {
    const int column = textWidth(width);
    bool oneLine = false;
    if (const auto known = knownFit(column, style))
        oneLine = *known;
    else
        oneLine = shape ? nameFits(column, style) : estimatedAdvance(style) <= column;
    return std::max(kAvatar, textHeight(oneLine ? 1 : 2, style)) + 2 * kPadY;
}

bool ClientTile::heightIsFinal(int width, const TileStyle &style) const {
    return knownFit(textWidth(width), style).has_value();
}

// heightFor asks the same nameFits when it may shape, so the choice between one line and more
// agrees with the settled row height.
QStringList ClientTile::nameLines(int width, const TileStyle &style) const {
    const int column = textWidth(width);
    if (nameFits(column, style))
        return {item().client.fullName};
    return elidedLines(item().client.fullName, style.name, column, 2);
}

// Must match textWidth. In a row 360 wide from 0 the arrow starts at 326, so two counters start at
// 268 and 292; the text column runs from 78 to 254, and the gap of 14 ends at 268.
QRectF ClientTile::counterRect(const QRect &r, int index) const {
    const int arrowLeft = r.left() + r.width() - kPadX - kArrow;
    const int left = arrowLeft - kGap - countersWidth(counters().size()) + index * (CounterBadge::kSize + kBadgeGap);
    return QRectF(left, r.top() + (r.height() - CounterBadge::kSize) / 2.0, CounterBadge::kSize, CounterBadge::kSize);
}

// These depend on the client and the day but not on the width, so they outlast a resize, while
// Prepared is made again for another column.
const ClientTile::Texts &ClientTile::texts() const {
    if (!m_texts) {
        const db::Client &c = item().client;
        Texts t;
        t.initials = nameInitials(c.fullName);
        if (t.initials.isEmpty())
            t.initials = QStringLiteral("👤");
        t.group = clientAgeGroup(c, today).toUpper();
        t.ageLabel = clientAgeLabel(c, today);
        m_texts = std::move(t);
    }
    return *m_texts;
}

// Only the latest column is kept, and the returned reference holds until a call with another one.
// Laying out the name goes through nameFits, so after this call the tile's height is final.
const ClientTile::Prepared &ClientTile::prepared(int width, const TileStyle &style) const {
    const int column = textWidth(width);
    if (m_prepared && m_prepared->column == column)
        return *m_prepared;
    const auto text = [](const QString &t, const QFont &font) {
        QStaticText st(t);
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font);
        return st;
    };
    Prepared ready;
    ready.column = column;
    const Texts &t = texts();
    // Elided before the lookup, so the cache is keyed by what is really drawn and tiles with the
    // same cut text share it.
    ready.group = style.sharedText(QFontMetrics(style.group).elidedText(t.group, Qt::ElideRight, column), style.group);
    for (const QString &line : nameLines(width, style))
        ready.name.append(text(line, style.name));
    ready.age = style.sharedText(QFontMetrics(style.age).elidedText(t.ageLabel, Qt::ElideRight, column), style.age);
    ready.initials = style.sharedText(t.initials, style.initials);
    for (const CounterBadge &badge : counters())
        ready.counts.append(style.sharedText(QString::number(badge.count), style.badge));
    m_prepared = std::move(ready);
    return *m_prepared;
}

void ClientTile::paint(QPainter &p, const QRect &r, const TileStyle &style, TileArt &art, bool pressed) const {
    const qreal dpr = p.device()->devicePixelRatioF();
    const Prepared &texts = prepared(r.width(), style);
    // A static text is placed by its top left corner, not by its baseline, so half its size is
    // taken off the centre.
    const auto centred = [&p](const QStaticText &t, const QRectF &box) {
        const QSizeF size = t.size();
        p.drawStaticText(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2), t);
    };
    p.save();
    p.drawPixmap(r.topLeft(), art.card(r.size(), pressed, dpr));

    const QRectF avatar(r.left() + kPadX, r.top() + (r.height() - kAvatar) / 2, kAvatar, kAvatar);
    const QColor tone = this->tone();
    p.drawPixmap(avatar.topLeft(), art.avatar(tone, dpr));
    p.setPen(tone);
    p.setFont(style.initials);
    centred(texts.initials, avatar);

    const int x = r.left() + kPadX + kAvatar + kGap;
    // Counts the lines really laid out, so the block is centred in the row also when it is lower
    // than the avatar.
    int y = r.top() + (r.height() - textHeight(int(texts.name.size()), style)) / 2;
    p.setPen(withAlpha(Colors::text, 0.5));
    p.setFont(style.group);
    p.drawStaticText(x, y, texts.group);
    y += style.groupHeight + kLineGap;
    p.setPen(Colors::text);
    p.setFont(style.name);
    for (const QStaticText &line : texts.name) {
        p.drawStaticText(x, y, line);
        y += style.nameLineSpacing;
    }
    // The loop moved down a full spacing for the last line too; this swaps it for the line's
    // height, as textHeight counts. With a height of 20 and a spacing of 22, two lines move y by
    // 44, and this brings it to 42 plus the gap.
    y += style.nameHeight - style.nameLineSpacing + kLineGap;
    p.setPen(withAlpha(Colors::text, 0.6));
    p.setFont(style.age);
    p.drawStaticText(x, y, texts.age);

    p.setFont(style.badge);
    const TileCounters counters = this->counters();
    // The prepared numbers were made from the same counters in the same order, so one index serves
    // both.
    for (int i = 0; i < counters.size(); ++i) {
        const QRectF box = counterRect(r, i);
        p.drawPixmap(box.topLeft(), art.badge(counters.at(i).color, dpr));
        p.setPen(counters.at(i).color);
        centred(texts.counts.at(i), box);
    }
    p.drawPixmap(QPointF(r.left() + r.width() - kPadX - kArrow, r.top() + (r.height() - kArrow) / 2.0), art.arrow(dpr));
    p.restore();
}

ClientTileList::ClientTileList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("clientList"));
    setAccessibleName(QStringLiteral("Список клиентов"));
    // Move events are wanted with no button down as well, for the hand cursor over a tile.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // sizePolicy() returns a copy, so the flag takes effect only once the copy is set back.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Slices a few milliseconds apart: a timer of no interval that starts itself again is run
    // over and over within one pass of the event loop, which then hands on nothing else.
    m_prepareTimer.setSingleShot(true);
    m_prepareTimer.setInterval(2);
    connect(&m_prepareTimer, &QTimer::timeout, this, &ClientTileList::prepareAhead);
}

void ClientTileList::restartPreparing() {
    m_prepareNext = 0;
    m_prepareTimer.stop();
    // The rows in view are painted first; the next paint starts the preparation.
    m_prepareAfterPaint = width() > 0 && !m_tiles.empty();
}

void ClientTileList::prepareAhead() {
    QElapsedTimer slice;
    slice.start();
    bool measured = false;
    // The time is looked at between tiles, so a slice may run past its millisecond by the tile in
    // hand.
    while (m_prepareNext < qsizetype(m_tiles.size()) && slice.nsecsElapsed() < 1'000'000) {
        const ClientTile &tile = m_tiles.at(size_t(m_prepareNext++));
        // Asked before prepare, which shapes the name and would make the answer true each time.
        const bool final = tile.heightIsFinal(width(), m_style);
        tile.prepare(width(), m_style);
        measured = measured || !final;
    }
    const bool done = m_prepareNext >= qsizetype(m_tiles.size());
    // A name whose estimate was near its column is shaped now: its row may take another height.
    // At the end every row takes its final height, also one whose name was shaped while a
    // height was asked for a width (which places no rows).
    if ((measured || done) && placeRows()) {
        updateGeometry();
        update();
    }
    if (!done)
        m_prepareTimer.start();
}

void ClientTileList::setClients(std::shared_ptr<const QList<db::ClientWithCounts>> clients, const QDate &today) {
    // The tiles point into the old list, so they go before the list they point into may be freed.
    m_tiles.clear();
    m_clients = std::move(clients);
    if (m_clients) {
        m_tiles.reserve(size_t(m_clients->size()));
        for (const auto &item : *m_clients)
            m_tiles.push_back(buildClientTile(item, today));
    }
    // The old indexes mean nothing among the new tiles. The list stays empty until the owner calls
    // setShownRows.
    m_shown.clear();
    setShownRows({});
    restartPreparing();
}

void ClientTileList::setShownRows(std::vector<int> rows) {
    m_shown = std::move(rows);
    // The pressed row number may now stand for another client, so the press is dropped and its
    // release taps nothing.
    setPressed(-1);
    placeRows();
    updateGeometry();
    update();
}

// If the first visible line is at 1200 in a window 800 high, rows starting above 2000 get exact
// heights. A list not yet visible counts from 0, and 480 is the least reach.
int ClientTileList::exactHorizon() const {
    const QRect seen = visibleRegion().boundingRect();
    return (seen.isEmpty() ? 0 : seen.top()) + std::max(window()->height(), 480);
}

void ClientTileList::layRows(int width, std::vector<int> &tops, std::vector<int> &heights) const {
    const int horizon = exactHorizon();
    tops.resize(m_shown.size());
    heights.resize(m_shown.size());
    int y = 0;
    // Rows of 76 start at 0, 88 and 176. Only names in rows above the horizon may be shaped here,
    // which keeps a long list cheap to lay out.
    for (size_t i = 0; i < m_shown.size(); ++i) {
        tops[i] = y;
        heights[i] = m_tiles.at(size_t(m_shown[i])).heightFor(width, m_style, y < horizon);
        y += heights[i] + kSpacing;
    }
}

bool ClientTileList::placeRows() {
    std::vector<int> tops, heights;
    layRows(width(), tops, heights);
    // Dropped even when no row moves, because the height kept for another width may rest on
    // estimates that have since been replaced by shaped widths.
    m_hfw = {-1, 0};
    if (tops == m_tops && heights == m_heights)
        return false;
    m_tops = std::move(tops);
    m_heights = std::move(heights);
    return true;
}

// heightFor shapes a name near its column here, so placeRows then finds the exact height wherever
// its horizon lies.
void ClientTileList::settleRows(const QRect &exposed) {
    bool changed = false;
    for (int row = 0; row < rowCount(); ++row) {
        const QRect r = rowRect(row);
        if (r.top() > exposed.bottom())
            break;
        if (r.intersects(exposed) && shownTile(row).heightFor(width(), m_style) != r.height())
            changed = true;
    }
    if (changed && placeRows()) {
        updateGeometry();
        update(); // the rows below moved
    }
}

int ClientTileList::heightForWidth(int width) const {
    if (m_hfw.first == width)
        return m_hfw.second;
    std::vector<int> tops, heights;
    layRows(width, tops, heights);
    // No spacing follows the last row: two rows of 76 make 88 + 76 = 164.
    const int h = heights.empty() ? 0 : tops.back() + heights.back();
    m_hfw = {width, h};
    return h;
}

QSize ClientTileList::sizeHint() const {
    const int w = width() > 0 ? width() : 360;
    return {w, heightForWidth(w)};
}

QSize ClientTileList::minimumSizeHint() const {
    return {0, 0};
}

QRect ClientTileList::rowRect(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return QRect(0, m_tops[size_t(row)], width(), m_heights[size_t(row)]);
}

int ClientTileList::rowAt(const QPoint &pos) const {
    // Finds the first row starting below the point and steps back one. With tops 0 and 88, y = 80
    // gives row 0, whose 76 pixels don't reach it, so a point in the gap gives -1.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), pos.y());
    if (it == m_tops.begin())
        return -1;
    const int row = int(it - m_tops.begin()) - 1;
    return rowRect(row).contains(pos) ? row : -1;
}

void ClientTileList::paintEvent(QPaintEvent *e) {
    if (m_prepareAfterPaint) {
        m_prepareAfterPaint = false;
        m_prepareTimer.start();
    }
    const QRect exposed = e->rect();
    // Comes before the search below, as it may replace the tops that the search runs on.
    settleRows(exposed);
    QPainter p(this);
    // Rows are in order of their tops: start at the last one beginning above the exposed area.
    auto it = std::upper_bound(m_tops.begin(), m_tops.end(), exposed.top());
    int row = it == m_tops.begin() ? 0 : int(it - m_tops.begin()) - 1;
    for (; row < rowCount() && m_tops[size_t(row)] <= exposed.bottom(); ++row) {
        const QRect r = rowRect(row);
        if (r.intersects(exposed))
            shownTile(row).paint(p, r, m_style, m_art, row == m_pressed);
    }
}

void ClientTileList::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    placeRows();
    // A new height alone must not restart the preparation: prepareAhead itself can bring one about
    // through updateGeometry, and the work would start over.
    if (e->oldSize().width() != width()) {
        restartPreparing();
        // The height asked for follows the width: a height kept from a narrower width would
        // leave empty room under the last tile.
        updateGeometry();
    }
}

void ClientTileList::setPressed(int row) {
    if (row == m_pressed)
        return;
    // Both the row left and the row entered are repainted. For -1 the rectangle is empty and
    // nothing is.
    update(rowRect(m_pressed));
    m_pressed = row;
    update(rowRect(m_pressed));
}

void ClientTileList::mousePressEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
        setPressed(rowAt(e->position().toPoint()));
    QWidget::mousePressEvent(e);
}

void ClientTileList::mouseMoveEvent(QMouseEvent *e) {
    const int row = rowAt(e->position().toPoint());
    setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(e);
}

void ClientTileList::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    const int pressed = m_pressed;
    setPressed(-1);
    // A tap is a press and a release on the same tile.
    if (pressed >= 0 && pressed == rowAt(e->position().toPoint()) && m_onTap) {
        // The copy stays valid even if the callback gives the list other clients, which would free
        // the one the tile points to.
        const db::Client client = shownTile(pressed).item().client;
        m_onTap(client);
    }
}

void ClientTileList::leaveEvent(QEvent *e) {
    unsetCursor();
    QWidget::leaveEvent(e);
}

} // namespace tz::clients
