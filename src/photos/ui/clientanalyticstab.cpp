/*
 * Shows a client's tag statistics as a radar, a bar chart of sessions and a list of dominant
 * objects, fed by a watch that reports each new result. ClientAnalyticsTab rebuilds its content
 * when its state changes, but while the charts are shown it passes new numbers into the widgets
 * already there. SessionBarsChart keeps its layout, a picture of the bars, a picture of each
 * distinct bar and one of the labels, so that most repaints only copy. Layout generations tell
 * which of these pictures are out of date, and bars() has to be called before they are compared.
 */
#include "photos/ui/clientanalyticstab.h"

#include "app/ui/flowlayout.h"
#include "photos/ui/photolayouts.h"
#include "photos/ui/photoservices.h"
#include "photos/ui/photowidgets.h"
#include "photos/ui/radarplot.h"

#include "ai/taglist.h"
#include "app/ui/card.h"
#include "app/ui/icons.h"
#include "app/ui/widgets.h"
#include "core/modules.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tz::photos {

using namespace tz::app;

namespace {

constexpr QColor kCardFill{0x1E, 0x20, 0x24};
constexpr QColor kTooltipFill{0x2C, 0x2E, 0x33};
constexpr int kChartCardHeight = 280;
constexpr int kDominantRowGap = 12;

QColor faint() { return withAlpha(Colors::text, 0.54); }

const SectionHeaderStyle kSectionStyle{Colors::accent, 14, 10, 1.2};

Card *chartCard(QWidget *inner, const QMargins &padding, QWidget *parent) {
    auto *card = new SectionCard(parent, padding, kCardFill, 24);
    card->setFixedHeight(kChartCardHeight);
    card->column()->addWidget(inner);
    // The inner widget is made without a parent; from here the card owns it.
    inner->setParent(card);
    return card;
}

// The eight display categories with their colour dots, in centred rows.
QWidget *buildCategoryLegend(QWidget *parent) {
    auto *legend = new QWidget(parent);
    auto *flow = new FlowLayout(legend, 12, 8, Qt::AlignHCenter);
    for (const QString &category : ai::tagDisplayOrder()) {
        auto *item = new QWidget(legend);
        auto *l = new QHBoxLayout(item);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        // A radius of 4 on an 8 x 8 card makes the dot round. A category without a colour of its
        // own takes the text colour.
        auto *dot = new Card(item, ai::tagCategoryColor(category).value_or(Colors::text), 4);
        dot->setFixedSize(8, 8);
        l->addWidget(dot, 0, Qt::AlignVCenter);
        l->addWidget(makeLabel(category, 9, QFont::Normal, faint(), item));
        flow->addWidget(item);
    }
    return legend;
}

QFont tooltipTitleFont() { return appFont(11, QFont::Bold); }
QFont tooltipLineFont() { return appFont(10); }

} // namespace

TagRadarChart::TagRadarChart(const ai::ClientTagAnalytics &analytics, QWidget *parent)
    : QWidget(parent), m_values(ai::radarValues(analytics)) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    // Without its module the card stays empty; the loader has logged why.
    const auto make = reinterpret_cast<MakeRadarPlot>(moduleFunction(kRadarModule, kMakeRadarPlot));
    if (!make)
        return;
    // Filled by position, so the order must follow the fields of RadarLook. The axis names must
    // also come in the order of the values, since a value is tied to its spoke by index alone.
    const RadarLook look{ai::tagDisplayOrder(),        appFont(9),     faint(),
                         withAlpha(Colors::text, 0.1), Colors::accent, withAlpha(Colors::accent, 0.15)};
    // The plot and its widget have different owners: m_plot holds the plot object, while this
    // widget is the parent of the chart view that the plot made.
    m_plot.reset(make(look, this));
    applyValues();
    l->addWidget(m_plot->widget());
}

TagRadarChart::~TagRadarChart() = default;

void TagRadarChart::setAnalytics(const ai::ClientTagAnalytics &analytics) {
    QList<double> values = ai::radarValues(analytics);
    if (values == m_values)
        return;
    m_values = std::move(values);
    applyValues();
}

