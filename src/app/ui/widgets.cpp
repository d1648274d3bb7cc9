/*
 * Builds the screens' common labels, buttons and small hand-painted controls from the theme's
 * fonts and colours. The factory functions give a widget its own font and style sheet; BusyButton
 * reuses the filled button's sheet and lays a Spinner over it. ElidedLabel keeps the full text and
 * cuts it anew through elidedLines when its text, size or font changes. ToggleSwitch turns both
 * clicks and calls from code into one knob position, which painting reads. revealField has to
 * finish pending layout work before it scrolls.
 */
#include "app/ui/widgets.h"

#include "app/ui/card.h"
#include "app/ui/navigator.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tz::app {

// The colour goes into the label's own style sheet because the application's sheet paints labels
// white and would win over a palette colour. Any sheet the label had is replaced.
void styleLabel(QLabel *label, int pixelSize, QFont::Weight weight, const QColor &color) {
    label->setFont(appFont(pixelSize, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
}

QLabel *makeLabel(const QString &text, int pixelSize, QFont::Weight weight, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    styleLabel(label, pixelSize, weight, color);
    return label;
}

QLabel *makeLabel(const QString &text, TextLook look, const QColor &color, QWidget *parent) {
    return makeLabel(text, look.pixelSize, look.weight, color, parent);
}

QLabel *caption(const QString &text, QWidget *parent, const CaptionLook &look) {
    QLabel *label = makeLabel(text, look.pixelSize, look.weight, look.color, parent);
    if (look.letterSpacing != 0) {
        // Starts from the font makeLabel has set, so size and weight survive; setting the spacing
        // earlier would be undone by that setFont.
        QFont f = label->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, look.letterSpacing);
        label->setFont(f);
    }
    return label;
}

// The text colour follows the fill: the accent's luminance is about 0.83, over readableOn's limit
// of 0.45, so it gets black text. The arg calls fill the lowest numbers still open, first %1 and
// %2, then the radius as %3, then %4 to %8, so their order must match the sheet.
static QString filledStyle(const QColor &bg, int radius) {
    const QColor fg = readableOn(bg);
    // The focus ring takes the room of a transparent border, so the label keeps its padding.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid transparent;"
                          " border-radius: %3px; padding: 10px 20px; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:pressed { background: %5; }"
                          "QPushButton:disabled { background: %6; color: %7; }"
                          "QPushButton:focus { border: 2px solid %8; }")
        .arg(cssColor(bg), cssColor(fg))
        .arg(radius)
        .arg(cssColor(bg.lighter(108)), cssColor(bg.darker(110)), cssColor(withAlpha(bg, 0.45)),
             cssColor(withAlpha(fg, 0.6)), cssColor(withAlpha(Colors::text, 0.6)));
}

QPushButton *filledButton(const QString &text, const QColor &background, QWidget *parent, int radius) {
    auto *b = new QPushButton(text, parent);
    b->setFont(appFont(14, QFont::Bold));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(filledStyle(background, radius));
    return b;
}

// The radius is not remembered from filledButton; a button made with another one must pass it
// again or it falls back to the default.
void setFilledButtonColor(QPushButton *button, const QColor &background, int radius) {
    button->setStyleSheet(filledStyle(background, radius));
}

QPushButton *textButton(const QString &text, const QColor &color, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setFont(appFont(14, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    // There is no border to serve as a focus ring, so keyboard focus shows the same tint as
    // hovering.
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                    " border-radius: 10px; padding: 10px 14px; }"
                                    "QPushButton:hover { background: %2; }"
                                    "QPushButton:disabled { color: %3; }"
                                    "QPushButton:focus { background: %2; }")
                         .arg(cssColor(color), cssColor(withAlpha(color, 0.1)), cssColor(withAlpha(color, 0.38))));
    return b;
}

