#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace tz::app {

// The one input of an amount of money: a line for whole roubles ("3 500" as well as "3500") with
// the message of a text that does not read right under it. The caller styles the line and gives
// it its icon. Nothing is refused while typing; validate() runs when the amount is to be used,
// and once a message shows it follows the typing until the text reads.
class MoneyField : public QWidget {
    Q_OBJECT
public:
    explicit MoneyField(QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_line; }
    QString text() const;
    void setText(const QString &text);
    void setValue(qint64 roubles);

    // The amount of the text as it stands, or none; shows nothing.
    std::optional<qint64> value() const;
    // The amount, or none with the message shown under the field, brought into view with the
    // keyboard focus.
    std::optional<qint64> validate();
    QString errorText() const;

private:
    void showError(bool shown);

    QLineEdit *m_line;
    QLabel *m_error;
};

} // namespace tz::app
