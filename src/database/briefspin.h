#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sched.h>

namespace tz::db {

// Staying awake a short while for work that is about to come, instead of sleeping at once. On a
// machine whose idle cores halt (a virtual machine without halt polling), waking a sleeping
// thread costs tens of microseconds, as much as a short read itself. Spinning is tried only while
// wakes are seen to be that slow and other programs leave a core idle (counted beside our own
// threads: the worker and the window's), and stops for a while once a spin is seen to be
// descheduled without one: a loaded machine wakes threads quickly and has no core to spare.
// Shared by the threads of the process (what they see of the machine is the same).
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
        const Spinning spinning;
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
    // core; spinning stays off a while when other programs keep half the machine busy.
    static constexpr auto kDescheduled = std::chrono::microseconds(50);
    // How often the machine's load is read.
    static constexpr auto kLoadRead = std::chrono::milliseconds(100);
    // How long spinning stays off after that.
    static constexpr auto kBackOff = std::chrono::milliseconds(20);

    // Cores that other programs' threads leave idle for a spin: one kept from halting is enough
    // (measured with 14 busy programs on 16 cores); with none, the scheduler puts our two threads
    // on one core and wakes are quick.
    static constexpr int kSpareCores = 1;

private:
    // Counts a thread inside until(), so that the machine's count of running threads can be told
    // apart from our own.
    struct Spinning {
        Spinning() { s_spinning.fetch_add(1, std::memory_order_relaxed); }
        ~Spinning() { s_spinning.fetch_sub(1, std::memory_order_relaxed); }
        Spinning(const Spinning &) = delete;
        Spinning &operator=(const Spinning &) = delete;
    };
    // Cores that threads other than ours leave idle, from the machine's count of threads ready
    // to run; `callerSpins` when the calling thread is itself inside until().
    static int spareCores(bool callerSpins);
    static void noteDescheduled(Clock::time_point now);
    static std::atomic<std::int64_t> s_wakeNs;       // a running average of observed wakes
    static std::atomic<std::int64_t> s_spinOffUntil; // steady clock, nanoseconds
    static std::atomic<std::int64_t> s_loadReadAt;   // when the machine's load was last read
    static std::atomic<bool> s_loaded;
    static std::atomic<bool> s_always;
    static std::atomic<int> s_spinning; // threads of ours inside until()
};

} // namespace tz::db