QToolButton *iconButton(Icon icon, const QColor &color, int iconSize, const QString &toolTip, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setIcon(makeIcon(icon, color));
    b->setIconSize(QSize(iconSize, iconSize));
    b->setToolTip(toolTip);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    // The radius is half the icon plus the 6 px padding, which makes the tint round: an icon of 22
    // gives 17, half of 22 + 2 * 6 = 34.
    b->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: %1px;"
                                    " padding: 6px; }"
                                    "QToolButton:hover, QToolButton:focus { background: %2; }")
                         .arg(iconSize / 2 + 6)
                         .arg(cssColor(withAlpha(Colors::text, 0.08))));
    return b;
}

// Lines are laid out one by one until the last permitted one, which takes the whole rest of the
// text and is elided. With maxLines 2 the first line is added as wrapped and the second starts
// where it ended; with maxLines 1 the very first line is the elided one. A width or line count of
// zero or less gives an empty list.
QStringList elidedLines(const QString &text, const QFont &font, int width, int maxLines) {
    QStringList lines;
    if (width <= 0 || maxLines <= 0)
        return lines;
    QString flat = text;
    // Typed line breaks become spaces, so only wrapping decides how many lines there are.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where the line ends, so it must be set before textLength is read or
        // the next line is created.
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << QFontMetrics(font).elidedText(flat.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent), m_full(text), m_maxLines(maxLines) {
    // Names and notes are shown as typed, never read as markup.
    setTextFormat(Qt::PlainText);
    // The width comes from the surrounding layout alone. If the text's own width counted, each cut
    // would change the size hint and with it the width to cut for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

void ElidedLabel::setFullText(const QString &text) {
    m_full = text;
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    // A small fixed minimum width lets a row shrink the label far below its text.
    return {20, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *e) {
    QLabel::resizeEvent(e);
    elide();
}

void ElidedLabel::changeEvent(QEvent *e) {
    QLabel::changeEvent(e);
    // The cut depends on the font's metrics. setText in elide raises no font change, so this does
    // not call itself again.
    if (e->type() == QEvent::FontChange)
        elide();
}

// Cuts from m_full and not from the shown text, so words come back when the label grows wider.
void ElidedLabel::elide() {
    const int width = contentsRect().width();
    // Before the first layout the label has no width yet: show the text as it is.
    setText(width > 0 ? elidedLines(m_full, font(), width, m_maxLines).join(QLatin1Char('\n')) : m_full);
}

LayoutButton::LayoutButton(QWidget *parent) : QPushButton(parent) {
    // A push button's usual policy fixes its height to the hint, which would leave no room for
    // texts that wrap to more lines.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// QPushButton measures only its own text and icon, so this and the next three methods ask the
// layout instead. Until a layout is set, the sizes are the plain button's.
QSize LayoutButton::sizeHint() const { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }

QSize LayoutButton::minimumSizeHint() const {
    return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
}

bool LayoutButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }

int LayoutButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
}

// Empties the layout but keeps it, ready to be filled again. Nested layouts are emptied first, as
// deleting a layout does not delete the widgets in it.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop; without hiding, the old widget would stay visible
            // beside its replacement until then.
            w->hide();
            w->deleteLater();
        } else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // takeAt hands the item over to the caller. For a nested layout the item is that layout
        // itself, so this also frees it.
        delete item;
    }
}

QVBoxLayout *addSlot(QVBoxLayout *into) {
    auto *l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    into->addLayout(l);
    return l;
}

// A widget holds one graphics effect at a time: setting this one on it deletes the effect it had
// before.
QGraphicsEffect *makeGlow(const QColor &color, QObject *parent) {
    auto *glow = new QGraphicsDropShadowEffect(parent);
    glow->setColor(withAlpha(color, 0.4));
    glow->setBlurRadius(14);
    glow->setOffset(0, 2);
    return glow;
}

QWidget *makeSheetHandle(QWidget *parent) {
    auto *handle = new Card(parent, withAlpha(Colors::text, 0.24), 2);
    handle->setFixedSize(40, 4);
    return handle;
}

// ---- Spinner

