// Walks one directory (and, with Recurse, its plain sub-directories) and
// logs, recycles and counts every file old enough.
#pragma once

#include <string>

#include "platform/error.h"

// Stopped: by a guard of RunState (MoveLimit, ChangedAfterLimit), before
// the file it names moved, with nothing written; the caller says why.
enum class SweepResult { Completed, Aborted, Stopped };

// `path` ends in the directory separator. On Aborted the error line has been
// written and the run log closed; on Stopped nothing more. The error: the log or the run's record
// could not be written, and the sweep stopped there with nothing more
// written (the log closed only when it was the log).
platform::Error SweepDirectory(const std::string& path, SweepResult& result);
