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
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

bool IsExcluded(const std::string& path, std::string_view name) {
    const std::vector<std::string>& patterns = RunState.Options.excludes;
    if (patterns.empty()) return false;
    const std::string nameText(name);
    std::string relative;
    for (const std::string& pattern : patterns) {
        if (pattern.find('/') == std::string::npos) {
            if (MatchesPattern(pattern, nameText)) return true;
            continue;
        }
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
    return Recency{Ticks(entry.lastWrite), hash};
}

Recency NewestFiles::KeptFrom(std::int32_t keep) {
    if (keep <= 0) return Recency{INT64_MAX, UINT64_MAX};
    if (files_.size() <= static_cast<std::size_t>(keep)) return Recency{INT64_MIN, 0};
    const auto nth = files_.begin() + (keep - 1);
    std::nth_element(files_.begin(), nth, files_.end(),
                     [](const Recency& a, const Recency& b) { return b < a; });
    return *nth;
}
