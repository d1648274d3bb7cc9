/*
 * Pairs a line edit with an error label and reads the typed text as roubles through parseMoney.
 * The text is the sole state of the amount: value() parses it anew on each call, validate() also
 * shows or clears the message, and later edits can clear the message but not raise it.
 */
#include "app/ui/moneyfield.h"

#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/money.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tz::app {

MoneyField::MoneyField(QWidget *parent) : QWidget(parent) {
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);
    m_line = new QLineEdit(this);
    m_line->setInputMethodHints(Qt::ImhDigitsOnly);
    m_line->setAccessibleName(QStringLiteral("Сумма, ₽"));
    l->addWidget(m_line);
    m_error = makeLabel(QString(), TextStyle::footnote, Colors::red, this);
    m_error->setObjectName(QStringLiteral("moneyError"));
    m_error->setWordWrap(true);
    m_error->hide();
    l->addWidget(m_error);
    setFocusProxy(m_line);
    // isHidden() tells of the label's own flag, so this works also while the whole field is off
    // screen. setText() and setValue() come through here too when they change the text.
    connect(m_line, &QLineEdit::textChanged, this, [this] {
        if (!m_error->isHidden() && value())
            showError(false);
    });
}

QString MoneyField::text() const { return m_line->text(); }

void MoneyField::setText(const QString &text) { m_line->setText(text); }

void MoneyField::setValue(qint64 roubles) { m_line->setText(QString::number(roubles)); }

std::optional<qint64> MoneyField::value() const { return parseMoney(m_line->text()); }

std::optional<qint64> MoneyField::validate() {
    const std::optional<qint64> amount = value();
    showError(!amount);
    if (!amount)
        revealField(this);
    return amount;
}

QString MoneyField::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

void MoneyField::showError(bool shown) {
    m_error->setText(shown ? moneyInputError() : QString());
    m_error->setVisible(shown);
}

} // namespace tz::app