void TagRadarChart::applyValues() {
    // Without the module the values are still kept, but there is nothing to draw them on.
    if (!m_plot)
        return;
    const int axes = int(m_values.size());
    QList<QPointF> ring, dots;
    // Starting at 1 avoids a division by zero when all values are 0. Values 4, 2, 0 give a top of
    // 4 and the fractions 1, 0.5, 0.
    double top = 1;
    for (double value : std::as_const(m_values))
        top = std::max(top, value);
    // The radius runs from 0 to the largest value: drawn as fractions of it.
    for (int i = 0; i <= axes; ++i) {
        const double value = m_values.at(i % axes) / top; // back to the first spoke
        // The ring has one point more than there are spokes. The angular axis runs from 0 to axes,
        // so the point at x = axes falls on the first spoke and closes the outline; the dots leave
        // it out so that none is drawn twice.
        ring.append(QPointF(i, value));
        if (i < axes)
            dots.append(QPointF(i, value));
    }
    m_plot->setShape(ring, dots);
}

SessionBarsChart::SessionBarsChart(const ai::ClientTagAnalytics &analytics, QWidget *parent)
    : QWidget(parent), m_analytics(analytics) {
    // Without tracking, moves would arrive only while a button is held, and the tooltip could not
    // follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

namespace {

// Where a bar's picture lies: from its top left corner's whole pixel, a pixel wider and taller.
QRectF barArea(const ai::SessionBarGeometry &bar, qreal dpr) {
    // At a ratio of 1, a bar 14 wide and 30 high at 10.25, 20.5 starts at 10, 20. Its local right
    // edge of 14.25 rounds up to 15 and its bottom of 30.5 to 31, so with the extra pixel the area
    // is 16 x 32. barImage computes its size in the same way; the two must agree, or a partial
    // redraw would clear another area than it paints.
    const QPointF at(std::floor(bar.rect.left()), std::floor(bar.rect.top()));
    const QRectF local = bar.rect.translated(-at);
    return QRectF(at, QSizeF((std::ceil(local.right() * dpr) + 1) / dpr, (std::ceil(local.bottom() * dpr) + 1) / dpr));
}

bool sameBar(const ai::SessionBarGeometry &a, const ai::SessionBarGeometry &b) {
    if (a.rect != b.rect || a.label != b.label || a.segments.size() != b.segments.size())
        return false;
    for (qsizetype i = 0; i < a.segments.size(); ++i)
        if (a.segments.at(i).rect != b.segments.at(i).rect || a.segments.at(i).color != b.segments.at(i).color)
            return false;
    return true;
}

} // namespace

void SessionBarsChart::setAnalytics(const ai::ClientTagAnalytics &analytics) {
    // Tells whether m_plot shows the current layout at the current size. It has to be read before
    // the layout is invalidated below.
    const bool drawn = !m_plot.isNull() && m_plotGeneration == m_layoutGeneration && m_layoutSize == size();
    // A copy, because bars() writes the new layout into the same member.
    const QList<ai::SessionBarGeometry> before = drawn ? m_layout : QList<ai::SessionBarGeometry>();
    m_analytics = analytics;
    // An invalid size makes the next bars() call lay out again and raise the generation.
    m_layoutSize = QSize();
    if (m_hovered >= m_analytics.sessionStats.size())
        m_hovered = -1;
    // The tooltip can change its text, size and place with the data, so a hovered chart is
    // repainted whole.
    if (!drawn || m_hovered >= 0) {
        update();
        return;
    }
    // The same bars but a few: only those are drawn again, and only their places repainted.
    const QList<ai::SessionBarGeometry> &now = bars();
    // The ratio of the existing picture, not of the widget: a part has to match the picture it is
    // drawn into. If the screen's ratio has changed, paintEvent replaces the whole picture anyway.
    const qreal dpr = m_plot.devicePixelRatio();
    QRectF changed;
    // A partial redraw is possible only with the same number of bars, the same labels and the same
    // centres. Both the old and the new place of a changed bar are collected, so a bar that
    // shrinks leaves nothing behind.
    bool same = now.size() == before.size();
    for (qsizetype i = 0; same && i < now.size(); ++i) {
        if (now.at(i).label != before.at(i).label || now.at(i).rect.center().x() != before.at(i).rect.center().x())
            same = false;
        else if (!sameBar(now.at(i), before.at(i)))
            changed = changed.united(barArea(before.at(i), dpr)).united(barArea(now.at(i), dpr));
    }
    if (!same) {
        // The generation has moved on, so paintEvent draws the whole picture again.
        update();
        return;
    }
    m_labelsGeneration = m_layoutGeneration; // the labels are those of the picture
    // bars() raised the generation, but the picture is brought up to date right here; without this
    // line paintEvent would redraw all of it.
    m_plotGeneration = m_layoutGeneration;
    if (changed.isEmpty())
        return;
    drawBars(now, changed, dpr);
    update(changed.toAlignedRect());
}

// Lays out only when the size or the data has changed, and counts each layout. The returned
// reference is to the cached list, which a later call may overwrite.
const QList<ai::SessionBarGeometry> &SessionBarsChart::bars() const {
    if (m_layoutSize != size() || !m_layoutSize.isValid()) {
        m_layout = ai::sessionBarLayout(m_analytics, plotRect());
        m_layoutSize = size();
        ++m_layoutGeneration;
    }
    return m_layout;
}

namespace {

// A picture's key: the values it is drawn from, as they are in memory.
template <class T> void appendKey(QByteArray &key, T value) {
    // Copies the raw bytes, so T must be a plain value without padding or pointers, such as a
    // double, an int or a colour number. The keys are compared only within the running program.
    key.append(reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace

QRectF SessionBarsChart::plotRect() const {
    // Room under the bars for their labels.
    const double labelHeight = ai::AnalyticsChart::kLabelGap + QFontMetricsF(appFont(9)).height();
    // A widget lower than its labels gets a plot of height 0 instead of a negative one.
    return QRectF(0, 0, width(), std::max(0.0, height() - labelHeight));
}

void SessionBarsChart::setHoveredBar(int index) {
    // Moves within one bar end here, so they cause no repaint.
    if (index == m_hovered)
        return;
    m_hovered = index;
    update();
}

QString SessionBarsChart::tooltipTitle() const {
    // A bar's index is also the index of its session, which is why the same number is checked
    // against both lists in this class.
    if (m_hovered < 0 || m_hovered >= m_analytics.sessionStats.size())
        return {};
    return ai::sessionTooltipTitle(m_analytics.sessionStats.at(m_hovered));
}

QString SessionBarsChart::tooltipText() const {
    if (m_hovered < 0 || m_hovered >= m_analytics.sessionStats.size())
        return {};
    return ai::sessionTooltipLines(m_analytics.sessionStats.at(m_hovered)).join(QLatin1Char('\n')).trimmed();
}

QSizeF SessionBarsChart::tooltipSize() const {
    const double maxText = ai::AnalyticsChart::kTooltipMaxWidth - 32;
    const QFontMetricsF titleFm(tooltipTitleFont());
    const QFontMetricsF lineFm(tooltipLineFont());
    double width = titleFm.horizontalAdvance(tooltipTitle());
    double height = titleFm.height();
    const QString text = tooltipText();
    if (!text.isEmpty()) {
        // The rectangle only sets the width at which lines wrap; the size needed is taken from
        // what comes back.
        const QRectF lines = lineFm.boundingRect(QRectF(0, 0, maxText, 1000), Qt::TextWordWrap | Qt::AlignHCenter, text);
        width = std::max(width, lines.width());
        height += lines.height();
    }
    // The 32 and 16 are the paddings of 16 at each side and 8 above and below that paintEvent
    // takes off again. A text 100 wide gives a box 132 wide; a longer title is held to the largest
    // width.
    return {std::min(width, maxText) + 32, height + 16};
}

QRectF SessionBarsChart::tooltipRect() const {
    const QList<ai::SessionBarGeometry> &all = bars();
    if (m_hovered < 0 || m_hovered >= all.size())
        return {};
    return ai::sessionTooltipRect(all.at(m_hovered).rect, tooltipSize(), QRectF(rect()));
}

void SessionBarsChart::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Called before the comparison below, as it may raise the generation.
    const QList<ai::SessionBarGeometry> &all = bars();
    const qreal dpr = devicePixelRatioF();
    // The picture is drawn again when there is none, when the layout is newer, or when the
    // screen's ratio or the widget's size differs. Hovering changes none of these, so it only
    // copies the picture.
    if (m_plot.isNull() || m_plotGeneration != m_layoutGeneration || m_plot.devicePixelRatio() != dpr ||
        m_plot.size() != size() * dpr) {
        // The same expression as in the test above, so that both round alike and the picture is
        // not made anew at every paint.
        m_plot = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        m_plot.setDevicePixelRatio(dpr);
        drawBars(all, QRectF(), dpr);
        m_plotGeneration = m_layoutGeneration;
    }
    p.drawImage(QPointF(0, 0), m_plot);
    const QImage &labels = labelsImage(all, dpr);
    p.drawImage(QPointF(0, plotRect().bottom() + ai::AnalyticsChart::kLabelGap), labels);
    if (m_hovered < 0 || m_hovered >= all.size())
        return;
    // The tooltip goes straight onto the widget and never into m_plot, so it disappears with the
    // next repaint.
    const QRectF tip = tooltipRect();
    p.setPen(Qt::NoPen);
    p.setBrush(kTooltipFill);
    p.drawRoundedRect(tip, 8, 8);
    const QRectF inner = tip.adjusted(16, 8, -16, -8);
    p.setFont(tooltipTitleFont());
    p.setPen(Colors::text);
    const double titleHeight = QFontMetricsF(tooltipTitleFont()).height();
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleHeight), Qt::AlignCenter, tooltipTitle());
    p.setFont(tooltipLineFont());
    p.setPen(Colors::accent);
    p.drawText(QRectF(inner.left(), inner.top() + titleHeight, inner.width(), inner.height() - titleHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, tooltipText());
}

// Draws into m_plot, which must already have its size and ratio. A null area means the whole
// picture; otherwise only that area is emptied and filled again.
void SessionBarsChart::drawBars(const QList<ai::SessionBarGeometry> &all, const QRectF &area, qreal dpr) {
    QPainter p(&m_plot);
    if (area.isNull()) {
        m_plot.fill(Qt::transparent);
    } else {
        // The clip keeps neighbours that reach into the area from being painted a second time
        // outside it, where their soft edges would grow darker.
        p.setClipRect(area);
        // Painting transparent colour in the normal mode would change nothing; Clear really
        // empties the pixels.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(area, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // A long history has hundreds of bars; each comes from the picture of an earlier drawing
    // when it shows the same, so a whole drawing after a resize mostly copies. A whole drawing
    // keeps the pictures it used, a part adds its own.
    QHash<QByteArray, QImage> used;
    QHash<QByteArray, QImage> &keep = area.isNull() ? used : m_barImages;
    QByteArray key;
    for (const ai::SessionBarGeometry &bar : all) {
        // A session without height has no bar, though its label is still drawn.
        if (bar.rect.height() <= 0)
            continue;
        const QRectF place = barArea(bar, dpr);
        if (!area.isNull() && !place.intersects(area))
            continue;
        const QPointF at = place.topLeft();
        // The ratio too: on a screen of another scale the pictures are drawn anew.
        key.clear();
        appendKey(key, dpr);
        // The offset within the pixel belongs to the key because it changes the smoothed edges.
        // Bars at 10.25 and 50.25 both give 0.25 and can share a picture.
        appendKey(key, bar.rect.left() - at.x());
        appendKey(key, bar.rect.top() - at.y());
        appendKey(key, bar.rect.height());
        // Segments are measured from the top of their bar, so equal bars at different places give
        // equal keys.
        for (const ai::BarSegmentGeometry &segment : bar.segments) {
            appendKey(key, segment.rect.top() - bar.rect.top());
            appendKey(key, segment.rect.height());
            appendKey(key, segment.color.rgba());
        }
        auto image = keep.constFind(key);
        if (image == keep.cend()) {
            const auto known = m_barImages.constFind(key);
            // In a whole drawing this carries a picture over from the last set, or makes it if it
            // is new. In a partial one keep is that set itself, so the second search finds nothing
            // either and the picture is made.
            image = keep.insert(key, known != m_barImages.cend() ? *known : barImage(bar, at, dpr));
        }
        p.drawImage(at, *image);
    }
    // A whole drawing replaces the set, which drops the pictures it did not use. Partial drawings
    // only add, so they need a limit: with 100 bars the set is emptied once it holds more than
    // 216.
    if (area.isNull())
        m_barImages = std::move(used);
    else if (m_barImages.size() > 2 * all.size() + 16)
        m_barImages.clear(); // shapes of long ago; the next whole drawing makes what it needs
}

// The point must be the corner that barArea gives, as the picture is drawn back at that place and
// sized to that area.
QImage SessionBarsChart::barImage(const ai::SessionBarGeometry &bar, const QPointF &at, qreal dpr) const {
    const QRectF local = bar.rect.translated(-at);
    QImage image(QSize(int(std::ceil(local.right() * dpr)) + 1, int(std::ceil(local.bottom() * dpr)) + 1),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(local, ai::AnalyticsChart::kBarRadius, ai::AnalyticsChart::kBarRadius);
    // The clip rounds the bar as a whole, so the segments can be plain rectangles and the joints
    // between them stay straight.
    p.setClipPath(shape);
    for (const ai::BarSegmentGeometry &segment : bar.segments)
        p.fillRect(segment.rect.translated(-at), segment.color);
    return image;
}

const QImage &SessionBarsChart::labelsImage(const QList<ai::SessionBarGeometry> &all, qreal dpr) {
    // The quick test: same layout, same ratio, nothing to compare.
    if (m_labelsGeneration == m_layoutGeneration && m_labels.devicePixelRatio() == dpr && !m_labels.isNull())
        return m_labels;
    // Set before the keys are compared, so the next call takes the short way even when the old
    // picture is kept.
    m_labelsGeneration = m_layoutGeneration;
    const QFont labelFont = appFont(9);
    const double lineHeight = QFontMetricsF(labelFont).height();
    QByteArray key;
    appendKey(key, width());
    appendKey(key, dpr);
    for (const ai::SessionBarGeometry &bar : all) {
        key += bar.label.toUtf8();
        appendKey(key, bar.rect.center().x());
    }
    // A new layout often changes only the heights. If the texts, centres, width and ratio are the
    // same, the picture still fits.
    if (key == m_labelsKey)
        return m_labels;
    m_labelsKey = key;
    m_labels = QImage(QSize(int(std::ceil(width() * dpr)), int(std::ceil(lineHeight * dpr)) + 1),
                      QImage::Format_ARGB32_Premultiplied);
    m_labels.setDevicePixelRatio(dpr);
    m_labels.fill(Qt::transparent);
    QPainter p(&m_labels);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(labelFont);
    p.setPen(faint());
    // Each label is centred in a box 80 wide around its bar: a centre at 50 gives 10 to 90.
    for (const ai::SessionBarGeometry &bar : all)
        p.drawText(QRectF(bar.rect.center().x() - 40, 0, 80, lineHeight), Qt::AlignHCenter | Qt::AlignTop, bar.label);
    return m_labels;
}

void SessionBarsChart::mouseMoveEvent(QMouseEvent *e) { setHoveredBar(ai::sessionBarAt(bars(), e->position())); }

void SessionBarsChart::mousePressEvent(QMouseEvent *e) { setHoveredBar(ai::sessionBarAt(bars(), e->position())); }

void SessionBarsChart::leaveEvent(QEvent *) { setHoveredBar(-1); }

DominantObjectRow::DominantObjectRow(const QString &name, qint64 count, qint64 firstCount, QWidget *parent)
    : QWidget(parent), m_name(name), m_count(count), m_fraction(ai::dominantBarFraction(count, firstCount)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // The painted name may be cut short, so the tooltip gives it in full.
    setToolTip(name);
}

void DominantObjectRow::setRow(const QString &name, qint64 count, qint64 firstCount) {
    const double fraction = ai::dominantBarFraction(count, firstCount);
    // The fraction is compared too, because it depends on the first row's count and can change
    // while this row's own count does not.
    if (name == m_name && count == m_count && fraction == m_fraction)
        return;
    m_name = name;
    m_count = count;
    m_fraction = fraction;
    setToolTip(name);
    update();
}

void DominantObjectRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont nameFont = appFont(13, QFont::Medium);
    const QFont countFont = appFont(11);
    const QString count = QString::number(m_count);
    const double lineHeight = QFontMetricsF(nameFont).height();
    const double countWidth = QFontMetricsF(countFont).horizontalAdvance(count);
    p.setFont(countFont);
    p.setPen(faint());
    p.drawText(QRectF(width() - countWidth - 1, 0, countWidth + 1, lineHeight), Qt::AlignRight | Qt::AlignVCenter, count);
    p.setFont(nameFont);
    p.setPen(Colors::text);
    // The count is measured first and the name gets the rest, less a gap of 12: a row 300 wide
    // with a count 20 wide leaves 268 for the name.
    const int nameWidth = int(width() - countWidth - 12);
    p.drawText(QRectF(0, 0, nameWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont).elidedText(m_name, Qt::ElideRight, nameWidth));
    const QRectF track(0, lineHeight + 6, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Colors::text, 0.08));
    p.drawRoundedRect(track, 2, 2);
    if (m_fraction > 0) {
        p.setBrush(Colors::accent);
        // The filled part is a share of the track: at a fraction of 0.5 a track 300 wide is filled
        // for 150.
        p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * m_fraction, track.height())), 2, 2);
    }
}

