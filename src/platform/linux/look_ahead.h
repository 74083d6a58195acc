// The listing's statx calls, shared with a second thread: while the sweep
// works on one entry, the helper examines the next ones of the same window,
// so two calls (and, on a cold cache, two disk reads) are under way at once.
// The caller still takes every result in the listing's order.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::linux_platform {

struct ExaminedEntry {
    const char* name = nullptr;  // in the listing's buffer
    std::size_t offset = 0;      // of the entry in that buffer
    std::int64_t position = 0;   // the directory's offset to read it again from
    bool dot = false;            // "." or "..", never examined
    int error = 0;               // the errno of statx, 0 when it worked
    struct statx status {};
    std::atomic<bool> done{false};
};

// One window at a time, in a single directory. Fill the first `count` slots
// (name, offset, dot), then start; take each entry once, by index; stop
// before the slots, the names or the directory's descriptor change.
// A short window keeps every entry's status recent when the sweep comes to
// it, even when moving each file takes tens of microseconds; a longer one
// walks no faster.
constexpr std::size_t kLookAheadWindow = 32;
ExaminedEntry* LookAheadSlots();
void StartExamining(int directoryFd, std::size_t count);
const ExaminedEntry& TakeExamined(std::size_t index);
// Waits for every call begun on the window; the entries not yet examined
// stay unexamined.
void StopExamining();

}  // namespace platform::linux_platform
