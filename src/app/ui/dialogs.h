#pragma once

#include "app/ui/navigator.h"
#include "app/ui/theme.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace tz::app {

enum class ButtonStyle { Text, Filled };

// One button of a message dialog; pressing it closes the dialog with value.
struct DialogButton {
    QString text;
    QVariant value;
    ButtonStyle style = ButtonStyle::Text;
    QColor color = Colors::accent; // text colour, or the fill of a filled button
};

// The content of a simple dialog: the title, the text and a row of buttons at the right.
QWidget *buildMessageDialog(const QString &title, const QString &text, const QList<DialogButton> &buttons);

// Shows it and completes with the pressed button's value, or none when dismissed.
QCoro::Task<RouteResult> showMessageDialog(const QWidget *from, const QString &title, const QString &text,
                                           QList<DialogButton> buttons, DialogOptions options = {});

// A yes/no question: "cancel" closes with false, "confirm" (filled in confirmColor) with true.
// Any other way of closing counts as no.
QCoro::Task<bool> confirm(const QWidget *from, const QString &title, const QString &text, const QString &confirmText,
                          QColor confirmColor = Colors::red, QString cancelText = QStringLiteral("Отмена"));

} // namespace tz::app
