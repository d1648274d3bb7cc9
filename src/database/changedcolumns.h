#pragma once

#include "database/records.h"

namespace tz::db {

// The columns that `edited` gives with another value than `base` (a column base does not give
// counts as changed): what a screen writes back of the copy it opened with, so that it never
// undoes what others changed meanwhile.
template <class Comp> Comp changedColumns(const Comp &base, const Comp &edited) {
    Comp out;
    detail::forEachColumn<typename Comp::Record>([&](const auto &c) {
        const auto &e = edited.*c.comp;
        const auto &b = base.*c.comp;
        if (e.present() && (!b.present() || !(b.value() == e.value())))
            out.*c.comp = e;
    });
    return out;
}

} // namespace tz::db
