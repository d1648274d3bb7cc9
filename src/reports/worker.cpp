#include "reports/worker.h"

#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <memory>

namespace tz::reports {

int reportThreadCount(int cores) {
    // On two cores a spare one would halve an export's speed; the window's thread needs little
    // beside the workers there.
    return std::max(2, cores - 1);
}

QThreadPool *reportPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives for the whole run, like the shared pool
        p->setMaxThreadCount(reportThreadCount(QThread::idealThreadCount()));
        p->setExpiryTimeout(10000);
        return p;
    }();
    return pool;
}

void startReportThreads() {
    // A new thread maps its stack, and a mapping waits for the process's other mappings: once
    // photographs are being read, the workers map and unmap their large buffers, and on a busy
    // machine a worker holding that lock waits for a core. Created one by one as photographs were
    // handed out, the threads kept the window's thread waiting up to a tenth of a second.
    QThreadPool *pool = reportPool();
    const int missing = pool->maxThreadCount() - pool->activeThreadCount();
    if (missing <= 0)
        return;
    // Each starter holds its thread until all are handed out, so the pool cannot reuse an idle one.
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < missing; ++i)
        pool->start([go] { go->tryAcquire(1, 1000); });
    go->release(missing);
}

} // namespace tz::reports
