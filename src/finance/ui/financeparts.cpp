#include "finance/ui/financeparts.h"

#include "app/serviceregistry.h"
#include "app/ui/shellhooks.h"
#include "finance/ui/financescreen.h"

namespace tz::finance {

void installFinanceParts(app::ServiceRegistry &registry) {
    registry.entries<app::ShellHooks>().financePage = [] { return new FinanceScreen; };
}

} // namespace tz::finance
