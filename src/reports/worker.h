#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <type_traits>
#include <utility>

namespace tz::reports {

// The threads that read photographs and build albums: one core fewer than the machine has (but
// two at least), so the window stays responsive while an export keeps every other core busy; at
// the window's priority, so that on a busy machine a worker holding a lock the window needs (the
// process's memory map, a future's result) gets a core again soon; apart from the shared pool, so
// an export never holds up other background work.
QThreadPool *reportPool();
// How many threads the report pool runs on a machine of that many cores.
int reportThreadCount(int cores);
// Starts every thread of the report pool that is not running yet, before work is handed to it;
// called on one of them, so that the window's thread creates one thread at most.
void startReportThreads();

// Runs f on the report pool; the future carries its result or the exception it threw, as thrown.
template <class F>
auto runOnWorker(F f) -> QFuture<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    return QtConcurrent::run(reportPool(), [f = std::move(f)](QPromise<T> &promise) mutable {
        try {
            if constexpr (std::is_void_v<T>)
                f();
            else
                promise.addResult(f());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

} // namespace tz::reports