ClientAnalyticsTab::ClientAnalyticsTab(PhotoViewServices services, const db::Client &client, QWidget *parent)
    : ClientAnalyticsTab(std::move(services), client.id, parent) {}

ClientAnalyticsTab::ClientAnalyticsTab(PhotoViewServices services, qint64 clientId, QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_clientId(clientId) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    // The first function makes the watch from its own copies of the services and the client id;
    // the other two bring results and errors to this tab. An error replaces the charts but leaves
    // m_analytics in place.
    m_hookup = keepWatching<ai::ClientTagAnalytics>(
        m_services, this,
        [photos = m_services.photos, clientId](QObject *parent) {
            auto repo = sessionRepository(photos);
            return ai::watchClientTagAnalytics(repo, clientId, parent);
        },
        [this](const ai::ClientTagAnalytics &analytics) { showAnalytics(analytics); },
        [this](const QString &text) {
            m_state = State::Failed;
            m_error = text;
            rebuild();
        });
}

void ClientAnalyticsTab::restart() {
    m_error.clear();
    // With an earlier result at hand no spinner is shown; what is on the page stays until the
    // watch answers.
    if (!m_analytics) {
        m_state = State::Loading;
        rebuild();
    }
    m_hookup->restart();
}

void ClientAnalyticsTab::showAnalytics(const ai::ClientTagAnalytics &analytics) {
    // After an error the state differs, so even unchanged sums go on to rebuild() and replace the
    // message.
    const State state = analytics.isEmpty() ? State::Empty : State::Shown;
    // A change that leaves the sums as they were (a comment, a turn) costs nothing.
    if (state == m_state && m_analytics == analytics)
        return;
    // Worked out before m_state is overwritten. Updating in place needs the charts to be there
    // already, and they exist only in the Shown state.
    const bool inPlace = state == State::Shown && m_state == State::Shown && m_radar;
    m_analytics = analytics;
    m_state = state;
    if (!inPlace) {
        rebuild();
        return;
    }
    m_radar->setAnalytics(analytics);
    m_bars->setAnalytics(analytics);
    fillDominantRows(analytics);
    // Sent after an update in place as well as from rebuild(), so a listener hears of both.
    emit rebuilt();
}

