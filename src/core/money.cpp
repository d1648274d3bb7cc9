#include "core/money.h"

#include <QRegularExpression>

namespace tz {

std::optional<qint64> parseMoney(const QString &text) {
    // The group separator as typed, as QLocale writes it for Russian, and its narrow form.
    static const QRegularExpression amount(
        QStringLiteral("^(?:\\d+|\\d{1,3}(?:[ \\x{00A0}\\x{202F}]\\d{3})+)$"));
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    if (!amount.match(t).hasMatch())
        return std::nullopt;
    QString digits = t;
    digits.remove(QRegularExpression(QStringLiteral("\\D")));
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString moneyInputError() {
    return QStringLiteral("Введите целое число рублей, например 3 500");
}

} // namespace tz
