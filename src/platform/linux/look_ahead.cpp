// Linux: the listing's statx calls on two threads (see look_ahead.h).
//
// The protocol. The caller owns the slots, except while a window is open:
// - StartExamining fills `order` with the indexes of the slots to examine
//   (never a dot entry's), then publishes one claim word: the window's
//   number, its bound (how many slots `order` lists) and the next claim, 0.
// - A claim is one compare-and-swap of that word from k to k + 1 while
//   k < bound: the bound travels with the claim, so a claim made against
//   an older window fails instead of landing in the next one. Only the
//   thread that claimed k touches slot order[k], and it sets `done` last.
// - StopExamining swaps in a word whose bound is 0, so no claim succeeds
//   after it, and learns from the word it took how many claims were made:
//   it waits for each of those slots to be done before anything is reused.
#include "platform/linux/look_ahead.h"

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

// The claim word: the window's number, its bound and its next claim.
constexpr std::uint64_t kClaimMask = 0xffff;
constexpr std::uint64_t ClaimWord(std::uint64_t window, std::uint64_t bound, std::uint64_t next) {
    return window << 32 | bound << 16 | next;
}
constexpr std::size_t BoundOf(std::uint64_t word) { return (word >> 16) & kClaimMask; }
constexpr std::size_t NextOf(std::uint64_t word) { return word & kClaimMask; }
static_assert(kLookAheadWindow <= kClaimMask, "a window's indexes must fit the claim word");

// A smaller window is examined by the caller alone: waking the helper would
// cost more than it saves.
constexpr std::size_t kWorthTheHelper = 8;
// How long the helper keeps watching for the next window before it sleeps:
// the next window of a large directory, or the next directory, is usually
// that close, and waking a sleeping thread takes about as long.
constexpr std::chrono::microseconds kHelperWatch{100};

struct LookAhead {
    ExaminedEntry slots[kLookAheadWindow];
    std::size_t order[kLookAheadWindow] = {};  // the slots to examine, in listing order
    int directoryFd = -1;
    std::uint32_t window = 0;  // written by the caller only
    std::atomic<std::uint64_t> claim{0};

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
                            STATX_ATIME | STATX_CTIME | STATX_BTIME | STATX_SIZE,
                        &entry.status) == 0
                      ? 0
                      : errno;
    entry.done.store(true, std::memory_order_release);
}

// The next claim of the open window, or false when it has none left (or no
// window is open). The order and descriptor are read only after a claim
// succeeds, which orders them after the caller's StartExamining.
bool Claim(std::size_t& claimed) {
    std::uint64_t word = ahead.claim.load(std::memory_order_acquire);
    for (;;) {
        if (NextOf(word) >= BoundOf(word)) return false;
        if (ahead.claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
            claimed = NextOf(word);
            return true;
        }
    }
}

void ExamineClaimed() {
    for (std::size_t claimed = 0; Claim(claimed);)
        Examine(ahead.slots[ahead.order[claimed]], ahead.directoryFd);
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
    std::size_t bound = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ahead.slots[i].done.store(ahead.slots[i].dot, std::memory_order_relaxed);
        if (!ahead.slots[i].dot) ahead.order[bound++] = i;
    }
    ahead.directoryFd = directoryFd;
    ++ahead.window;
    ahead.claim.store(ClaimWord(ahead.window, bound, 0), std::memory_order_release);
    if (bound < kWorthTheHelper) return;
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
    // Claims come in the listing's order, so claiming until this entry is
    // done examines it here unless the helper has it already.
    for (std::size_t claimed = 0; !entry.done.load(std::memory_order_acquire) && Claim(claimed);)
        Examine(ahead.slots[ahead.order[claimed]], ahead.directoryFd);
    WaitUntilExamined(entry);
    return entry;
}

void StopExamining() {
    const std::uint64_t last =
        ahead.claim.exchange(ClaimWord(ahead.window, 0, 0), std::memory_order_acq_rel);
    const std::size_t claims = std::min(NextOf(last), BoundOf(last));
    for (std::size_t k = 0; k < claims; ++k) WaitUntilExamined(ahead.slots[ahead.order[k]]);
}

}  // namespace platform::linux_platform
