#pragma once

#include "core/clock.h"
#include "core/errors.h"

#include <QCoroTask>
#include <QString>

namespace tz {

namespace detail {
template <class T>
QCoro::Task<> runLogged(QCoro::Task<T> task, LogCategory category, QString failurePrefix) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        tz::logLine(category, failurePrefix + tz::errorText(e));
    } catch (...) {
        tz::logLine(category, failurePrefix + QStringLiteral("unknown error"));
    }
}
} // namespace detail

// Runs a task that nobody awaits; a failure is logged under the category as failurePrefix + its
// error text, since an exception escaping into the event loop would end the program.
template <class T>
void startDetached(LogCategory category, QCoro::Task<T> &&task, const QString &failurePrefix) {
    detail::runLogged(std::move(task), category, failurePrefix);
}

} // namespace tz
