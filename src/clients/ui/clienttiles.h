#pragma once

#include "database/resultrecords.h"

#include <QColor>
#include <QDate>
#include <QFont>
#include <QFontMetricsF>
#include <QList>
#include <QHash>
#include <QPixmap>
#include <QStaticText>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace tz::clients {

// One counter circle of a tile: a count in its colour.
struct CounterBadge {
    qint64 count = 0;
    QColor color;

    static constexpr int kSize = 20;
    // The circle without its number.
    void paintShape(QPainter &p, const QPointF &topLeft) const;
};

CounterBadge buildCounterBadge(qint64 count, const QColor &color);

// The fonts and line heights the tiles are measured and painted with.
struct TileStyle {
    TileStyle();
    QFont group;
    QFont name;
    QFont age;
    QFont initials;
    QFont badge;
    QFontMetricsF nameMetrics;
    // The name's width as the sum of its characters' advances, each measured once: within a few
    // per cent of the shaped width, so only a name near its column's width is shaped.
    qreal estimatedNameAdvance(const QString &name) const;
    int groupHeight = 0;
    int nameHeight = 0;
    int nameLineSpacing = 0;
    int ageHeight = 0;
    // A text laid out once in the font and shared by every tile that shows it: age groups, ages
    // and counts repeat across a card file, and each laid-out text holds its glyphs.
    QStaticText sharedText(const QString &text, const QFont &font) const;

private:
    // The letters of most names, looked up without hashing; -1 until measured.
    mutable std::array<qreal, 0x500> m_latinAndCyrillic = [] {
        std::array<qreal, 0x500> a{};
        a.fill(-1);
        return a;
    }();
    mutable QHash<char16_t, qreal> m_advances;   // the others
    mutable QHash<QString, QStaticText> m_texts; // keyed by the font's key and the text
};

// The shapes every tile shares, drawn once per size and screen: the tiles then cost a few blits
// and their prepared texts.
class TileArt {
public:
    // One set for every list of the window's thread: a tab made again finds its shapes drawn.
    static TileArt &shared();
    QPixmap card(const QSize &size, bool pressed, qreal dpr);
    QPixmap avatar(const QColor &tone, qreal dpr);
    QPixmap badge(const QColor &color, qreal dpr);
    QPixmap arrow(qreal dpr);
};

// The counter circles of a tile: planned, completed, canceled, only those above zero.
struct TileCounters {
    std::array<CounterBadge, 3> badges{};
    int count = 0;
    int size() const { return count; }
    const CounterBadge &at(int i) const { return badges.at(size_t(i)); }
    const CounterBadge *begin() const { return badges.data(); }
    const CounterBadge *end() const { return badges.data() + count; }
};

// One client's tile of the card file. The list paints tiles instead of making a widget per
// client, so typing into the search only changes which rows are laid out and painted. A tile
// points into the list's delivered clients (it holds no copy) and makes what it paints the first
// time it is laid out for painting: a long card file makes its tiles for next to nothing.
struct ClientTile {
    ClientTile(const db::ClientWithCounts *source, const QDate &today) : source(source), today(today) {}

    const db::ClientWithCounts *source;
    QDate today; // of the age texts

    const db::ClientWithCounts &item() const { return *source; }
    QColor tone() const; // teal for finished therapy, amber otherwise
    TileCounters counters() const;

    struct Texts {
        QString initials; // "👤" for a blank name
        QString group;    // age group, upper case
        QString ageLabel;
    };
    const Texts &texts() const;

