#include "app/ui/theme.h"

#include "core/logging.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPixmapCache>
#include <QResource>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace tz::app {

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QString cssColor(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor readableOn(const QColor &background) {
    // Relative luminance by the sRGB weights; bright accents take black text.
    const double l = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return l > 0.45 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

QFont appFont(int pixelSize, QFont::Weight weight) {
    QFont f(QString::fromLatin1(kFontFamily));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

bool registerFonts() {
    static int loaded = -1;
    if (loaded >= 0)
        return loaded == 3;
    loaded = 0;
    // A face the system's fonts already hold is drawn from the system's file either way; adding
    // the bundle's copy as well would read all of its pages into memory for nothing.
    const QStringList installed = QFontDatabase::styles(QString::fromLatin1(kFontFamily));
    for (const char *face : {"Regular", "Medium", "Bold"}) {
        if (installed.contains(QLatin1String(face))) {
            ++loaded;
            continue;
        }
        const QString path = QStringLiteral(":/fonts/Roboto-%1.ttf").arg(QLatin1String(face));
        // The faces are stored uncompressed in the bundle and read where they lie: a font file
        // read into memory would be held for the whole run, three times 300 KB.
        const QResource resource(path);
        const int id = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())))
                           : QFontDatabase::addApplicationFont(path);
        if (id >= 0)
            ++loaded;
        else
            tz::logLine(tz::lcApp, QStringLiteral("Theme: font not loaded: ") + path);
    }
    return loaded == 3;
}

static QString styleSheet() {
    const QString card = cssColor(Colors::card);
    const QString page = cssColor(Colors::page);
    const QString accent = cssColor(Colors::accent);
    const QString dim = cssColor(withAlpha(Colors::text, 0.6));
    const QString faint = cssColor(withAlpha(Colors::text, 0.12));
    return QStringLiteral(R"(
QToolTip { color: white; background: %1; border: 1px solid %5; padding: 4px 8px; border-radius: 6px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }
QScrollBar::handle { background: %5; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: %4; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox { color: white; background: %2; border: none;
    border-radius: 10px; padding: 8px 10px; selection-background-color: %3; selection-color: black;
    lineedit-password-character: 8226; }
QComboBox { color: white; background: %2; border: none; border-radius: 10px; padding: 8px 12px; }
QComboBox:focus, QAbstractSpinBox:focus { border: 1px solid %6; }
QComboBox QAbstractItemView { color: white; background: %1; selection-background-color: %5;
    selection-color: %3; border: 1px solid %5; outline: none; }
QMenu { color: white; background: %1; border: 1px solid %5; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background: %5; color: %3; }
QCheckBox, QRadioButton, QLabel { color: white; background: transparent; }
QLabel:disabled { color: %4; }
)")
        .arg(card, page, accent, dim, faint, cssColor(withAlpha(Colors::accent, 0.6)));
}

void applyTheme(QApplication &app) {
    registerFonts();
    // The style's and icons' small pictures fit in 1 MB; the default of 10 MB would also keep the
    // picture of every glow's widget (a graphics effect puts its source there on each paint and
    // never looks it up again).
    QPixmapCache::setCacheLimit(1024);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setFont(appFont(14));

    QPalette p;
    const QColor white = Colors::text;
    p.setColor(QPalette::Window, Colors::page);
    p.setColor(QPalette::WindowText, white);
    p.setColor(QPalette::Base, Colors::field);
    p.setColor(QPalette::AlternateBase, Colors::card);
    p.setColor(QPalette::Text, white);
    p.setColor(QPalette::PlaceholderText, withAlpha(white, 0.38));
    p.setColor(QPalette::Button, Colors::card);
    p.setColor(QPalette::ButtonText, white);
    p.setColor(QPalette::BrightText, Colors::red);
    p.setColor(QPalette::Highlight, Colors::accent);
    p.setColor(QPalette::HighlightedText, Colors::onAccent);
    p.setColor(QPalette::ToolTipBase, Colors::card);
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Link, Colors::blue);
    p.setColor(QPalette::Light, withAlpha(white, 0.2));
    p.setColor(QPalette::Midlight, withAlpha(white, 0.12));
    p.setColor(QPalette::Mid, Colors::card);
    p.setColor(QPalette::Dark, QColor(10, 10, 10));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, withAlpha(white, 0.38));
    app.setPalette(p);
    app.setStyleSheet(styleSheet());
}

namespace Motion {
static double g_scale = 1.0;
void setScale(double s) { g_scale = std::max(0.0, s); }
double scale() { return g_scale; }
int scaled(int ms) { return int(std::lround(ms * g_scale)); }
} // namespace Motion

} // namespace tz::app
