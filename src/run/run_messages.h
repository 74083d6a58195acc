// The messages a run shows its user. A run of its own shows them as the OS
// shows a program's messages (a box on Windows, which waits to be
// dismissed); within --jobs, each is a line of the diagnostics named after
// its job, so that no job of a scheduled batch waits on a box.
#pragma once

#include <string>

// The text as the OS shows a message, or, within a job, its first line.
void ShowRunMessage(const std::string& text, bool isError);
// A line of the diagnostics, named after the job within one.
void ShowRunDiagnostic(const std::string& text);
// The job whose messages follow ("jobs(spool.conf:3)"); empty for a run of
// its own.
void SetMessageJob(const std::string& label);
