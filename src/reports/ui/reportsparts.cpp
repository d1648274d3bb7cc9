/*
 * Registers the services the supervision dialog takes, and fills in the gallery hook that opens
 * that dialog for a client and a set of photo ids.
 */
#include "reports/ui/reportsparts.h"

#include "reports/ui/supervisionexportdialog.h"
#include "reports/ui/supervisionservices.h"

#include "app/serviceregistry.h"
#include "photos/photohooks.h"

namespace tz::reports {

void installReportParts(app::ServiceRegistry &registry) {
    registry.provide<SupervisionServices>([](app::ServiceRegistry &r) {
        auto s = std::make_shared<SupervisionServices>();
        app::ServiceRegistry *registry = &r;
        s->sessions = app::Provided<db::SessionRepository>::fromRegistry(r);
        s->profiles = app::Provided<db::ProfileRepository>::fromRegistry(r);
        // The lock service is looked up when lock is called, not while this object is being built.
        s->lock = [registry] { registry->get<app::LockService>()->lock(); };
        return s;
    });
    app::ServiceRegistry *r = &registry;
    registry.entries<photos::PhotoViewHooks>().openSupervision = [r](QWidget *from, const db::Client &client,
                                                                     const QSet<qint64> &ids) {
        // QSet has no fixed order, so the ids arrive in arbitrary order.
        openSupervisionExport(from, client, QList<qint64>(ids.begin(), ids.end()), *r->get<SupervisionServices>());
    };
}

} // namespace tz::reports
