#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::finance {

// Puts the finance tab behind the main shell's third tab. Call once at start-up.
void installFinanceParts(app::ServiceRegistry &registry);

} // namespace tz::finance
