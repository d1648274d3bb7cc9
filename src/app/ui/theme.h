#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

namespace tz::app {

// The colours of the dark theme, for code that paints or styles a widget itself.
namespace Colors {
inline constexpr QColor page{18, 18, 18};          // page background
inline constexpr QColor card{30, 32, 36};          // cards, dialogs, sheets, rails
inline constexpr QColor field{18, 18, 18};         // filled text fields on cards
inline constexpr QColor accent{255, 209, 102};     // #FFD166, primary
inline constexpr QColor green{6, 214, 160};        // #06D6A0, secondary, success
inline constexpr QColor red{239, 71, 111};         // #EF476F, errors, destructive
inline constexpr QColor blue{77, 150, 255};        // #4D96FF, information
inline constexpr QColor purple{155, 81, 224};      // #9B51E0
inline constexpr QColor teal{17, 138, 178};        // #118AB2, days off set by hand, weekend planning
inline constexpr QColor grey{158, 158, 158};       // #9E9E9E, muted badges and figures
inline constexpr QColor darkBar{34, 37, 42};       // dark message bars
inline constexpr QColor text{255, 255, 255};
inline constexpr QColor onAccent{0, 0, 0};
} // namespace Colors

// A colour with the given opacity (0..1), e.g. white at 60 %: withAlpha(Colors::text, 0.6).
QColor withAlpha(QColor c, double opacity);
// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor &c);
// Black or white, whichever reads better on the background.
QColor readableOn(const QColor &background);

// The application font family.
inline constexpr const char *kFontFamily = "Roboto";
// Roboto at a pixel size and weight.
QFont appFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Registers the bundled Roboto faces; true when all of them loaded. Safe to call more than once.
bool registerFonts();
// Fonts, palette and style sheet of the whole application; call once after QApplication exists.
void applyTheme(QApplication &app);

// Durations of the shared animations. Tests set the scale to 0 to make every transition instant.
namespace Motion {
inline constexpr int kPageSwitchMs = 400; // first page swap (PIN screen <-> main shell)
inline constexpr int kTabFadeMs = 300;    // cross-fade of a tab page
inline constexpr int kOverlayMs = 160;    // dialogs and sheets appearing
void setScale(double scale);
double scale();
// A duration after the scale; 0 means "no animation".
int scaled(int ms);
} // namespace Motion

} // namespace tz::app
