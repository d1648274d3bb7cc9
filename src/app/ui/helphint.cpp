/*
 * Builds the help hint sheet and wires its way out to a help page. A click on the button builds
 * fresh sheet content from the three stored strings and shows it detached, so the click handler
 * does not wait for the sheet to close. Both sheet buttons close the route; the accent one then
 * passes the asset to openHelp, which works from any widget because it finds the window through
 * its context.
 */
#include "app/ui/helphint.h"

#include "app/ui/messagebar.h"
#include "app/ui/navigator.h"
#include "app/ui/rootwindow.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/tasks.h"
#include "core/logging.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tz::app {

HelpHintButton::HelpHintButton(const QString &asset, const QString &title, const QString &text, Icon icon,
                               QWidget *parent)
    : QToolButton(parent), m_asset(asset), m_title(title), m_text(text) {
    setIcon(makeIcon(icon, withAlpha(Colors::text, 0.54)));
    setIconSize(QSize(22, 22));
    setToolTip(QStringLiteral("Помощь"));
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    // The radius makes the hover and focus background a circle: a 22 pixel icon plus 6 of padding
    // on both sides is 34, and half of that is 17.
    setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 17px; padding: 6px; }"
                                 "QToolButton:hover, QToolButton:focus { background: %1; }")
                      .arg(cssColor(withAlpha(Colors::text, 0.08))));
    connect(this, &QToolButton::clicked, this, &HelpHintButton::showHelpHint);
}

void HelpHintButton::showHelpHint() {
    SheetOptions options;
    options.maxWidth = 560;
    startDetached(lcApp, showSheet(this, buildHelpHintSheet(m_asset, m_title, m_text), options),
                  QStringLiteral("Help hint: "));
}

void HelpHintButton::openHelp(QWidget *context, const QString &asset) {
    const RootWindow *root = RootWindow::of(context);
    // The message bar covers two cases: context has no root window, or the window has no opener
    // set.
    if (root && root->helpOpener()) {
        root->helpOpener()(context, asset);
        return;
    }
    showMessageBar(context, notAvailableText(), BarColors::info, 3000);
}

QWidget *buildHelpHintSheet(const QString &asset, const QString &title, const QString &text) {
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 8, 24, 24);
    layout->setSpacing(12);

    auto *bulb = new QLabel(content);
    bulb->setPixmap(iconPixmap(Icon::Lightbulb, Colors::accent, 48, content->devicePixelRatioF()));
    layout->addWidget(bulb, 0, Qt::AlignHCenter);

    auto *titleLabel = makeLabel(title, TextStyle::headline, Colors::text, content);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);

    auto *textLabel = makeLabel(QString(), TextStyle::lead, withAlpha(Colors::text, 0.7), content);
    // Line height 1.5 through rich text; the hint text is our own literal, escaped all the same.
    textLabel->setText(QStringLiteral("<div style=\"line-height:150%;\" align=\"center\">%1</div>")
                           .arg(text.toHtmlEscaped()));
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    textLabel->setObjectName(QStringLiteral("hintText"));
    layout->addWidget(textLabel);
    layout->addSpacing(8);

    auto *more = filledButton(QStringLiteral("ЧИТАТЬ ПОДРОБНЕЕ"), Colors::accent, content);
    more->setFixedHeight(56);
    layout->addWidget(more);
    auto *gotIt = textButton(QStringLiteral("ПОНЯТНО"), withAlpha(Colors::text, 0.6), content);
    layout->addWidget(gotIt);

    QObject::connect(more, &QPushButton::clicked, content, [content, asset] {
        // The navigator is looked up before the route closes, while content still sits inside it.
        // It then serves as the context for openHelp, since the sheet is on its way out.
        Navigator *nav = Navigator::of(content);
        closeRoute(content);
        if (nav)
            HelpHintButton::openHelp(nav, asset);
    });
    QObject::connect(gotIt, &QPushButton::clicked, content, [content] { closeRoute(content); });
    return content;
}

} // namespace tz::app
