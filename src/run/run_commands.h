// The forms that work on recorded delete runs: --runs, --undo, --purge.
#pragma once

#include <string>

#include "log/date_value.h"

// Whether the argument text is one of them: its first word, with no blank
// before it.
bool IsRunCommand(const std::string& argumentText);
// Runs it, its output ended; returns the exit status.
int RunCommandMain(const std::string& argumentText, const DateValue& today);
// Runs it, its output not yet ended (a job of --jobs, whose output ends
// with the last job's); returns the exit status. Counts in RunState the files
// an undo or a purge acted on, or would.
int RunCommandLines(const std::string& argumentText, const DateValue& today);