    // The name takes a second line only when it is wider than its column, so a height needs no
    // text layout. A name near its column's width is shaped to tell, when `shape` allows it;
    // otherwise its estimate decides until it is shaped (when it is laid out for painting).
    int heightFor(int width, const TileStyle &style, bool shape = true) const;
    // Whether the name's width is known exactly (shaped), or needs no shaping at this width.
    bool heightIsFinal(int width, const TileStyle &style) const;
    // The name broken into at most two lines, the second elided.
    QStringList nameLines(int width, const TileStyle &style) const;
    QRectF counterRect(const QRect &r, int index) const;
    void paint(QPainter &p, const QRect &r, const TileStyle &style, TileArt &art, bool pressed) const;
    // Lays the texts out for a tile width ahead of painting.
    void prepare(int width, const TileStyle &style) const { prepared(width, style); }

private:
    int textWidth(int width) const;
    qreal estimatedAdvance(const TileStyle &style) const;
    // True or false when the estimate is clear or the name was shaped; none otherwise.
    std::optional<bool> knownFit(int column, const TileStyle &style) const;
    bool nameFits(int column, const TileStyle &style) const;
    mutable qreal m_estimate = -1;    // the name on one line, estimated (TileStyle::estimatedNameAdvance)
    mutable qreal m_nameAdvance = -1; // shaped, once a column near the estimate asks
    // The texts laid out once for a column width, the first time the tile is painted there.
    struct Prepared {
        int column = -1;
        QStaticText group;
        QList<QStaticText> name;
        QStaticText age;
        QStaticText initials;
        QList<QStaticText> counts;
    };
    const Prepared &prepared(int width, const TileStyle &style) const;
    mutable std::optional<Prepared> m_prepared;
    mutable std::optional<Texts> m_texts;
};

// A tile of the client, which must outlive it.
ClientTile buildClientTile(const db::ClientWithCounts &item, const QDate &today = {});

// Loads the tiles' faces at their sizes (and their Cyrillic glyphs) ahead of the card file: the
// part's install does it at start-up, so the first paint of the list finds them ready.
void preloadTileFonts();

// The tiles of the delivered clients, of which only the filtered rows are laid out and only the
// exposed ones painted. Tapping a row runs the tap callback with that client.
class ClientTileList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;

    explicit ClientTileList(QWidget *parent = nullptr);

    // The delivered clients, shared with the screen that filters them.
    void setClients(std::shared_ptr<const QList<db::ClientWithCounts>> clients, const QDate &today = {});
    // The delivered clients' indexes to show, in order.
    void setShownRows(std::vector<int> rows);
    int rowCount() const { return int(m_shown.size()); }
    const ClientTile &shownTile(int row) const { return m_tiles.at(size_t(m_shown.at(size_t(row)))); }
    QRect rowRect(int row) const;
    // The shown row under a point of the widget, or -1.
    int rowAt(const QPoint &pos) const;
    void setOnTap(std::function<void(const db::Client &)> onTap) { m_onTap = std::move(onTap); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    // Rows from the top of the list to this far below the first visible one have their final
    // heights before they are painted; further rows may take an estimate until they are prepared.
    int exactHorizon() const;
    // The rows' tops and heights at a width; true when they changed.
    bool placeRows();
    void layRows(int width, std::vector<int> &tops, std::vector<int> &heights) const;
    // Gives rows that come into view their final heights before they are painted.
    void settleRows(const QRect &exposed);
    void setPressed(int row);
    // Prepares the texts of the tiles a slice at a time while the window is idle, so the
    // keystroke that brings them into view finds them ready.
    void prepareAhead();
    void restartPreparing();

    TileStyle m_style;
    TileArt &m_art = TileArt::shared();
    std::shared_ptr<const QList<db::ClientWithCounts>> m_clients;
    std::vector<ClientTile> m_tiles;
    std::vector<int> m_shown;
    std::vector<int> m_tops;                  // of the shown rows, at the widget's width
    std::vector<int> m_heights;               // of the shown rows, as placed
    mutable std::pair<int, int> m_hfw{-1, 0}; // the last width asked and its height
    int m_pressed = -1;
    qsizetype m_prepareNext = 0;
    bool m_prepareAfterPaint = false;
    QTimer m_prepareTimer;
    std::function<void(const db::Client &)> m_onTap;
};

} // namespace tz::clients
