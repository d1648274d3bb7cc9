/*
 * Registers a shell hook that returns a new, parentless FinanceScreen each time it is called.
 */
#include "finance/financeparts.h"

#include "app/serviceregistry.h"
#include "app/shellhooks.h"
#include "finance/financescreen.h"

namespace tz::finance {

void installFinanceParts(app::ServiceRegistry &registry) {
    registry.entries<ui::ShellHooks>().financePage = [] { return new FinanceScreen; };
}

} // namespace tz::finance
