#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <exception>
#include <optional>
#include <type_traits>

namespace tz::test {

// Runs the event loop until the task finishes and gives its result, or rethrows its exception.
// (QCoro::waitFor never returns when the task throws.) A task still running after `limitMs`
// ends the test program: its frame would otherwise outlive the loop it waits on.
template <typename T>
T runTask(QCoro::Task<T> task, int limitMs = 60000) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};

    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = runner();
    if (!done) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(limitMs);
        loop.exec();
    }
    if (!done)
        qFatal("runTask: the task did not finish within %d ms", limitMs);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tz::test
