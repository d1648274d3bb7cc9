/*
 * Starts the Qt application, applies the theme before the window is built, and shows a root window
 * with a placeholder page.
 */
#include "app/placeholderpage.h"
#include "app/rootwindow.h"
#include "app/theme.h"

#include <QApplication>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TiderestZizoz"));
    tz::ui::applyTheme(app);

    tz::ui::RootWindow window;
    window.setFirstPage(new tz::ui::PlaceholderPage(QStringLiteral("Tiderest Zizoz"), false));
    window.resize(1100, 760);
    window.show();
    return app.exec();
}
