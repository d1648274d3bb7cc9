#pragma once

#include <QString>

#include <optional>

namespace tz {

// An amount of whole roubles as the therapist types it: digits, optionally grouped in threes by
// a space or a no-break space ("3 500", "1 250 000"), blanks around it ignored. A sign, a
// decimal part, a currency sign, letters or groups of another size give none. An empty field is 0.
std::optional<qint64> parseMoney(const QString &text);

// What a money field says under itself when its text gives none.
QString moneyInputError();

} // namespace tz
