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
#include <functional>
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
    mutable QHash<char16_t, qreal> m_advances;
    mutable QHash<QString, QStaticText> m_texts; // keyed by the font's key and the text
};

// The shapes every tile shares, drawn once per size and screen: the tiles then cost a few blits
// and their prepared texts.
class TileArt {
public:
    QPixmap card(const QSize &size, bool pressed, qreal dpr);
    QPixmap avatar(const QColor &tone, qreal dpr);
    QPixmap badge(const QColor &color, qreal dpr);
    QPixmap arrow(qreal dpr);

private:
    template <class Make>
    QPixmap cached(const QString &key, Make make);
    QHash<QString, QPixmap> m_pixmaps;
};

// One client's tile of the card file. The list paints tiles instead of making a widget per
// client, so typing into the search only changes which rows are laid out and painted.
struct ClientTile {
    db::ClientWithCounts item;
    QColor tone;                  // teal for finished therapy, amber otherwise
    QList<CounterBadge> counters; // planned, completed, canceled; only those above zero
    qreal estimatedAdvance = 0;   // the name on one line, estimated (TileStyle::estimatedNameAdvance)
    QDate today;                  // of the age texts

    // The texts, made the first time the tile is laid out for painting: a long card file makes
    // its tiles without them.
    struct Texts {
        QString initials; // "👤" for a blank name
        QString group;    // age group, upper case
        QString ageLabel;
    };
    const Texts &texts() const;

    // The name takes a second line only when it is wider than its column, so a height needs no
    // text layout.
    int heightFor(int width, const TileStyle &style) const;
    // The name broken into at most two lines, the second elided.
    QStringList nameLines(int width, const TileStyle &style) const;
    QRectF counterRect(const QRect &r, int index) const;
    void paint(QPainter &p, const QRect &r, const TileStyle &style, TileArt &art, bool pressed) const;
    // Lays the texts out for a tile width ahead of painting.
    void prepare(int width, const TileStyle &style) const { prepared(width, style); }

private:
    int textWidth(int width) const;
    bool nameFits(int column, const TileStyle &style) const;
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
    mutable Prepared m_prepared;
    mutable std::optional<Texts> m_texts;
};

ClientTile buildClientTile(const db::ClientWithCounts &item, const TileStyle &style, const QDate &today = {});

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

    void setClients(const QList<db::ClientWithCounts> &clients, const QDate &today = {});
    // The delivered clients' indexes to show, in order.
    void setShownRows(std::vector<int> rows);
    const QList<ClientTile> &tiles() const { return m_tiles; }
    int rowCount() const { return int(m_shown.size()); }
    const ClientTile &shownTile(int row) const { return m_tiles.at(m_shown.at(size_t(row))); }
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
    void placeRows();
    void setPressed(int row);
    // Prepares the texts of a few tiles at a time while the window is idle, so the keystroke
    // that brings them into view finds them ready.
    void prepareAhead();
    void restartPreparing();

    TileStyle m_style;
    TileArt m_art;
    QList<ClientTile> m_tiles;
    std::vector<int> m_shown;
    std::vector<int> m_tops; // of the shown rows, at the widget's width
    int m_pressed = -1;
    qsizetype m_prepareNext = 0;
    QTimer m_prepareTimer;
    std::function<void(const db::Client &)> m_onTap;
};

} // namespace tz::clients
