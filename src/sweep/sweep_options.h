// What the sweep's options decide of one entry: whether it is excluded, the
// time its age is taken from, and which files of a directory are among the
// newest to keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The recency of a directory's plain files, gathered in a first reading of
// its listing: the files at or after the one returned are the `keep` newest,
// and stay. Memory grows with the largest directory, not with the tree.
class NewestFiles {
  public:
    void Add(const platform::ListingEntry& entry) { files_.push_back(RecencyOf(entry)); }
    // The greatest recency there is when nothing is kept.
    Recency KeptFrom(std::int32_t keep);

  private:
    std::vector<Recency> files_;
};
