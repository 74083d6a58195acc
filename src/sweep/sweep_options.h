// What the sweep's options decide of one entry: whether it is excluded, the
// time its age is taken from, and which files of a directory are among the
// newest to keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

// Set at the start of each sweep: the start directory's path, from which
// the relative paths that patterns with a "/" match are taken.
void BeginSweepOptions(const std::string& startPath);
// Whether an --exclude pattern matches the entry `name` of the directory
// `path` (ending in the separator).
bool IsExcluded(const std::string& path, std::string_view name);
// The time --age-by names.
platform::FILETIME CompareTime(const platform::ListingEntry& entry);
// A file time as signed ticks: the value that never converts is the least.
std::int64_t Ticks(const platform::FILETIME& time);

// Where a file stands among its directory's newest: its modification time,
// then, between files of the same time, a hash of its name, so that exactly
// the newest N stay however many share a time.
struct Recency {
    std::int64_t ticks = 0;
    std::uint64_t nameHash = 0;
    bool operator<(const Recency& other) const {
        return ticks != other.ticks ? ticks < other.ticks : nameHash < other.nameHash;
    }
};
Recency RecencyOf(const platform::ListingEntry& entry);

// Each owner's newest plain files of one directory, gathered in a survey of
// its listing: a file stays when it is among its owner's `keep` newest, so
// that files another user adds never change which of yours stay. A small
// heap per owner: memory grows with the owners and `keep`, not with the
// directory.
class NewestFiles {
  public:
    explicit NewestFiles(std::int32_t keep) : keep_(static_cast<std::size_t>(keep)) {}
    void Add(const platform::ListingEntry& entry);
    // Whether `entry` is among its owner's newest. An owner the survey did
    // not see (a file added since) has fewer than `keep` files: it stays.
    bool IsKept(const platform::ListingEntry& entry) const;

  private:
    // The owner's newest so far, the least of them first (a min-heap).
    struct Owner {
        std::uint32_t owner = 0;
        std::vector<Recency> newest;
    };
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t Find(std::uint32_t owner) const;
    std::vector<Recency>& NewestOf(std::uint32_t owner);
    std::size_t keep_;
    std::vector<Owner> owners_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
};