// Sets m_radar, m_bars, m_rows and m_charts, which point into the page and stay valid until
// rebuild() replaces it.
QScrollArea *ClientAnalyticsTab::buildCharts(const ai::ClientTagAnalytics &a, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget;
    // A row of dominant objects more or less changes the page's height: only what the layout
    // moves is repainted, not the whole page.
    column->setAttribute(Qt::WA_StaticContents);
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(24, 24, 24, 24);
    l->setSpacing(0);

    l->addWidget(sectionHeader(Icon::Radar, QStringLiteral("БАЛАНС СФЕР ПСИХИКИ"), kSectionStyle, column));
    l->addSpacing(16);
    m_radar = new TagRadarChart(a);
    l->addWidget(chartCard(m_radar, QMargins(16, 16, 16, 16), column));
    l->addSpacing(32);

    l->addWidget(sectionHeader(Icon::BarChart, QStringLiteral("ДИНАМИКА ИНТЕРЕСОВ"), kSectionStyle, column));
    l->addSpacing(16);
    m_bars = new SessionBarsChart(a);
    l->addWidget(chartCard(m_bars, QMargins(10, 20, 10, 10), column));
    l->addSpacing(12);
    l->addWidget(buildCategoryLegend(column));
    l->addSpacing(32);

    l->addWidget(sectionHeader(Icon::Mosaic, QStringLiteral("ДОМИНИРУЮЩИЕ ОБЪЕКТЫ"), kSectionStyle, column));
    l->addSpacing(16);
    m_rows = new QWidget(column);
    auto *rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    fillDominantRows(a);
    l->addWidget(m_rows);
    l->addSpacing(40);
    l->addStretch(1);
    scroll->setWidget(column);
    // Set only after the rows were filled: while it is null, fillDominantRows does not try to fit
    // a page that is still being built.
    m_charts = scroll;
    return scroll;
}

