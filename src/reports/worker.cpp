#include "worker.h"

#include <QThread>
#include <algorithm>

namespace tz::reports {

QThreadPool *reportPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives for the whole run, like the shared pool
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        p->setExpiryTimeout(10000);
        return p;
    }();
    return pool;
}

} // namespace tz::reports
