// What stops a delete run before it moves what it should not: --at-most,
// the breaker, and a clock that reads wrong.
#pragma once

#include <string>

#include "sweep/sweep.h"

// Reads the clock against the newest recorded run and against the file
// system's stamp on the log (written up to now), and arms the sweep's check
// for entries changed later than the clock allows. The line that says what
// is wrong, or empty (always with --clock-ok).
std::string CheckClock();
// The line on the entry the sweep found changed later than the clock allows.
std::string ChangedLateLine();

// With --at-most, a delete run first counts what it would move, nothing
// logged: Completed with RunState.BreakerTripped or RunState.MoveLimit set,
// Aborted on the error line the count ended on, or Stopped by an entry
// changed later than the clock allows. The run's counters start afresh after.
platform::Error CountBeforeMoving(const std::string& path, SweepResult& result);
// Why a tripped breaker moved nothing.
std::string BreakerLine();
// Why a delete run stopped at RunState.MoveLimit.
std::string LimitReachedLine();
// The value of --at-most, "100" or "5%": false when it is none.
bool ParseAtMost(const std::string& value, std::int64_t& atMost, bool& percent);
