// One run, from the opened log to its summary.
#pragma once

#include <string>

// The log a run writes: `<name>.log` in the start directory, emptied first,
// or with `append` written after what it holds (the later jobs of one --jobs
// file).
struct LogTarget {
    std::string name;
    bool append = false;
    // A job's log names the run and its undo: no one saw a terminal line.
    bool namesRun = false;
};

// Sweeps `path` with the settings in RunState, logging in `startDirectory`.
// Returns the exit status.
int RunDriver(const std::string& startDirectory, const std::string& path, const LogTarget& log);
