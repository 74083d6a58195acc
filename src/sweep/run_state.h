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
    // --at-most: 0 none; a number of files, or with atMostPercent a percent
    // of the plain files examined.
    std::int64_t atMost = 0;
    bool atMostPercent = false;
    bool clockOk = false;  // --clock-ok: a clock that looks wrong stops nothing
    std::string given;     // as the command line gave them, for the log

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
    // The plain files the sweep looked at, selected or not.
    std::int64_t Examined = 0;
    // A delete run moves no more than this many files (-1: no limit); the
    // next one selected ends the sweep, unmoved.
    std::int64_t MoveLimit = -1;
    bool LimitReached = false;
    // A delete run stops before it moves a file changed later than this
    // (Ticks; INT64_MAX: no limit): the clock reads too early.
    std::int64_t ChangedAfterLimit = INT64_MAX;
    bool ClockWrong = false;
    std::string ChangedLate;  // the entry that showed it, and its change time
    std::int64_t ChangedLateTicks = 0;
    // Nothing is written to the log: a pass that only counts.
    bool Counting = false;
    bool BreakerTripped = false;
};

extern RunStateRecord RunState;
