/*
 * Registers a factory that builds the screen from the registry at each call, so the registry must
 * outlive the hook holding its pointer.
 */
#include "finance/ui/financeparts.h"

#include "app/serviceregistry.h"
#include "app/ui/shellhooks.h"
#include "finance/ui/financescreen.h"

namespace tz::finance {

void installFinanceParts(app::ServiceRegistry &registry) {
    app::ServiceRegistry *r = &registry;
    registry.entries<app::ShellHooks>().financePage = [r] {
        return new FinanceScreen(app::Repositories::fromRegistry(*r), app::Hooks<app::ShellHooks>::fromRegistry(*r));
    };
}

} // namespace tz::finance
