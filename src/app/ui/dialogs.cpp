/*
 * Builds message dialogs out of plain widgets and turns the way they close into a coroutine
 * result. A yes/no question is a message dialog with two fixed buttons, so both kinds take the
 * same path: the content is built, shown as a route and awaited. Pressing a button closes that
 * route with the button's value, which travels back through the awaiting tasks to the caller.
 */
#include "app/ui/dialogs.h"

#include "app/ui/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tz::app {

QWidget *buildMessageDialog(const QString &title, const QString &text, const QList<DialogButton> &buttons) {
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *titleLabel = makeLabel(title, TextStyle::title, Colors::text, content);
    titleLabel->setWordWrap(true);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(titleLabel);
    if (!text.isEmpty()) {
        auto *textLabel = makeLabel(text, TextStyle::body, withAlpha(Colors::text, 0.7), content);
        textLabel->setWordWrap(true);
        textLabel->setObjectName(QStringLiteral("dialogText"));
        layout->addWidget(textLabel);
    }
    layout->addSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // The stretch comes before the buttons and takes the spare width, so they sit at the right in
    // list order.
    row->addStretch(1);
    for (const DialogButton &b : buttons) {
        QPushButton *button = b.style == ButtonStyle::Filled ? filledButton(b.text, b.color, content)
                                                             : textButton(b.text, b.color, content);
        const QVariant value = b.value;
        // The value is captured by copy, since b refers to a list that may be gone when the click
        // comes. With content as the context, the connection ends with it.
        QObject::connect(button, &QPushButton::clicked, content, [content, value] { closeRoute(content, value); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    return content;
}

QCoro::Task<RouteResult> showMessageDialog(const QWidget *from, const QString &title, const QString &text,
                                           QList<DialogButton> buttons, DialogOptions options) {
    if (options.width == 0)
        options.width = 420; // wrapped text asks for little width; give it a readable measure
    QWidget *content = buildMessageDialog(title, text, buttons);
    auto showing = showDialog(from, content, options);
    co_return co_await showing;
}

QCoro::Task<bool> confirm(const QWidget *from, const QString &title, const QString &text, const QString &confirmText,
                          QColor confirmColor, QString cancelText) {
    const QList<DialogButton> buttons{
        {cancelText, false, ButtonStyle::Text, withAlpha(Colors::text, 0.7)},
        {confirmText, true, ButtonStyle::Filled, confirmColor},
    };
    auto asking = showMessageDialog(from, title, text, buttons);
    const RouteResult r = co_await asking;
    // A dismissed dialog gives an r without a value, so the first test already answers no; a
    // cancel gives a value holding false. Only the confirm button's true passes both tests.
    co_return r && r->toBool();
}

} // namespace tz::app