void ClientAnalyticsTab::fillDominantRows(const ai::ClientTagAnalytics &a) {
    // All bars are measured against the first object's count, so a change there can alter each
    // row.
    const qint64 first = a.topObjects.isEmpty() ? 0 : a.topObjects.first().second;
    // The rows there are take the new values in place; only the difference is added or removed,
    // so the rows above a change are not laid out or painted again. Each row is followed by its
    // spacing in the layout.
    auto *column = static_cast<QVBoxLayout *>(m_rows->layout());
    // A row and its spacing make two layout items: 3 rows are 6 items, and row i is item 2 * i.
    const int rowsBefore = column->count() / 2;
    const qsizetype wanted = a.topObjects.size();
    while (column->count() / 2 > wanted) {
        // Taken from the end, so the rows before keep their places. takeAt hands the item over,
        // and deleting an item does not delete its widget, so the row is deleted by itself below.
        delete column->takeAt(column->count() - 1); // the spacing
        QLayoutItem *item = column->takeAt(column->count() - 1);
        delete item->widget();
        delete item;
    }
    QList<QWidget *> added;
    for (qsizetype i = 0; i < wanted; ++i) {
        const auto &[name, count] = a.topObjects.at(i);
        if (i < column->count() / 2) {
            static_cast<DominantObjectRow *>(column->itemAt(int(2 * i))->widget())->setRow(name, count, first);
            continue;
        }
        auto *row = new DominantObjectRow(name, count, first, m_rows);
        column->addWidget(row);
        column->addSpacing(kDominantRowGap);
        added << row;
    }
    // The rows' height is known without them being shown (a row is shown only after the layout
    // request that measures it).
    m_rows->setFixedHeight(int(wanted) * (DominantObjectRow::kHeight + kDominantRowGap));
    if (m_charts && wanted != rowsBefore)
        fitChartsPage();
    // Shown last, once the height and the page are settled, so that new rows appear in their final
    // places.
    for (QWidget *row : std::as_const(added))
        row->show();
}

