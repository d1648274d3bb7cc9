#include "shellhooks.h"

namespace tz::ui {

ShellHooks &ShellHooks::instance() {
    static ShellHooks hooks;
    return hooks;
}

} // namespace tz::ui
