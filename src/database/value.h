#pragma once

#include <concepts>
#include <optional>
#include <utility>

namespace tz::db {

// The state of one field of a change set: absent, or given (for a nullable field possibly NULL,
// which is a given std::nullopt).
template <class T>
class Value {
public:
    Value() = default;
    Value(const T &v) : m_present(true), m_value(v) {}
    Value(T &&v) : m_present(true), m_value(std::move(v)) {}
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, Value> && std::constructible_from<T, U &&>)
    Value(U &&v) : m_present(true), m_value(T(std::forward<U>(v))) {}

    static Value absent() { return Value(); }

    bool present() const { return m_present; }
    const T &value() const { return m_value; }

    bool operator==(const Value &o) const = default;

private:
    bool m_present = false;
    T m_value{};
};

} // namespace tz::db