void ClientAnalyticsTab::fitChartsPage() {
    // The page takes its new height at once, so its layout runs once, there. Left to the posted
    // layout requests, each level would first lay its children out in its old height
    // (squeezing, so moving and repainting, everything above the rows) before the scroll area
    // resized it.
    QEvent request(QEvent::LayoutRequest);
    // sendEvent delivers before it returns, which is why the event can live on the stack. The
    // scroll area resizes the page first, and only then is the page's own layout run.
    QCoreApplication::sendEvent(m_charts, &request);
    m_charts->widget()->layout()->activate();
}

void ClientAnalyticsTab::rebuild() {
    // A new result keeps the reader where they were.
    int scrolled = 0;
    // There is no body at the first call. The position has to be read before replaceContent puts a
    // new body in place of the old one.
    if (m_body) {
        if (const auto *old = m_body->findChild<QScrollArea *>())
            scrolled = old->verticalScrollBar()->value();
    }
    QVBoxLayout *l = replaceContent(m_body, this, m_layout);
    // These pointed into the replaced content. Null tells showAnalytics and fillDominantRows that
    // there are no charts to update.
    m_radar = nullptr;
    m_bars = nullptr;
    m_rows = nullptr;
    m_charts = nullptr;
    switch (m_state) {
    case State::Loading:
        l->addWidget(new Spinner(32, Colors::accent, 3, m_body), 0, Qt::AlignCenter);
        break;
    case State::Empty: {
        l->addStretch(1);
        auto *icon = new QLabel(m_body);
        icon->setPixmap(iconPixmap(Icon::Analytics, withAlpha(Colors::text, 0.24), 64, devicePixelRatioF()));
        l->addWidget(icon, 0, Qt::AlignHCenter);
        l->addSpacing(12);
        auto *title =
            makeLabel(QStringLiteral("Недостаточно данных"), TextStyle::large, withAlpha(Colors::text, 0.54), m_body);
        title->setObjectName(QStringLiteral("analyticsEmpty"));
        l->addWidget(title, 0, Qt::AlignHCenter);
        l->addSpacing(8);
        l->addWidget(makeLabel(QStringLiteral("Добавьте фото с ИИ-тегами."), TextStyle::footnote,
                               withAlpha(Colors::text, 0.38), m_body),
                     0, Qt::AlignHCenter);
        l->addStretch(1);
        break;
    }
    case State::Failed: {
        l->addStretch(1);
        l->addWidget(placeholderText(QStringLiteral("Не удалось загрузить аналитику: ") + m_error, 14,
                                     QStringLiteral("analyticsError"), m_body));
        l->addSpacing(12);
        auto *retry = textButton(QStringLiteral("Повторить"), Colors::accent, m_body);
        connect(retry, &QPushButton::clicked, this, &ClientAnalyticsTab::restart);
        l->addWidget(retry, 0, Qt::AlignHCenter);
        l->addStretch(1);
        break;
    }
    case State::Shown: {
        QScrollArea *charts = buildCharts(*m_analytics, m_body);
        l->addWidget(charts);
        // The new scroll bar has no range until the page is laid out, and a value set now would be
        // cut to 0, so the position is restored when the range arrives.
        if (scrolled > 0) {
            QScrollBar *bar = charts->verticalScrollBar();
            // Shared so that the lambda can reach its own connection, which exists only after
            // connect has returned.
            auto restore = std::make_shared<QMetaObject::Connection>();
            *restore = connect(bar, &QScrollBar::rangeChanged, bar, [bar, scrolled, restore](int, int max) {
                // The range may grow in steps. With a position of 500, a maximum of 300 scrolls to
                // 300 and keeps listening; a later maximum of 800 scrolls to 500 and ends the
                // connection.
                bar->setValue(std::min(scrolled, max));
                if (max >= scrolled)
                    QObject::disconnect(*restore);
            });
        }
        break;
    }
    }
    emit rebuilt();
}

} // namespace tz::photos
