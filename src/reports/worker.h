#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <type_traits>
#include <utility>

namespace tz::reports {

// The threads that read photographs and build albums: one core fewer than the machine has, so
// the window's thread always finds one free, and apart from the shared pool, so an export never
// holds up other background work.
QThreadPool *reportPool();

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
