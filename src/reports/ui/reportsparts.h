#pragma once

namespace tz::app {
class ServiceRegistry;
}

namespace tz::reports {

// Installs what the reports part provides: the supervision dialog's and the slide show's view of
// the shared services (SupervisionServices) and the gallery's supervision export. Call once at
// start-up; the registry lives for the whole run.
void installReportParts(app::ServiceRegistry &registry);

} // namespace tz::reports
