#include "reports/worker.h"

#include <QThread>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tz::reports {

int reportThreadCount(int cores) {
    // On two cores a spare one would halve an export's speed; the lowered priority alone keeps the
    // window's thread first there.
    return std::max(2, cores - 1);
}

QThreadPool *reportPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives for the whole run, like the shared pool
        p->setMaxThreadCount(reportThreadCount(QThread::idealThreadCount()));
        p->setExpiryTimeout(10000);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

void enterReportThread() {
#ifdef Q_OS_LINUX
    // Thread priorities mean nothing to Linux's normal scheduler; its nice value is per thread.
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    }
#endif
}

} // namespace tz::reports
