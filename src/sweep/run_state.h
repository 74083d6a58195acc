// The run's settings and counter, shared by every procedure for the whole
// run. Set by the command line (run/), read and counted by the sweep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log/date_value.h"

enum class AgeBy { Modified, Accessed, Changed, Created, Newest };

struct SweepOptions {
    std::vector<std::string> excludes;
    std::int32_t keepNewest = 0;  // 0: none kept whatever their age
    bool pruneEmpty = false;
    AgeBy ageBy = AgeBy::Modified;
    bool skipLocked = false;
    // The sizes a selected file lies between, both included.
    std::int64_t minSize = 0;
    std::int64_t maxSize = INT64_MAX;
    bool json = false;
    std::string metrics;  // the file --metrics names; empty: none
    std::string given;    // as the command line gave them, for the log

    bool any() const { return !given.empty(); }
};

struct RunStateRecord {
    DateValue RunDate;
    std::int32_t AgeDays = 0;
    bool Recurse = false;
    bool DeleteMode = true;
    // 64 bits: a sweep can count far more files than a 16-bit counter holds.
    std::int64_t FileCount = 0;
    SweepOptions Options;
    std::int64_t BytesMoved = 0;
    // Selected, but left where they are (a file another process holds locked).
    std::int64_t PassedOver = 0;
    // The record of the last sweep that moved files; empty when none.
    std::string RunId;
};

extern RunStateRecord RunState;
