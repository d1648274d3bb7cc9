#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace tz {

// A value that arrives once, awaited by one coroutine. Unlike awaiting a Qt signal it does not
// hang when the object that would have signalled is destroyed: whoever owns the OneShot completes
// it from that object's destroyed() as well. The waiter resumes from the event loop, never inside
// the signal that completed it. Copies share the same state.
template <class T>
class OneShot {
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // The first value wins; later ones are dropped.
    void complete(T value) const {
        if (m_state->value)
            return;
        m_state->value.emplace(std::move(value));
        if (auto waiter = std::exchange(m_state->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    bool isDone() const { return m_state->value.has_value(); }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

} // namespace tz
