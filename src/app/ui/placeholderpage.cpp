/*
 * Lays out a static page in its constructor: a header with an optional back button, then an icon
 * and two centred lines saying that the section is not available yet.
 */
#include "app/ui/placeholderpage.h"

#include "app/ui/icons.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

#include <QVBoxLayout>

namespace tz::app {

QString PlaceholderPage::notAvailableText() { return QStringLiteral("Раздел появится в следующей версии"); }

PlaceholderPage::PlaceholderPage(const QString &title, bool backButton, QWidget *parent) : QWidget(parent) {
    // A child widget does not paint its own background by default; without this the palette colour
    // set below would have no effect.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Colors::page);
    setPalette(p);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageHeader(title, backButton, this));
    // The stretches of 1 here and 2 at the end place the text above the middle: of 300 spare
    // pixels, 100 go above it and 200 below.
    layout->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setPixmap(iconPixmap(Icon::Info, withAlpha(Colors::accent, 0.8), 56, devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto *text = makeLabel(notAvailableText(), 18, QFont::Medium, Colors::text, this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setObjectName(QStringLiteral("placeholderText"));
    layout->addWidget(text);
    auto *sub = makeLabel(QStringLiteral("Эта часть программы пока недоступна."), TextStyle::body,
                          withAlpha(Colors::text, 0.5), this);
    sub->setAlignment(Qt::AlignCenter);
    layout->addWidget(sub);
    layout->addStretch(2);
}

} // namespace tz::app
