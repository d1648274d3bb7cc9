/*
 * Picks a word form by remainders, testing 11-14 first, so 112 takes `many` although it ends in 2.
 */
#include "core/plural.h"

namespace tz {

QString russianPlural(int n, const QString &one, const QString &few, const QString &many) {
    const int lastTwo = n % 100, last = n % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

} // namespace tz
