#include "reports/worker.h"

#include <QThread>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tz::reports {

#ifdef Q_OS_LINUX
namespace {
constexpr int kReportNice = 5;
}
#endif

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
    // At 5 the window's thread still weighs three times a worker. At 10 a worker weighed a tenth
    // of any busy program beside it, and an export on a loaded machine took twice as long.
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, id_t(gettid()), kReportNice);
    }
#endif
}

} // namespace tz::reports
