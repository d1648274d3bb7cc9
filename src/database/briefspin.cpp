#include "database/briefspin.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tz::db {

std::atomic<std::int64_t> BriefSpin::s_wakeNs{0};
std::atomic<std::int64_t> BriefSpin::s_spinOffUntil{0};
std::atomic<std::int64_t> BriefSpin::s_loadReadAt{0};
std::atomic<bool> BriefSpin::s_loaded{false};
std::atomic<bool> BriefSpin::s_always{false};
std::atomic<int> BriefSpin::s_spinning{0};

namespace {
std::int64_t nanos(BriefSpin::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Threads ready to run on the whole machine (the kernel's count in /proc/loadavg), or -1.
int threadsRunning() {
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    // "0.52 0.58 0.59 3/233 4567": the fourth field counts the threads ready to run.
    int running = -1, total = 0;
    return std::sscanf(text, "%*s %*s %*s %d/%d", &running, &total) == 2 ? running : -1;
}
} // namespace

void BriefSpin::noteWake(Clock::duration took) {
    // A wake that waited behind a busy core counts as slow, not as slower than a spin.
    const std::int64_t ns =
        std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(), 100'000);
    // One wake says little; the average over the last few does.
    const std::int64_t old = s_wakeNs.load(std::memory_order_relaxed);
    s_wakeNs.store(old + (ns - old) / 4, std::memory_order_relaxed);
}

bool BriefSpin::worthIt(Clock::time_point now) {
    if (s_always.load(std::memory_order_relaxed))
        return true;
    const std::int64_t at = nanos(now);
    if (s_wakeNs.load(std::memory_order_relaxed) <
            std::chrono::duration_cast<std::chrono::nanoseconds>(kSlowWake).count() ||
        at < s_spinOffUntil.load(std::memory_order_relaxed))
        return false;
    // A machine whose other programs leave no core idle has none to spare for a spin (and wakes
    // there are quick).
    if (at - s_loadReadAt.load(std::memory_order_relaxed) >
        std::chrono::duration_cast<std::chrono::nanoseconds>(kLoadRead).count()) {
        s_loadReadAt.store(at, std::memory_order_relaxed);
        s_loaded.store(spareCores(false) < kSpareCores, std::memory_order_relaxed);
    }
    return !s_loaded.load(std::memory_order_relaxed);
}

int BriefSpin::spareCores(bool callerSpins) {
    static const int cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    const int running = threadsRunning();
    if (running < 0)
        return 0;
    // The count includes the thread reading it and ours that spin: their cores are ours to use.
    const int ours = 1 + s_spinning.load(std::memory_order_relaxed) - (callerSpins ? 1 : 0);
    const int others = std::max(0, running - ours);
    return cores - others;
}

void BriefSpin::noteDescheduled(Clock::time_point now) {
    // With most cores idle the gap was the host's (a virtual machine's core taken for a while),
    // which says nothing about this machine's load. On a half busy machine it was a thread that
    // waited for this core, often the very one the spin waits for.
    static const int cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    if (cores - spareCores(true) < cores / 2)
        return;
    s_spinOffUntil.store(nanos(now + kBackOff), std::memory_order_relaxed);
}

} // namespace tz::db
