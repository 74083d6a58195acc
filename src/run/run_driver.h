// One run, from the opened log to its summary.
#pragma once

#include <string>

// Sweeps `path` with the settings in RunState, logging in `startDirectory`.
// Returns the exit status.
int RunDriver(const std::string& startDirectory, const std::string& path);
