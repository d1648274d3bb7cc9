#pragma once

#include "app/serviceregistry.h"

namespace tz::sessions {

// A repository or service of the current registry, looked up at the moment of use so that a
// replaced database is picked up. Throws AppException when nothing provides it.
template <class T>
T repo() {
    return *app::ServiceRegistry::fromCurrent<T>();
}

} // namespace tz::sessions
