/*
 * Answers the sweep's per-entry questions: whether a name is excluded, which time gives its age,
 * and whether it is among its owner's newest files. BeginSweepOptions must run before IsExcluded,
 * which cuts the start directory's length off each path. NewestFiles works in two passes over one
 * listing: Add ranks the files into a bounded heap per owner, then IsKept compares each file with
 * the front of its owner's heap.
 */
#include "sweep/sweep_options.h"

#include <algorithm>
#include <functional>

#include "sweep/name_pattern.h"
#include "sweep/run_state.h"

using namespace platform;  // NOLINT(google-build-using-namespace)

namespace {

std::size_t startLength = 0;

}  // namespace

void BeginSweepOptions(const std::string& startPath) { startLength = startPath.size(); }

std::int64_t Ticks(const FILETIME& time) {
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

bool IsExcluded(const std::string& path, std::string_view name) {
    const std::vector<std::string>& patterns = RunState.Options.excludes;
    if (patterns.empty()) return false;
    const std::string nameText(name);
    std::string relative;
    for (const std::string& pattern : patterns) {
        // A pattern without "/" is tried on the bare name, so it applies at every depth.
        if (pattern.find('/') == std::string::npos) {
            if (MatchesPattern(pattern, nameText)) return true;
            continue;
        }
        // Built at most once per entry, and only when a pattern needs it. With start "/data/"
        // (length 6), path "/data/a/" and name "b" give "a/b".
        if (relative.empty()) {
            // Relative to the start directory, with "/" between its names on
            // every OS.
            relative = path.substr(std::min(startLength, path.size())) + nameText;
            std::replace(relative.begin(), relative.end(), DirectorySeparator(), '/');
        }
        if (MatchesPattern(pattern, relative)) return true;
    }
    return false;
}

FILETIME CompareTime(const ListingEntry& entry) {
    switch (RunState.Options.ageBy) {
        case AgeBy::Modified:
            return entry.lastWrite;
        case AgeBy::Accessed:
            return entry.lastAccess;
        case AgeBy::Changed:
            return entry.lastChange;
        case AgeBy::Created:
            return entry.creation;
        case AgeBy::Newest:
            break;
    }
    // The latest of the three: a file any of them calls recent is kept.
    FILETIME newest = entry.lastWrite;
    // Creation time takes no part, and on a tie the earlier choice stands.
    for (const FILETIME& time : {entry.lastAccess, entry.lastChange})
        if (Ticks(time) > Ticks(newest)) newest = time;
    return newest;
}

Recency RecencyOf(const ListingEntry& entry) {
    // FNV-1a: the same name gives the same hash in both readings.
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : entry.name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211u;
    }
    // Ranked by modification time, whatever ageBy selects.
    return Recency{Ticks(entry.lastWrite), hash};
}

namespace {

// The least recent first, at the front of the heap.
bool MoreRecent(const Recency& a, const Recency& b) { return b < a; }

}  // namespace

std::size_t NewestFiles::Find(std::uint32_t owner) const {
    // Most directories hold the files of one owner or a few.
    if (owners_.size() <= 4) {
        for (std::size_t i = 0; i < owners_.size(); ++i)
            if (owners_[i].owner == owner) return i;
        return kNone;
    }
    const auto found = index_.find(owner);
    return found == index_.end() ? kNone : found->second;
}

std::vector<Recency>& NewestFiles::NewestOf(std::uint32_t owner) {
    const std::size_t known = Find(owner);
    if (known != kNone) return owners_[known].newest;
    // The index is taken before the push, so it is the new owner's position.
    index_.emplace(owner, owners_.size());
    owners_.push_back(Owner{owner, {}});
    return owners_.back().newest;
}

void NewestFiles::Add(const ListingEntry& entry) {
    if (keep_ == 0) return;
    std::vector<Recency>& newest = NewestOf(entry.owner);
    const Recency recency = RecencyOf(entry);
    if (newest.size() < keep_) {
        newest.push_back(recency);
        std::push_heap(newest.begin(), newest.end(), MoreRecent);
    } else if (newest.front() < recency) {
        // pop_heap moves the least recent to the back, where the newcomer overwrites it. Keeping 2
        // of 10, 20, 30 drops 10 and leaves 20 in front.
        std::pop_heap(newest.begin(), newest.end(), MoreRecent);
        newest.back() = recency;
        std::push_heap(newest.begin(), newest.end(), MoreRecent);
    }
}

bool NewestFiles::IsKept(const ListingEntry& entry) const {
    if (keep_ == 0) return false;
    const std::size_t owner = Find(entry.owner);
    // An owner the survey never met has no ranking, so the file stays.
    if (owner == kNone) return true;
    const std::vector<Recency>& newest = owners_[owner].newest;
    return newest.size() < keep_ || !(RecencyOf(entry) < newest.front());
}
