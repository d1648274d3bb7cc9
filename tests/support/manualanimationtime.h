#pragma once

#include <memory>

namespace tz::test {

// The time every Qt animation of this thread runs on (page fades and slides, overlays, switches).
// Normally the screen's refresh timer moves it; while a ManualAnimationTime lives it stands still
// and moves only by advance(), so a test sees a transition at the point it chooses, however busy
// the machine is.
class ManualAnimationTime {
public:
    ManualAnimationTime();
    ~ManualAnimationTime();
    ManualAnimationTime(const ManualAnimationTime &) = delete;
    ManualAnimationTime &operator=(const ManualAnimationTime &) = delete;

    // Lets animations started since the last call begin (Qt starts them from the event loop), then
    // moves time on by ms and steps every running animation to it.
    void advance(int ms);

    class Driver;

private:
    std::unique_ptr<Driver> m_driver;
};

} // namespace tz::test
