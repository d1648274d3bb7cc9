#pragma once

#include <QFunctionPointer>

namespace tz {

// The program's own modules: code that pulls in large libraries (QtCharts, QtMultimedia) lives in
// shared modules loaded at its first use, so a start maps none of them. A module is looked for in
// "../lib/tiderest-zizoz/modules" beside the running program (the installed layout and the
// release tree's program), and, for a program that lies inside the tree it was built in (tests, benchmarks), in
// that tree's module folder. A loaded module stays for the whole run.

// The function `function` of module `module` (file name "lib<module>.so"), loading the module at
// the first call; null when the module or the function cannot be found, the reason logged. Any
// thread.
QFunctionPointer moduleFunction(const char *module, const char *function);

} // namespace tz
