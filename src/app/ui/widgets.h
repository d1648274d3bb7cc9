#pragma once

#include "app/ui/icons.h"
#include "app/ui/theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

class QGraphicsEffect;
class QHBoxLayout;
class QLayout;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace tz::app {

// The room a tab page leaves under its scrolling content, so that the floating "+" of the main
// shell (56 high, floating 24 above the bottom or above the narrow layout's bar) never covers its
// last entry.
inline constexpr int kFloatingButtonClearance = 96;

// A size and weight of the theme font.
struct TextLook {
    int pixelSize;
    QFont::Weight weight;
};

// The type scale the screens' labels share, by the size step (regular, medium, strong). A look
// used once or twice stays a plain size and weight at its call.
namespace TextStyle {
inline constexpr TextLook caption{11, QFont::Bold};
inline constexpr TextLook footnote{12, QFont::Normal};
inline constexpr TextLook footnoteMedium{12, QFont::Medium};
inline constexpr TextLook footnoteStrong{12, QFont::Bold};
inline constexpr TextLook note{13, QFont::Normal};
inline constexpr TextLook noteStrong{13, QFont::Bold};
inline constexpr TextLook body{14, QFont::Normal};
inline constexpr TextLook bodyMedium{14, QFont::Medium};
inline constexpr TextLook bodyStrong{14, QFont::Bold};
inline constexpr TextLook lead{15, QFont::Normal};
inline constexpr TextLook leadStrong{15, QFont::Bold};
inline constexpr TextLook large{16, QFont::Normal};
inline constexpr TextLook largeStrong{16, QFont::Bold};
inline constexpr TextLook title{18, QFont::Bold};
inline constexpr TextLook headline{20, QFont::Bold};
} // namespace TextStyle

// A label in the theme font.
QLabel *makeLabel(const QString &text, int pixelSize = TextStyle::body.pixelSize,
                  QFont::Weight weight = TextStyle::body.weight, const QColor &color = Colors::text,
                  QWidget *parent = nullptr);
QLabel *makeLabel(const QString &text, TextLook look, const QColor &color = Colors::text, QWidget *parent = nullptr);

// How a section caption looks; the default is the small bold dimmed capitals most forms use.
struct CaptionLook {
    int pixelSize = TextStyle::caption.pixelSize;
    QFont::Weight weight = TextStyle::caption.weight;
    QColor color = withAlpha(Colors::text, 0.54);
    qreal letterSpacing = 0; // absolute, in pixels
};
// A section caption over a field or a block ("СТАТУС СЕАНСА").
QLabel *caption(const QString &text, QWidget *parent = nullptr, const CaptionLook &look = {});

// Gives a label the theme font and a text colour.
void styleLabel(QLabel *label, int pixelSize, QFont::Weight weight = QFont::Normal, const QColor &color = Colors::text);

// A filled button (accent with black bold text unless told otherwise; text colour follows the fill).
QPushButton *filledButton(const QString &text, const QColor &background = Colors::accent, QWidget *parent = nullptr,
                          int radius = 14);
// A quiet button of coloured text.
QPushButton *textButton(const QString &text, const QColor &color = Colors::accent, QWidget *parent = nullptr);
// A flat round icon button.
QToolButton *iconButton(Icon icon, const QColor &color = withAlpha(Colors::text, 0.7), int iconSize = 22,
                        const QString &toolTip = {}, QWidget *parent = nullptr);
// Restyles a button made by filledButton for another fill.
void setFilledButtonColor(QPushButton *button, const QColor &background, int radius = 14);

// The text broken into at most maxLines lines of the width (at word boundaries, inside a word
// when one does not fit); the last line takes what is left, cut with an ellipsis.
QStringList elidedLines(const QString &text, const QFont &font, int width, int maxLines);

// A label that shows its text in at most maxLines lines of the width it gets, the rest cut
// with an ellipsis.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString &text = {}, int maxLines = 1, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void elide();
    QString m_full;
    int m_maxLines;
};

// A button drawn by the layout placed on it (an icon, a caption, a wrapped line of text...): it
// asks for that layout's size, so its texts are never cut, and wraps them to the width it gets.
class LayoutButton : public QPushButton {
public:
    explicit LayoutButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
};

// Hides and deletes what the layout holds (widgets later, as they may be mid-event).
void clearLayout(QLayout *layout);
// A margin-less column added to `into`, to be filled and cleared again.
QVBoxLayout *addSlot(QVBoxLayout *into);

// A soft glow of the colour around a widget.
QGraphicsEffect *makeGlow(const QColor &color, QObject *parent);

// The grab bar on top of a sheet (40 x 4).
QWidget *makeSheetHandle(QWidget *parent = nullptr);

// A busy ring drawn in one colour; it spins while shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 24, const QColor &color = Colors::accent, int stroke = 3, QWidget *parent = nullptr);
    void setColor(const QColor &c);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
    QColor m_color;
    int m_stroke;
    int m_angle = 0;
    QTimer *m_timer;
};

// A filled button that can stand busy: disabled, with a small ring in place of its text.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString &text, const QColor &background = Colors::accent, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    QString m_text;
    bool m_busy = false;
    Spinner *m_spinner;
};

// A vertical scroll area that asks for the whole height of its content, so a dialog or sheet
// grows with the content up to the window and scrolls only beyond that.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
};

// Shows a field whose check just failed: every scroll area around it scrolls it (with the
// message under it) into view, and it takes the keyboard focus. A save button below or at the
// end of a scrolled form would otherwise refuse with its message out of sight.
void revealField(QWidget *field);
// The room kept above and below a revealed field, so it does not sit on the viewport's edge.
inline constexpr int kRevealMargin = 40;

// A tick box drawn in the theme's colours: an outlined square while unticked, filled with the
// accent and a dark tick when ticked. The toolkit's own box is dark on the dark page.
class ThemedCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit ThemedCheckBox(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent *) override;
};

// An on/off switch in the accent colour.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    void setAccent(const QColor &c);
    QSize sizeHint() const override { return {46, 26}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(bool on);
    QColor m_accent = Colors::accent;
    double m_position = 0; // 0 off .. 1 on
    QVariantAnimation *m_animation;
};

// The header of a pushed page: a back arrow that closes the page, the title, room for actions.
class PageHeader : public QWidget {
public:
    explicit PageHeader(const QString &title, bool backButton = true, QWidget *parent = nullptr);
    void addAction(QWidget *w);
    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }

private:
    QToolButton *m_back = nullptr;
    QLabel *m_title;
    QHBoxLayout *m_layout;
};

} // namespace tz::app
