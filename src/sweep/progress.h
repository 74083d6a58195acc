// A live line of progress for a user watching at a terminal. It never touches
// the log; where nobody watches, it costs one test per entry.
#pragma once

#include <cstdint>
#include <string>

// What a run that moved files is named by: "run ID, undo with: agedrop --undo ID".
std::string RunAndUndo(const std::string& runId);

void StartProgress();
void NoteDirectory();
void NoteEntry();
// Clears the line and names the outcome: files moved or eligible, and the log
// (not with --json, whose object the driver shows).
void EndProgress(std::int64_t fileCount, bool deleteMode, const char* logPath,
                 const std::string& runId);
// Clears the line when the run ends without an outcome to name.
void AbandonProgress();
