// Linux: the listing's statx calls on two threads (see look_ahead_linux.h).
// Both threads claim entries from one counter in the listing's order; the
// helper never touches anything but the slots it claimed, and the caller
// waits for those before it reuses them or closes the directory.
#include "platform/look_ahead_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::linux_platform {

namespace {

// A counter at or past this value hands out nothing.
constexpr std::size_t kStopped = SIZE_MAX / 2;
// A smaller window is examined by the caller alone: waking the helper would
// cost more than it saves.
constexpr std::size_t kWorthTheHelper = 8;
// How long the helper keeps watching for the next window before it sleeps:
// the next window of a large directory, or the next directory, is usually
// that close, and waking a sleeping thread takes about as long.
constexpr std::chrono::microseconds kHelperWatch{100};

struct LookAhead {
    ExaminedEntry slots[kLookAheadWindow];
    int directoryFd = -1;
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> next{kStopped};

    bool helperTried = false;
    bool helperRunning = false;
    std::atomic<unsigned> generation{0};
    std::atomic<bool> helperAsleep{false};
    std::mutex mutex;
    std::condition_variable wake;
};

// Never destroyed: the helper is never joined, and must not find its state
// gone while the process exits.
LookAhead& ahead = *new LookAhead;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void Examine(ExaminedEntry& entry, int directoryFd) {
    entry.error = statx(directoryFd, entry.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                        STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_MTIME |
                            STATX_BTIME,
                        &entry.status) == 0
                      ? 0
                      : errno;
    entry.done.store(true, std::memory_order_release);
}

// Claims and examines entries until the window has none left. The slots
// and descriptor are read only after a claim, which orders them after the
// caller's StartExamining.
void ExamineClaimed() {
    for (;;) {
        const std::size_t index = ahead.next.fetch_add(1, std::memory_order_acq_rel);
        if (index >= ahead.count.load(std::memory_order_acquire)) return;
        Examine(ahead.slots[index], ahead.directoryFd);
    }
}

void Helper() {
    unsigned seen = 0;
    // Watching pays while windows follow each other closely (a listing
    // read without moves); when each file moves, the next window is
    // milliseconds away and watching would only burn the processor.
    bool watchPays = true;
    for (;;) {
        ExamineClaimed();
        const auto finished = std::chrono::steady_clock::now();
        if (watchPays) {
            for (unsigned spin = 1; ahead.generation.load() == seen; ++spin) {
                if (spin % 64 == 0 && std::chrono::steady_clock::now() - finished > kHelperWatch)
                    break;
                Pause();
            }
        }
        if (ahead.generation.load() == seen) {
            std::unique_lock<std::mutex> lock(ahead.mutex);
            ahead.helperAsleep.store(true);
            ahead.wake.wait(lock, [seen] { return ahead.generation.load() != seen; });
            ahead.helperAsleep.store(false);
            watchPays = std::chrono::steady_clock::now() - finished < kHelperWatch;
        } else {
            watchPays = true;
        }
        seen = ahead.generation.load();
    }
}

// One processor: the helper could only take turns with the caller.
bool MoreThanOneProcessor() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

void StartHelper() {
    ahead.helperTried = true;
    if (!MoreThanOneProcessor()) return;
    try {
        std::thread(Helper).detach();
        ahead.helperRunning = true;
    } catch (const std::system_error&) {
        // No thread: the caller examines every entry itself.
    }
}

// For an entry the helper is examining. Its call usually ends within
// microseconds; one that waits on the disk, or on a file system that does
// not answer, must not keep this thread spinning meanwhile.
void WaitUntilExamined(const ExaminedEntry& entry) {
    for (unsigned spins = 0; !entry.done.load(std::memory_order_acquire); ++spins) {
        if (spins < 1000) {
            Pause();
        } else if (spins < 2000) {
            sched_yield();
        } else {
            const timespec nap{0, 50000};
            nanosleep(&nap, nullptr);
        }
    }
}

}  // namespace

ExaminedEntry* LookAheadSlots() { return ahead.slots; }

void StartExamining(int directoryFd, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        ahead.slots[i].done.store(ahead.slots[i].dot, std::memory_order_relaxed);
    ahead.directoryFd = directoryFd;
    ahead.count.store(count, std::memory_order_relaxed);
    ahead.next.store(0, std::memory_order_release);
    if (count < kWorthTheHelper) return;
    if (!ahead.helperTried) StartHelper();
    if (!ahead.helperRunning) return;
    // Either the helper sees the new generation before it sleeps, or this
    // sees it asleep and wakes it.
    ahead.generation.fetch_add(1);
    if (ahead.helperAsleep.load()) {
        std::lock_guard<std::mutex> lock(ahead.mutex);
        ahead.wake.notify_one();
    }
}

const ExaminedEntry& TakeExamined(std::size_t index) {
    ExaminedEntry& entry = ahead.slots[index];
    while (!entry.done.load(std::memory_order_acquire)) {
        const std::size_t claimed = ahead.next.fetch_add(1, std::memory_order_acq_rel);
        if (claimed >= ahead.count.load(std::memory_order_relaxed)) break;
        Examine(ahead.slots[claimed], ahead.directoryFd);
    }
    WaitUntilExamined(entry);
    return entry;
}

void StopExamining() {
    const std::size_t claimed = std::min(ahead.next.exchange(kStopped, std::memory_order_acq_rel),
                                         ahead.count.load(std::memory_order_relaxed));
    for (std::size_t i = 0; i < claimed; ++i) WaitUntilExamined(ahead.slots[i]);
    ahead.count.store(0, std::memory_order_relaxed);
}

}  // namespace platform::linux_platform
