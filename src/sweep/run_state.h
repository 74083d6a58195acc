// The run's settings and counter, shared by every procedure for the whole
// run. Set by the command line (run/), read and counted by the sweep.
#pragma once

#include <cstdint>

#include "log/date_value.h"

struct RunStateRecord {
    DateValue RunDate;
    std::int32_t AgeDays = 0;
    bool Recurse = false;
    bool DeleteMode = true;
    // 64 bits: a sweep can count far more files than a 16-bit counter holds.
    std::int64_t FileCount = 0;
};

extern RunStateRecord RunState;