Spinner::Spinner(int diameter, const QColor &color, int stroke, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(color), m_stroke(stroke), m_timer(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A step of 8 degrees every 16 ms makes 45 steps, or about 0.72 s, for a full turn.
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &c) {
    m_color = c;
    update();
}

bool Spinner::isSpinning() const { return m_timer->isActive(); }

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The pen is centred on its path, so half the stroke must fit inside the widget: a stroke of 3
    // gives an inset of 2.
    const qreal inset = m_stroke / 2.0 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the negated start makes the
    // ring turn clockwise. The span of 270 degrees leaves a quarter open.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

// Visibility alone drives the timer, so a hidden spinner causes no repaints and isSpinning tells
// whether it is shown.
void Spinner::showEvent(QShowEvent *) { m_timer->start(); }

void Spinner::hideEvent(QHideEvent *) { m_timer->stop(); }

// ---- BusyButton

BusyButton::BusyButton(const QString &text, const QColor &background, QWidget *parent)
    : QPushButton(text, parent), m_text(text) {
    setFont(appFont(14, QFont::Bold));
    setCursor(Qt::PointingHandCursor);
    setFilledButtonColor(this, background);
    // A child outside any layout, in the colour of the button's text; setBusy places it.
    m_spinner = new Spinner(16, readableOn(background), 2, this);
    m_spinner->hide();
}

void BusyButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        // Keep the width the label needed so the row does not jump.
        setMinimumWidth(width());
        // Comes after the minimum width is taken, as an empty text shrinks the size hint.
        setText(QString());
        // Centred anew on each call, since the button may have been resized: in a width of 120 the
        // ring of 16 starts at 52.
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
        // Brings back the label given to the constructor, the only one m_text ever holds.
        setText(m_text);
        setMinimumWidth(0);
    }
    // Disabling blocks a second click while the work runs. Leaving the busy state enables the
    // button, whatever its state was before.
    setEnabled(!busy);
}

// ---- FittingScrollArea

FittingScrollArea::FittingScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which switches the content's background filling on.
    content->setAutoFillBackground(false);
}

// QScrollArea caps its own hint at a size based on the font, so the content's full size is
// returned here. The bar's width is added so that the content keeps its width when the bar
// appears.
QSize FittingScrollArea::sizeHint() const {
    const QSize inner = widget() ? widget()->sizeHint() : QSize();
    return {inner.width() + verticalScrollBar()->sizeHint().width(), inner.height()};
}

// Content 50 high may not be squeezed at all, while content 600 high may shrink to 80 and scroll.
QSize FittingScrollArea::minimumSizeHint() const { return {0, std::min(80, sizeHint().height())}; }

// Content with wrapped text is measured at the given width, as its plain size hint may assume
// another. The width is passed on whole, since no bar takes room when everything fits.
int FittingScrollArea::heightForWidth(int width) const {
    QWidget *w = widget();
    if (!w)
        return 0;
    return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
}

void revealField(QWidget *field) {
    // The message was shown a moment ago: lay out from the field outwards first, so that the
    // field and every scrolled content are measured with it. A scroll area sizes its content on
    // a posted layout request; without it the content keeps its old height and the message
    // would stay below the fold.
    for (QWidget *w = field; w; w = w->parentWidget()) {
        if (QLayout *l = w->layout())
            l->activate();
        // Stops at the field's own window; a dialog's parent widgets belong to another window,
        // whose layout does not matter here.
        if (w->isWindow())
            break;
    }
    // The null receiver delivers the waiting layout requests of all widgets, so other screens may
    // be laid out here too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The focus goes first: a scroll area scrolls a focused child in only to its edge.
    field->setFocus(Qt::OtherFocusReason);
    // Goes from the innermost area outwards, so each outer one sees the field where the inner one
    // has just scrolled it.
    for (QWidget *w = field->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QScrollArea *>(w);
        // Skips an area that holds the field outside its scrolled content, as scrolling could not
        // move it.
        if (area && area->widget() && area->widget()->isAncestorOf(field))
            area->ensureWidgetVisible(field, 0, kRevealMargin);
    }
}

// ---- ToggleSwitch

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent), m_animation(new QVariantAnimation(this)) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(120);
    // Each animation step only moves the knob; the checked state has already changed by then.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toDouble();
        update();
    });
}

void ToggleSwitch::setAccent(const QColor &c) {
    m_accent = c;
    update();
}

