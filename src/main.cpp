#include "app/serviceregistry.h"
#include "shell/ui/appparts.h"
#include "app/ui/inputpolicy.h"
#include "shell/ui/rootapp.h"
#include "app/ui/theme.h"
#include "app/ui/toolkittexts.h"
#include "clients/ui/clientsparts.h"

#include "shell/serviceinstalls.h"
#include "backup/ui/backupparts.h"
#include "core/errors.h"
#include "core/logging.h"
#include "finance/ui/financeparts.h"
#include "photos/ui/photosparts.h"
#include "reports/ui/reportsparts.h"
#include "schedule/notificationservice.h"
#include "schedule/ui/scheduleparts.h"
#include "sessions/ui/sessionsparts.h"
#include "sync/ui/syncparts.h"

#include <QApplication>
#include <QIcon>
#include <QThreadPool>

#include <QCoroTask>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Every part of the program registers its services and fills its entries (pages, dialogs,
// actions) here, once, before the first window exists. Keep it a plain list.
void installApplicationParts(tz::app::ServiceRegistry &registry) {
    tz::shell::installScheduleServices(registry);
    tz::schedule::installScheduleParts(registry, tz::systemNow);
    tz::shell::installSyncServices(registry);
    tz::sync::installSyncParts(registry);
    tz::shell::installShellParts(registry);
    tz::shell::installSettingsParts(registry);
    tz::photos::installPhotoParts(registry);
    tz::clients::installClientsParts(registry, tz::systemNow);
    tz::reports::installReportParts(registry);
    tz::backup::installBackupParts(registry);
    tz::shell::installBackupServices(registry);
    tz::finance::installFinanceParts(registry);
    tz::sessions::installSessionParts(registry, tz::systemNow);
}

// What lives for the whole run; the window goes before the services it uses.
struct Application {
    std::unique_ptr<tz::app::ServiceRegistry> registry;
    std::unique_ptr<tz::shell::RootApp> root;
};

QCoro::Task<void> startUp(Application *application) {
    application->registry = std::make_unique<tz::app::ServiceRegistry>();
    installApplicationParts(*application->registry);
    auto initializing = application->registry->get<tz::schedule::NotificationService>()->initializeNotifications();
    co_await initializing;
    application->root = std::make_unique<tz::shell::RootApp>(*application->registry->get<tz::shell::RootAppServices>());
    application->root->resize(1100, 760);
    application->root->show();
    tz::logLine(tz::lcApp, QStringLiteral("Start-up: window shown"));
}

// A failure of the start-up ends the program, with the reason in the log.
QCoro::Task<void> run(Application *application) {
    try {
        auto starting = startUp(application);
        co_await starting;
    } catch (const std::exception &e) {
        tz::logLine(tz::lcApp, QStringLiteral("Start-up failed: ") + tz::errorText(e));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv) {
#ifdef Q_OS_UNIX
    // The file layer sets the permissions of the practice's files itself; this covers what a
    // library creates on the program's behalf (the recorder's file while it records).
    ::umask(077);
#endif
#ifdef __GLIBC__
    // glibc raises its mmap threshold after each large free, and then keeps the freed images and
    // result lists of the start-up and the unlock in the heap for good. Pinned thresholds give
    // blocks above 128 KB their own mappings and hand a heap top above 128 KB back at once.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
    QApplication app(argc, argv);
    // The window's drawing spreads large fills over the shared pool's threads; an idle one keeps
    // its stack and allocator arena for the pool's default of 30 s.
    QThreadPool::globalInstance()->setExpiryTimeout(2000);
    QApplication::setApplicationName(QStringLiteral("TiderestZizoz"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tiderest Zizoz"));
    // The desktop matches the window to its menu entry; the icon comes from the installed theme,
    // or from the bundle when the program runs from its build tree.
    QGuiApplication::setDesktopFileName(QStringLiteral("tiderest-zizoz"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tiderest-zizoz"), QIcon(QStringLiteral(":/assets/icons/tiderest-zizoz.svg"))));
    // The toolkit's own dialogs and menus speak Russian like the rest of the program.
    tz::app::installRussianToolkitTexts();
    tz::app::applyTheme(app);
    tz::app::installInputPolicy();

    Application application;
    run(&application);
    return app.exec();
}
