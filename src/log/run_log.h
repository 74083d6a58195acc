// The run log: the one file a run writes.
#pragma once

#include <stdexcept>
#include <string>

// Thrown when the log cannot be created, written or closed; the run ends.
class RunLogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string RunLogPath(const std::string& startDirectory, const std::string& baseName);
void OpenRunLog(const std::string& startDirectory, const std::string& baseName);
void WriteLogLine(const std::string& text);
void WriteEmptyLine();
// Hands every line written so far to the OS.
void FlushRunLog();
void CloseRunLog();