// The animation is stopped first, or its next step would overwrite the position set here.
void ToggleSwitch::checkStateSet() {
    // A programmatic setChecked jumps; a click animates (nextCheckState).
    m_animation->stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState() {
    // The base class flips the state, so isChecked below already gives the new one.
    QAbstractButton::nextCheckState();
    animateTo(isChecked());
}

void ToggleSwitch::animateTo(bool on) {
    m_animation->stop();
    // Read at each click, so a changed scale counts at once: 0.5 gives 60 ms, and 0 takes the jump
    // below.
    const int ms = Motion::scaled(120);
    if (ms <= 0) {
        m_position = on ? 1 : 0;
        update();
        return;
    }
    m_animation->setDuration(ms);
    // Starts from where the knob stands, so a click in mid-slide turns it round without a leap,
    // for example from 0.3 back to 0. Both ends are doubles, as values of different types are not
    // interpolated.
    m_animation->setStartValue(m_position);
    m_animation->setEndValue(on ? 1.0 : 0.0);
    m_animation->start();
}

// ---- ThemedCheckBox

ThemedCheckBox::ThemedCheckBox(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ThemedCheckBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the hinted 24 x 24 the box is 18 x 18, and the 3 px around it hold the focus ring.
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal alpha = isEnabled() ? 1.0 : 0.38;
    if (hasFocus()) {
        p.setPen(QPen(withAlpha(Colors::text, 0.6), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Colors::accent, alpha));
        p.drawRoundedRect(box, 4, 4);
        QPen tick(withAlpha(readableOn(Colors::accent), alpha), 2.2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        // The tick's points are shares of the box, so it scales along: at 18 they lie near (4,
        // 9.4), (7.6, 13) and (14, 5.4) from its corner.
        const qreal s = box.width();
        p.drawPolyline(QPolygonF{box.topLeft() + QPointF(0.22 * s, 0.52 * s),
                                 box.topLeft() + QPointF(0.42 * s, 0.72 * s),
                                 box.topLeft() + QPointF(0.78 * s, 0.3 * s)});
    } else {
        p.setPen(QPen(withAlpha(Colors::text, 0.6 * alpha), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 px pen reaches 1 px beyond its path; the extra inset makes the outline end where
        // the filled box does.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
    }
}

// ---- ToggleSwitch

void ToggleSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const QColor off = withAlpha(Colors::text, 0.18);
    // Track and knob change colour together at the halfway point of the slide.
    QColor fill = m_position >= 0.5 ? m_accent : off;
    if (!isEnabled())
        fill = withAlpha(fill, 0.38);
    p.setPen(hasFocus() ? QPen(withAlpha(Colors::text, 0.6), 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const qreal d = track.height() - 6;
    // At 46 x 26 the track is 44 x 24 and the knob 18 wide, so x runs from 4 (off) to 24 (on), 3
    // px from the track at either end.
    const qreal x = track.left() + 3 + m_position * (track.width() - d - 6);
    p.setPen(Qt::NoPen);
    p.setBrush(m_position >= 0.5 ? readableOn(m_accent) : withAlpha(Colors::text, 0.85));
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

// ---- PageHeader

PageHeader::PageHeader(const QString &title, bool backButton, QWidget *parent) : QWidget(parent) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(8, 8, 16, 8);
    m_layout->setSpacing(8);
    // Without the arrow m_back stays null, so callers of backButton must expect that.
    if (backButton) {
        m_back = iconButton(Icon::ArrowBack, Colors::text, 22, QStringLiteral("Назад"), this);
        connect(m_back, &QToolButton::clicked, this, [this] { closeRoute(this); });
        m_layout->addWidget(m_back);
    } else {
        m_layout->addSpacing(8);
    }
    m_title = makeLabel(title, TextStyle::headline, Colors::text, this);
    // The stretch gives the title the spare width, which pushes the actions to the right edge in
    // the order they are added.
    m_layout->addWidget(m_title, 1);
}

void PageHeader::addAction(QWidget *w) { m_layout->addWidget(w); }

} // namespace tz::app
