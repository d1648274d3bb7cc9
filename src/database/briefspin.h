#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sched.h>

namespace tz::db {

// Staying awake a short while for work that is about to come, instead of sleeping at once. On a
// machine whose idle cores halt (a virtual machine without halt polling), waking a sleeping
// thread costs tens of microseconds, as much as a short read itself. Spinning is tried only while
// wakes are seen to be that slow and a quarter of the machine's cores are idle, and stops for a
// while once a spin is seen to be descheduled: a loaded machine wakes threads quickly and has no
// core to spare. Shared by the threads of the process (what they see of the machine is the same).
class BriefSpin {
public:
    using Clock = std::chrono::steady_clock;

    // How long a thread took from being woken to running.
    static void noteWake(Clock::duration took);
    // Whether a spin may pay now.
    static bool worthIt(Clock::time_point now = Clock::now());
    // Tests: spins are tried whatever the machine's wakes and load.
    static void tryAlways(bool on) { s_always.store(on, std::memory_order_relaxed); }

    // Spins until ready() or until `deadline`; false when it gave up. Yields now and then, so that
    // a thread waiting for this core runs first.
    template <class Ready> static bool until(Ready ready, Clock::time_point deadline) {
        // No pause instruction: a virtual machine's host takes a run of them for a spin lock
        // and hands the core to another of the guest's threads.
        Clock::time_point last = Clock::now();
        for (unsigned round = 1;; ++round) {
            if (ready())
                return true;
            const Clock::time_point now = Clock::now();
            if (now - last > kDescheduled) {
                noteDescheduled(now);
                return ready();
            }
            if (now >= deadline)
                return ready();
            if (round % 4096 == 0)
                sched_yield();
            last = now;
        }
    }

    // Wakes at least this slow make a spin worth its time.
    static constexpr auto kSlowWake = std::chrono::microseconds(10);
    // A gap this long inside a spin means another thread (of this machine or its host) took the
    // core; spinning stays off a while when this machine is half busy.
    static constexpr auto kDescheduled = std::chrono::microseconds(50);
    // How often the machine's load is read.
    static constexpr auto kLoadRead = std::chrono::milliseconds(100);
    // How long spinning stays off after that.
    static constexpr auto kBackOff = std::chrono::milliseconds(20);

private:
    static void noteDescheduled(Clock::time_point now);
    static std::atomic<std::int64_t> s_wakeNs;       // a running average of observed wakes
    static std::atomic<std::int64_t> s_spinOffUntil; // steady clock, nanoseconds
    static std::atomic<std::int64_t> s_loadReadAt;   // when the machine's load was last read
    static std::atomic<bool> s_loaded;
    static std::atomic<bool> s_always;
};

} // namespace tz::db
