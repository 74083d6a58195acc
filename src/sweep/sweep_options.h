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

// The modification times of a directory's plain files, gathered in a first
// reading of its listing: the files at or after the time returned are the
// `keep` newest (with any that share the last one's time), and stay.
class NewestFiles {
  public:
    void Add(const platform::FILETIME& lastWrite) { ticks_.push_back(Ticks(lastWrite)); }
    // INT64_MAX when nothing is kept.
    std::int64_t KeptFrom(std::int32_t keep);

  private:
    std::vector<std::int64_t> ticks_;
};
