// The forms that work on recorded delete runs: --runs, --undo, --purge.
#pragma once

#include <string>

#include "log/date_value.h"

// Whether the argument text is one of them: its first word, with no blank
// before it.
bool IsRunCommand(const std::string& argumentText);
// Runs it; returns the exit status.
int RunCommandMain(const std::string& argumentText, const DateValue& today);
